#include "sqldb/SqliteAssistant.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#define WCR_UNIT "sqldb/SqliteAssistant"

namespace talwen {
namespace sqldb {

namespace {

sqlite3* openWithFlags(const std::string& path, int flags, const std::string& shownPath,
                       const char* function, common::ErrorInfo* error, const std::atomic<bool>* stop = nullptr) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        // What is opened only to be read comes from a backup or a user: data, not code.
        if ((flags & SQLITE_OPEN_READONLY) != 0) SqliteAssistant::guardUntrusted(db, stop);
        return db;
    }
    // sqlite3_errmsg copes with a null handle (out of memory).
    const std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    WCR_SET_ERROR(error, -1, "Open database" + shownPath + ": " + text, function);
    return nullptr;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql, const char* function,
                      common::ErrorInfo* error) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        const std::string text = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        WCR_SET_ERROR(error, -1, "Prepare statement[" + sql + "]: " + text, function);
        return nullptr;
    }
    return stmt;
}

// A "file:" URI of the absolute path. Every byte outside the unreserved set and "/"
// is percent-encoded, so "?", "#" and "%" in a file name cannot end the path early;
// SQLite decodes them again.
std::string fileUri(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), ec);
    if (ec) absolute = std::filesystem::u8path(path);
    std::string generic = absolute.generic_u8string();
    // A Windows drive path "C:/x" becomes "file:///C:/x".
    if (generic.empty() || generic.front() != '/') generic.insert(generic.begin(), '/');
    static const char kHex[] = "0123456789ABCDEF";
    // An empty authority ("file://" + "/path") keeps a path that starts with "//" a path.
    std::string uri = "file://";
    for (const char c : generic) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/' || byte == ':';
        if (plain) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[byte >> 4]);
            uri.push_back(kHex[byte & 0xF]);
        }
    }
    return uri;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// The work of the statement running on an untrusted connection, counted in ticks
// of the progress handler, and the stop it answers.
struct WorkGuard {
    const std::atomic<bool>* stop = nullptr;
    uint64_t budgetTicks = 0;
    uint64_t ticks = 0;
};
constexpr int kStepsPerTick = 10000;

int onProgress(void* context) {
    WorkGuard* guard = static_cast<WorkGuard*>(context);
    if (guard->stop != nullptr && guard->stop->load(std::memory_order_relaxed)) return 1;
    return ++guard->ticks > guard->budgetTicks ? 1 : 0;
}

// Each statement starts with the whole budget.
int onStatementStart(unsigned /*type*/, void* context, void* /*statement*/, void* /*sql*/) {
    static_cast<WorkGuard*>(context)->ticks = 0;
    return 0;
}

void noFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** /*argv*/) { sqlite3_result_null(context); }
void freeGuard(void* guard) { delete static_cast<WorkGuard*>(guard); }

// The bytes of the connection's file and its log, which bound what reading it can take.
uint64_t fileBytes(sqlite3* db) {
    const char* name = sqlite3_db_filename(db, "main");
    if (name == nullptr || *name == '\0') return 0;
    uint64_t bytes = 0;
    for (const std::string& path : {std::string(name), std::string(name) + "-wal"}) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
        if (!ec) bytes += size;
    }
    return bytes;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

sqlite3* SqliteAssistant::openDatabaseReadOnly(const std::string& path, common::ErrorInfo* error,
                                               const std::atomic<bool>* stop) {
    return openWithFlags(path, SQLITE_OPEN_READONLY, "[" + path + "]", "openDatabaseReadOnly", error, stop);
}

sqlite3* SqliteAssistant::openDatabaseImmutable(const std::string& path, common::ErrorInfo* error,
                                                const std::atomic<bool>* stop) {
    return openWithFlags(immutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, "[" + path + "]",
                         "openDatabaseImmutable", error, stop);
}

std::string SqliteAssistant::immutableUri(const std::string& path) {
    return fileUri(path) + "?immutable=1";
}

