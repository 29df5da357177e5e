#include "wchat/WchatSourceDbDao.h"

#include <algorithm>

#include "sqldb/ColValue.h"
#include "sqldb/ResultSet.h"
#include "sqldb/SqliteAssistant.h"
#include "wchat/WchatTranslator.h"

namespace talwen {
namespace wchat {

namespace {

// Every row of sql, translated; an empty list with the query's report when the
// query fails.
template <class Entity>
std::vector<std::shared_ptr<Entity>> selectTranslated(
    sqlite3* db, const std::string& sql,
    std::vector<std::shared_ptr<Entity>> (*translate)(const sqldb::ResultSet&, common::ErrorInfo*),
    common::ErrorInfo* error) {
    error->clear();
    sqldb::ResultSet resultSet;
    sqldb::SqliteAssistant::query(db, 0, sql, resultSet, error);
    if (!error->isSuccess()) return {};
    return translate(resultSet, error);
}

// The names of the columns sql gives (prepared, never stepped); empty when it
// does not prepare.
std::vector<std::string> resultColumns(sqlite3* db, const std::string& sql) {
    std::vector<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            names.emplace_back(name ? name : "");
        }
    }
    sqlite3_finalize(stmt);
    return names;
}

// Whether two column names are one to a result's lookup (ASCII case ignored).
bool sameColumnName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y) return false;
    }
    return true;
}

// Of a result's columns, those a translation reading `wanted` by name takes:
// each name's first column, as the result's lookup finds it, in result order.
// Selecting these alone gives the translation the very values it reads.
std::vector<size_t> columnsLookedUp(const std::vector<std::string>& columns, const std::vector<std::string>& wanted) {
    std::vector<size_t> taken;
    for (const std::string& name : wanted) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!sameColumnName(columns[i], name)) continue;
            taken.push_back(i);
            break;
        }
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    return taken;
}


}  // namespace

const char* const WchatSourceDbDao::kSelectFriendsSql =
    "SELECT * FROM Friend LEFT JOIN Friend_Ext ON Friend.UsrName = Friend_Ext.UsrName;";
const char* const WchatSourceDbDao::kSelectFriendsAloneSql =
    "SELECT Friend.*, NULL AS ConIntRes1, NULL AS ConRemark, NULL AS ConStrRes2, NULL AS ConChatRoomMem FROM "
    "Friend;";
const char* const WchatSourceDbDao::kSelectChatTablesSql =
    "SELECT tbl_name, rootpage FROM sqlite_master WHERE (type='table') AND (tbl_name LIKE "
    "'Chat\\_%' ESCAPE '\\');";

std::string WchatSourceDbDao::quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string WchatSourceDbDao::selectedChatColumns(sqlite3* db, const std::string& tableName) {
    const std::vector<std::string> columns = resultColumns(db, "SELECT * FROM " + quoteIdentifier(tableName) + ";");
    const std::vector<size_t> taken = columnsLookedUp(columns, WchatTranslator::chatColumnNames());
    if (taken.empty()) return "*";
    std::string list;
    for (const size_t index : taken) {
        if (!list.empty()) list += ", ";
        list += quoteIdentifier(columns[index]);
    }
    return list;
}

std::string WchatSourceDbDao::buildSelectChatsSql(const std::string& tableName, uint32_t offset,
                                                  uint32_t limit, const std::string& columns) {
    return "SELECT " + columns + " FROM " + quoteIdentifier(tableName) + " LIMIT " + std::to_string(limit) +
           " OFFSET " + std::to_string(offset) + ";";
}

std::vector<std::shared_ptr<WchatChat>> WchatSourceDbDao::selectChats(sqlite3* db,
                                                                      const std::string& tableName,
                                                                      uint32_t offset,
                                                                      uint32_t limit,
                                                                      common::ErrorInfo* error) {
    return selectTranslated(db,
                            buildSelectChatsSql(tableName, offset, limit, selectedChatColumns(db, tableName)),
                            &WchatTranslator::translateResultSetToWchatChats, error);
}

const char* const WchatSourceDbDao::kRowIdColumn = "wcr_rowid_";

std::string WchatSourceDbDao::buildSelectChatsAfterSql(const std::string& tableName, int64_t afterRowId,
                                                       uint32_t limit, const std::string& columns) {
    // The row id goes last: lookups by name find a table's own column first.
    return "SELECT " + columns + ", rowid AS " + kRowIdColumn + " FROM " + quoteIdentifier(tableName) +
           " WHERE rowid > " + std::to_string(afterRowId) + " ORDER BY rowid LIMIT " + std::to_string(limit) + ";";
}

std::vector<std::shared_ptr<WchatChat>> WchatSourceDbDao::selectChatsAfter(sqlite3* db, const std::string& tableName,
                                                                           int64_t afterRowId, uint32_t limit,
                                                                           int64_t* lastRowId,
                                                                           common::ErrorInfo* error) {
    error->clear();
    sqldb::ResultSet resultSet;
    sqldb::SqliteAssistant::query(
        db, 0,
        buildSelectChatsAfterSql(tableName, afterRowId, limit, selectedChatColumns(db, tableName)),
        resultSet, error);
    if (!error->isSuccess()) return {};
    const size_t rows = resultSet.getRowCount();
    if (rows > 0) {
        const std::shared_ptr<sqldb::ColValue> last =
            resultSet.getValue(static_cast<uint32_t>(rows - 1), static_cast<uint32_t>(resultSet.getColCount() - 1));
        *lastRowId = last->isInteger() ? last->getIntegerValue() : afterRowId;
    }
    return WchatTranslator::translateResultSetToWchatChats(resultSet, error);
}

std::string WchatSourceDbDao::buildSelectFriendsSql(sqlite3* db) {
    // The join's columns are Friend's, then Friend_Ext's: each taken column is
    // named with its table, as a name both have would otherwise be ambiguous.
    const size_t friendColumns = resultColumns(db, "SELECT * FROM Friend;").size();
    const std::vector<std::string> columns = resultColumns(db, kSelectFriendsSql);
    const std::vector<size_t> taken = columnsLookedUp(columns, WchatTranslator::friendColumnNames());
    if (friendColumns == 0 || taken.empty()) return kSelectFriendsSql;
    std::string list;
    for (const size_t index : taken) {
        if (!list.empty()) list += ", ";
        list += std::string(index < friendColumns ? "Friend." : "Friend_Ext.") + quoteIdentifier(columns[index]);
    }
    return "SELECT " + list + " FROM Friend LEFT JOIN Friend_Ext ON Friend.UsrName = Friend_Ext.UsrName;";
}

std::vector<std::shared_ptr<WchatFriend>> WchatSourceDbDao::selectFriends(
    sqlite3* db, common::ErrorInfo* error, bool withExtension) {
    return selectTranslated(db, withExtension ? buildSelectFriendsSql(db) : std::string(kSelectFriendsAloneSql),
                            &WchatTranslator::translateResultSetToWchatFriends, error);
}

std::vector<std::shared_ptr<sqlite::TableBtree>> WchatSourceDbDao::selectChatTableBtrees(
    sqlite3* db, common::ErrorInfo* error) {
    return selectTranslated(db, kSelectChatTablesSql,
                            &WchatTranslator::translateResultSetToTableBtrees, error);
}

}  // namespace wchat
}  // namespace talwen
