CREATE TABLE Files(fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);
INSERT INTO Files VALUES('abababababababababababababababababababab', 'AppDomain-com.tencent.xin', 'Documents/0123456789abcdef0123456789abcdef/DB/MM.sqlite', 1, x'62706c6973743030');