void SqliteAssistant::guardUntrusted(sqlite3* db, const std::atomic<bool>* stop) {
    // No function of the schema's author runs in a view, trigger or default, no
    // view or trigger of the file runs at all, the file cannot be changed through
    // this connection, and no value grows past what a message can hold (a view's
    // zeroblob cannot fill the memory).
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kUntrustedValueLimit);
    sqlite3_exec(db, "PRAGMA query_only = 1;", nullptr, nullptr, nullptr);

    // No statement runs without end (a recursive query, a join the file makes
    // huge), and a stop ends one at once. The guard lives as long as the
    // connection: the library frees it with the function it is registered with.
    auto guard = std::make_unique<WorkGuard>();
    guard->stop = stop;
    guard->budgetTicks = (kUntrustedBaseSteps + kUntrustedStepsPerByte * fileBytes(db)) / kStepsPerTick;
    WorkGuard* installed = guard.get();
    if (sqlite3_create_function_v2(db, "wcr_work_guard", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, installed,
                                   &noFunction, nullptr, nullptr, &freeGuard) != SQLITE_OK)
        return;  // the library has already freed it
    guard.release();
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onStatementStart, installed);
    sqlite3_progress_handler(db, kStepsPerTick, &onProgress, installed);
}

bool SqliteAssistant::allowOwnViews(sqlite3* db, const std::vector<std::string>& definitions) {
    // What follows "CREATE VIEW", without a closing semicolon: SQLite keeps the rest as written.
    const auto body = [](const std::string& sql) {
        static const std::string kPrefix = "create view ";
        if (lowered(sql.substr(0, kPrefix.size())) != kPrefix) return std::string();
        const size_t last = sql.find_last_not_of(" \t\r\n;");
        return last == std::string::npos || last < kPrefix.size() ? std::string()
                                                                  : sql.substr(kPrefix.size(), last + 1 - kPrefix.size());
    };
    std::vector<std::string> ours;
    for (const std::string& definition : definitions) ours.push_back(body(definition));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'view';", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    bool known = true;
    int rc = SQLITE_ROW;
    while (known && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::string view = body(columnText(stmt, 0));
        known = !view.empty() && std::find(ours.begin(), ours.end(), view) != ours.end();
    }
    sqlite3_finalize(stmt);
    if (!known || rc != SQLITE_DONE) return false;
    return sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 1, nullptr) == SQLITE_OK;
}

bool SqliteAssistant::isPlainTable(sqlite3* db, const std::string& name, std::string* why) {
    return tableKind(db, name, why) == TableKind::Plain;
}

SqliteAssistant::TableKind SqliteAssistant::tableKind(sqlite3* db, const std::string& name, std::string* why) {
    const auto refuse = [why](const std::string& text, TableKind kind = TableKind::Other) {
        if (why) *why = text;
        return kind;
    };
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, sql FROM sqlite_master WHERE name = ?1 COLLATE NOCASE;", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        const std::string text = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return refuse(text, TableKind::Missing);
    }
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    std::string type, sql;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows++ > 0) continue;
        type = columnText(stmt, 0);
        sql = columnText(stmt, 1);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return refuse(sqlite3_errmsg(db), TableKind::Missing);
    if (rows == 0) return refuse("no table " + name, TableKind::Missing);
    if (rows > 1) return refuse(name + " names more than one object of the schema");
    if (type != "table") {
        const char* what = type == "view"      ? "a view"
                           : type == "index"   ? "an index"
                           : type == "trigger" ? "a trigger"
                                               : "an unknown schema object";
        return refuse(name + " is " + what + ", not a table");
    }
    // SQLite keeps a definition as "CREATE TABLE ..." or "CREATE VIRTUAL TABLE ...".
    const std::string definition = lowered(sql.substr(0, 32));
    if (definition.compare(0, 21, "create virtual table ") == 0) return refuse(name + " is a virtual table, not a table");
    if (definition.compare(0, 13, "create table ") != 0) return refuse(name + " has a definition that is not a table's");

    // A virtual generated column is computed by the author's expression on every read.
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 2;", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        const std::string text = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return refuse(text);
    }
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
    const std::string computed = rc == SQLITE_ROW ? columnText(stmt, 0) : std::string();
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ROW) return refuse(name + " has a column computed as it is read (" + computed + ")");
    if (rc != SQLITE_DONE) return refuse(sqlite3_errmsg(db));
    return TableKind::Plain;
}

bool SqliteAssistant::tuneLibrary() {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

sqlite3* SqliteAssistant::openDatabase(const std::string& path, common::ErrorInfo* error) {
    // The empty file name asks the library for a private temporary database.
    const std::string shown = path.empty() ? std::string("[in Memory]") : "[" + path + "]";
    return openWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, shown, "openDatabase",
                         error);
}

