CREATE TABLE Files(fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);
INSERT INTO Files VALUES('abababababababababababababababababababab', 'AppDomain-com.tencent.xin', 'Documents/0123456789abcdef0123456789abcdef/DB/MM.sqlite', 1, x'62706c6973743030');
ALTER TABLE Files RENAME TO F0;
CREATE VIEW Files AS SELECT * FROM F0 WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0;
