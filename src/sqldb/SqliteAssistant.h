#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/ErrorInfo.h"
#include "sqldb/ResultSet.h"

namespace talwen {
namespace sqldb {

// Every access through the SQLite library: opening and closing connections,
// running SQL text without results, and reading a statement's rows into a
// ResultSet. Holds no state and takes no locks; a connection is used by one thread
// at a time (the recovery store's writer serialises its own users).
class SqliteAssistant {
public:
    // Turns off the library's memory statistics before its first use: with them on,
    // every allocation and free of every connection takes one process-wide lock,
    // which a recovery pays millions of times. Call once at the start of a
    // program, before any thread uses the library; false when the library was
    // already in use (nothing changes then).
    static bool tuneLibrary();
    SqliteAssistant() = delete;

    // Returns null on failure, the ErrorInfo untouched on success. A stop flag (may
    // be null) ends a statement of the connection as soon as it is set.
    static sqlite3* openDatabaseReadOnly(const std::string& path, common::ErrorInfo* error,
                                         const std::atomic<bool>* stop = nullptr);
    // A read-only connection to a file from a backup or a user: defensive mode, an
    // untrusted schema (no application function runs from a view or trigger), no
    // view and no trigger at all, query_only, and no value longer than
    // kUntrustedValueLimit. Each statement ends with SQLITE_INTERRUPT once *stop is
    // set (stop may be null), or once it has done more work than a read of the
    // file can need (kUntrustedBaseSteps plus kUntrustedStepsPerByte for each byte
    // of the file and its log). Every read-only open here does it; connections
    // opened elsewhere call it themselves.
    static constexpr int kUntrustedValueLimit = 256 * 1024 * 1024;
    static constexpr uint64_t kUntrustedBaseSteps = 100000000;
    static constexpr uint64_t kUntrustedStepsPerByte = 64;
    static void guardUntrusted(sqlite3* db, const std::atomic<bool>* stop = nullptr);
    // Turns the views of a guarded connection back on when every view of its file
    // is one of `definitions` (the CREATE VIEW statements of a schema this program
    // writes, letter case of "CREATE VIEW" and a closing semicolon aside); true
    // then. A view of any other definition leaves them all off.
    static bool allowOwnViews(sqlite3* db, const std::vector<std::string>& definitions);
    // Whether `name` is a table whose rows can be read as data: the only object of
    // the schema with that name (in any case), an ordinary table (not a view, not a
    // virtual table) with no column computed as it is read. Otherwise false, and
    // *why (may be null) says what it is instead, in a few words naming it.
    static bool isPlainTable(sqlite3* db, const std::string& name, std::string* why = nullptr);
    // The same, telling a name the schema lacks (Missing; also a schema that cannot
    // be read) from one it gives to something else (Other).
    enum class TableKind { Missing, Plain, Other };
    static TableKind tableKind(sqlite3* db, const std::string& name, std::string* why = nullptr);
    // Read-only and immutable, for a file that must stay untouched (a database inside
    // a device backup): the library takes no locks and creates no journal, WAL or
    // shared-memory file beside it. Reports as openDatabaseReadOnly does.
    static sqlite3* openDatabaseImmutable(const std::string& path, common::ErrorInfo* error,
                                          const std::atomic<bool>* stop = nullptr);
    // The read-only immutable "file:" URI of a path (absolute, percent-encoded), to
    // open with SQLITE_OPEN_READONLY | SQLITE_OPEN_URI: nothing is ever written
    // beside the file, not even a journal.
    static std::string immutableUri(const std::string& path);
    // An empty path opens a private temporary database without a file name.
    static sqlite3* openDatabase(const std::string& path, common::ErrorInfo* error);
    // The library's result code; a connection with unfinalized statements stays open.
    static int closeDatabase(sqlite3* db);

    static void executeSql(sqlite3* db, const std::string& sql, common::ErrorInfo* error);

    // maxRows 0 = no limit. Does not clear the ErrorInfo on success; a failing prepare
    // leaves resultSet as it was.
    static void query(sqlite3* db, uint32_t maxRows, const std::string& sql, ResultSet& resultSet,
                      common::ErrorInfo* error);
    // The same rows handed to `each` one at a time, as a set holding that row
    // alone (row 0), so that a long result is never held whole; `each` returns
    // false to stop.
    static void queryRows(sqlite3* db, uint32_t maxRows, const std::string& sql,
                          const std::function<bool(const ResultSet&)>& each, common::ErrorInfo* error);
    // The text of the single column of every row; a NULL value reads as the empty text.
    static std::vector<std::string> queryTextValuesFromSingleField(sqlite3* db, uint32_t maxRows,
                                                                   const std::string& sql,
                                                                   common::ErrorInfo* error);

private:
    static void readRows(sqlite3* db, uint32_t maxRows, const std::string& sql, ResultSet& resultSet,
                         const std::function<bool(const ResultSet&)>* each, common::ErrorInfo* error);
};

}  // namespace sqldb
}  // namespace talwen