int SqliteAssistant::closeDatabase(sqlite3* db) {
    return sqlite3_close(db);
}

void SqliteAssistant::executeSql(sqlite3* db, const std::string& sql, common::ErrorInfo* error) {
    error->clear();
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        WCR_SET_ERROR(error, -1, text, "executeSql");
    }
}

void SqliteAssistant::query(sqlite3* db, uint32_t maxRows, const std::string& sql,
                            ResultSet& resultSet, common::ErrorInfo* error) {
    readRows(db, maxRows, sql, resultSet, nullptr, error);
}

void SqliteAssistant::queryRows(sqlite3* db, uint32_t maxRows, const std::string& sql,
                                const std::function<bool(const ResultSet&)>& each, common::ErrorInfo* error) {
    ResultSet row;
    readRows(db, maxRows, sql, row, &each, error);
}

void SqliteAssistant::readRows(sqlite3* db, uint32_t maxRows, const std::string& sql, ResultSet& resultSet,
                               const std::function<bool(const ResultSet&)>* each, common::ErrorInfo* error) {
    sqlite3_stmt* stmt = prepare(db, sql, "query", error);
    if (!stmt) return;

    resultSet.clear();
    const int colCount = sqlite3_column_count(stmt);
    for (int i = 0; i < colCount; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        resultSet.addColName(name ? name : "");
    }

    for (uint32_t read = 0;; ++read) {
        if (maxRows != 0 && read >= maxRows) break;
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            const std::string text = sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            WCR_SET_ERROR(error, -1, "Step return code[" + std::to_string(rc) + "]! " + text, "query");
            return;
        }
        // The row's values live in one block; each cell shares ownership of it, so
        // a row costs a few allocations instead of one per value.
        const size_t cells = static_cast<size_t>(colCount);
        const std::shared_ptr<ColValue[]> block(new ColValue[cells]);
        ResultSet::Row row;
        row.reserve(cells);
        for (int i = 0; i < colCount; ++i) {
            ColValue& cell = block[static_cast<size_t>(i)];
            const int type = sqlite3_column_type(stmt, i);
            switch (type) {
                case SQLITE_INTEGER:
                    cell = ColValue(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    cell = ColValue(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_TEXT:
                    cell = ColValue(columnText(stmt, i));
                    break;
                case SQLITE_BLOB: {
                    // Bytes first: asking for the size after the pointer may invalidate it.
                    const int length = sqlite3_column_bytes(stmt, i);
                    const void* blob = sqlite3_column_blob(stmt, i);
                    cell = ColValue(static_cast<const uint8_t*>(blob),
                                    blob ? static_cast<size_t>(length) : 0);
                    break;
                }
                case SQLITE_NULL:
                    break;
                default:
                    sqlite3_finalize(stmt);
                    WCR_SET_ERROR(error, -1, "Unknown colType[" + std::to_string(type) + "]!",
                                  "query");
                    return;
            }
            row.push_back(std::shared_ptr<ColValue>(block, &cell));
        }
        resultSet.addRow(std::move(row));
        if (each == nullptr) continue;
        // Handed on alone: the set holds one row at a time.
        const bool more = (*each)(resultSet);
        resultSet.rows_.clear();
        if (!more) break;
    }
    sqlite3_finalize(stmt);
}

std::vector<std::string> SqliteAssistant::queryTextValuesFromSingleField(sqlite3* db,
                                                                         uint32_t maxRows,
                                                                         const std::string& sql,
                                                                         common::ErrorInfo* error) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = prepare(db, sql, "queryTextValuesFromSingleField", error);
    if (!stmt) return values;

    const int colCount = sqlite3_column_count(stmt);
    if (colCount != 1) {
        sqlite3_finalize(stmt);
        WCR_SET_ERROR(error, -1, "Query columns[" + std::to_string(colCount) + "] more than 1!",
                      "queryTextValuesFromSingleField");
        return values;
    }
    for (;;) {
        if (maxRows != 0 && values.size() >= maxRows) break;
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            sqlite3_finalize(stmt);
            WCR_SET_ERROR(error, -1, "Step return code[" + std::to_string(rc) + "]!",
                          "queryTextValuesFromSingleField");
            return values;
        }
        values.push_back(columnText(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return values;
}

}  // namespace sqldb
}  // namespace talwen
