// A database from a backup or a user is data: its views, triggers and computed
// columns never run through a guarded connection, and no statement on it runs
// without end.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sqldb/ResultSet.h"
#include "sqldb/SqliteAssistant.h"
#include "support/TempDir.h"

using talwen::common::ErrorInfo;
using namespace talwen::sqldb;

namespace {

// Never ends on its own.
const char* const kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;";

void writeDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(SQLITE_OK, rc) << text;
}

// The step's result code and how long it took.
std::pair<int, double> stepOnce(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr)) << sqlite3_errmsg(db);
    const auto start = std::chrono::steady_clock::now();
    const int rc = sqlite3_step(stmt);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sqlite3_finalize(stmt);
    return {rc, took.count()};
}

}  // namespace

TEST(UntrustedSchema, OnlyPlainTablesAreTables) {
    wcrtest::TempDir dir("untrusted-schema");
    const std::string path = dir.file("schema.sqlite");
    writeDatabase(path,
                  "CREATE TABLE Plain (a TEXT, b INTEGER);"
                  "CREATE TABLE Stored (a TEXT, b TEXT AS (a || 'x') STORED);"
                  "CREATE TABLE Computed (a TEXT, b TEXT AS (printf('%.*c', 100000000, 'x')));"
                  "CREATE TABLE Base (a TEXT);"
                  "CREATE VIEW Looped AS SELECT a FROM Base WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                  "SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0;"
                  "CREATE VIRTUAL TABLE Words USING fts4(a);"
                  "CREATE TRIGGER Guarded AFTER INSERT ON Plain BEGIN DELETE FROM Base; END;"
                  "CREATE INDEX Indexed ON Plain(a);");
    ErrorInfo error;
    sqlite3* db = SqliteAssistant::openDatabaseReadOnly(path, &error);
    ASSERT_NE(nullptr, db) << error.getMessage();
    using Kind = SqliteAssistant::TableKind;
    const struct {
        const char* name;
        Kind kind;
        const char* why;
    } cases[] = {
        {"Plain", Kind::Plain, ""},
        {"plain", Kind::Plain, ""},  // SQL names ignore letter case
        {"Stored", Kind::Plain, ""},  // a stored column is read, not computed
        {"Computed", Kind::Other, "Computed has a column computed as it is read (b)"},
        {"Looped", Kind::Other, "Looped is a view, not a table"},
        {"Words", Kind::Other, "Words is a virtual table, not a table"},
        {"Guarded", Kind::Other, "Guarded is a trigger, not a table"},
        {"Indexed", Kind::Other, "Indexed is an index, not a table"},
        {"Missing", Kind::Missing, "no table Missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.kind, SqliteAssistant::tableKind(db, c.name, &why));
        EXPECT_EQ(c.why, why);
        EXPECT_EQ(c.kind == Kind::Plain, SqliteAssistant::isPlainTable(db, c.name));
    }
    // A view is not run even when asked for by name.
    ResultSet rows;
    SqliteAssistant::query(db, 0, "SELECT * FROM Looped;", rows, &error);
    EXPECT_FALSE(error.isSuccess());
    EXPECT_EQ(SQLITE_OK, SqliteAssistant::closeDatabase(db));

    // A file that is no database says so.
    {
        FILE* file = std::fopen(dir.file("garbage.sqlite").c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fputs("not a database, not at all, not even close to one of them", file);
        std::fclose(file);
    }
    db = SqliteAssistant::openDatabaseReadOnly(dir.file("garbage.sqlite"), &error);
    ASSERT_NE(nullptr, db);
    std::string why;
    EXPECT_EQ(Kind::Missing, SqliteAssistant::tableKind(db, "Files", &why));
    EXPECT_EQ("file is not a database", why);
    SqliteAssistant::closeDatabase(db);
}

// Each statement may do the work a read of the file can need and no more; a stop
// ends one at once.
TEST(UntrustedSchema, WorkIsBoundedPerStatementAndAStopEndsIt) {
    wcrtest::TempDir dir("untrusted-work");
    const std::string path = dir.file("small.sqlite");
    writeDatabase(path, "CREATE TABLE t (a);");
    ErrorInfo error;

    sqlite3* db = SqliteAssistant::openDatabaseReadOnly(path, &error);
    ASSERT_NE(nullptr, db) << error.getMessage();
    const auto [endless, took] = stepOnce(db, kEndless);
    EXPECT_EQ(SQLITE_INTERRUPT, endless);
    EXPECT_LT(took, 20.0);
    // Every statement starts with the whole bound: two of some 60 million steps each.
    for (int i = 0; i < 2; ++i) {
        const auto [rc, seconds] = stepOnce(
            db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3500000) "
                "SELECT count(*) FROM c;");
        EXPECT_EQ(SQLITE_ROW, rc) << "statement " << i << " after " << seconds << " s";
    }
    SqliteAssistant::closeDatabase(db);

    std::atomic<bool> stop{false};
    db = SqliteAssistant::openDatabaseImmutable(path, &error, &stop);
    ASSERT_NE(nullptr, db) << error.getMessage();
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const auto [stopped, after] = stepOnce(db, kEndless);
    stopper.join();
    EXPECT_EQ(SQLITE_INTERRUPT, stopped);
    EXPECT_LT(after, 1.0);
    ResultSet rows;
    SqliteAssistant::query(db, 0, kEndless, rows, &error);
    EXPECT_EQ("Step return code[9]! interrupted", error.getMessage());
    SqliteAssistant::closeDatabase(db);
}
