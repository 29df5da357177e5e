CREATE TABLE Friend(userName TEXT PRIMARY KEY, type INTEGER, dbContactRemark BLOB);
INSERT INTO Friend VALUES('wxid_a', 3, x'0a024c69');
