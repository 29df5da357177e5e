CREATE TABLE Files(fileID TEXT, domain TEXT, flags INTEGER, file BLOB, relativePath TEXT AS (printf('%.*c', 100000, 'x')));
INSERT INTO Files(fileID, domain, flags) VALUES('cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd', 'AppDomain-com.tencent.xin', 1);
