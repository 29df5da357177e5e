#include "wchat/StoreMerger.h"

#include <cstdlib>
#include <vector>

#include "common/EntityBase.h"
#include "wchat/DuplicateMerger.h"
#include "wchat/Md5.h"
#include "wchat/RecoveryStore.h"
#include "wchat/StoreStatement.h"
#include "wchat/WchatFriendDeducer.h"

#define WCR_UNIT "wchat/StoreMerger"

namespace talwen {
namespace wchat {

namespace {

// Every column of WC_Friend but its id, in the order both stores define them.
const char* const kFriendColumns =
    "validFlag, obtainWay, pageNumber, chatNum, rcChatNum, usrNamePy, nickNamePy, wcFriend, deduceFriendType, "
    "tableVer, usrName, nickName, uin, email, mobilePhone, sex, fullPY, img, type, lastChatTime, draft, conRemark, "
    "headImgUrl, headImgHDUrl, country, province, city, sign";
const char* const kChatColumns =
    "validFlag, obtainWay, pageNumber, taggedUserName, fromUserName, tableVer, mesLocalId, mesSvrId, createTime, "
    "message, status, imgStatus, type, des, walFrame";

const char* const kPlaceholderPrefix = "未知联系人-";

// Pages of copies a file's scan took instead of storing, each with the
// conversation of a live message it copied (NULL: one tied to none).
const char* const kTakenCopyPagesTable =
    "CREATE TEMP TABLE IF NOT EXISTS wcr_taken_copy_pages (fileId INTEGER NOT NULL, pageNumber INTEGER NOT NULL, "
    "walFrame INTEGER NOT NULL, owner INTEGER);";

// n of a made-up contact's name "未知联系人-" + n; 0 for any other name.
uint32_t placeholderNumber(const std::string& name) {
    const std::string prefix(kPlaceholderPrefix);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    uint64_t number = 0;
    for (size_t at = prefix.size(); at < name.size(); ++at) {
        if (name[at] < '0' || name[at] > '9' || number > 100000000) return 0;
        number = number * 10 + static_cast<uint64_t>(name[at] - '0');
    }
    return static_cast<uint32_t>(number);
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool execute(sqlite3* db, const std::string& sql, common::ErrorInfo* error, const char* function) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error->set(-1, std::string("sqlite3_exec: ") + (message ? message : sqlite3_errmsg(db)), WCR_UNIT, function,
               __LINE__);
    sqlite3_free(message);
    return false;
}

int64_t singleInteger(sqlite3* db, const char* sql, common::ErrorInfo* error, const char* function) {
    StoreStatement statement(db, sql, error, WCR_UNIT, function);
    if (!statement) return 0;
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : 0;
}

}  // namespace

StoreMerger::StoreMerger(sqlite3* target, const std::string& name, uint32_t pageCount,
                         const NamelessOwners& nameless, common::ErrorInfo* error)
    : db_(target), pageOffset_(pageCount) {
    error->clear();
    if (!execute(db_,
                 "CREATE TABLE IF NOT EXISTS WC_SourceFile (fileId INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                 "firstChatId INTEGER NOT NULL, lastChatId INTEGER NOT NULL, pageOffset INTEGER NOT NULL);",
                 error, "StoreMerger"))
        return;
    const int64_t last = singleInteger(db_, "SELECT ifnull(max(rcChatId), 0) FROM WC_Chat;", error, "StoreMerger");
    if (!error->isSuccess()) return;
    recordSource(name, 1, last, 0, error);
    if (!error->isSuccess()) return;
    noteCarvedRange(1, last, error);
    if (!error->isSuccess()) return;
    indexTargetFriends(error);
    for (const auto& [id, hash] : nameless) namelessByHash_.emplace(hash, id);
}

void StoreMerger::indexTargetFriends(common::ErrorInfo* error) {
    // Live rows first: a name stands for its live contact where there is one.
    StoreStatement friends(db_,
                           "SELECT rcFriendId, usrName, nickName FROM WC_Friend ORDER BY obtainWay != 1, rcFriendId;",
                           error, WCR_UNIT, "indexTargetFriends");
    if (!friends) return;
    while (sqlite3_step(friends.get()) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(friends.get(), 0);
        const std::string usrName = columnText(friends.get(), 1);
        if (!usrName.empty()) {
            byUsrName_.emplace(usrName, id);
            byUsrHash_.emplace(Md5::hexDigest(usrName), id);
        }
        lastPlaceholder_ = std::max(lastPlaceholder_, placeholderNumber(columnText(friends.get(), 2)));
    }
}

void StoreMerger::recordSource(const std::string& name, int64_t firstChatId, int64_t lastChatId, int64_t pageOffset,
                               common::ErrorInfo* error) {
    StoreStatement insert(db_,
                          "INSERT INTO WC_SourceFile (name, firstChatId, lastChatId, pageOffset) VALUES (?, ?, ?, ?);",
                          error, WCR_UNIT, "recordSource");
    if (!insert) return;
    sqlite3_bind_text(insert.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 2, firstChatId);
    sqlite3_bind_int64(insert.get(), 3, lastChatId);
    sqlite3_bind_int64(insert.get(), 4, pageOffset);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "recordSource");
        return;
    }
    uncounted_.emplace_back(firstChatId, lastChatId);
}

void StoreMerger::addLiveCounts(const RecoveryStore::CountedLinks& counted) {
    // A scan that did not reach its finish counted nothing for sure.
    if (uncounted_.empty() || counted.firstUncountedId <= 0) return;
    std::pair<int64_t, int64_t>& range = uncounted_.back();
    const int64_t firstUncounted = lastChatOffset_ + counted.firstUncountedId;
    if (firstUncounted <= range.first) return;
    const bool target = files_ == 1;  // the target's own contact ids
    for (const auto& [id, tally] : counted.tallies) {
        int64_t targetId = id;
        if (!target) {
            // A contact not added brought none of its links.
            const auto mapped = lastFriendMap_.find(id);
            if (mapped == lastFriendMap_.end()) continue;
            targetId = mapped->second;
        }
        liveTallies_[targetId].addTally(tally);
    }
    range.first = firstUncounted;
}

int64_t StoreMerger::copyFriend(int64_t partId, bool renumber, common::ErrorInfo* error) {
    const std::string sql = std::string("INSERT INTO main.WC_Friend (") + kFriendColumns + ") SELECT " +
                            kFriendColumns + " FROM part.WC_Friend WHERE rcFriendId = ?;";
    StoreStatement insert(db_, sql.c_str(), error, WCR_UNIT, "copyFriend");
    if (!insert) return 0;
    sqlite3_bind_int64(insert.get(), 1, partId);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "copyFriend");
        return 0;
    }
    const int64_t id = sqlite3_last_insert_rowid(db_);
    if (!renumber) return id;
    // Two files' "未知联系人-1" are two contacts: the copy's number follows the target's.
    const std::string name = kPlaceholderPrefix + std::to_string(++lastPlaceholder_);
    StoreStatement rename(db_, "UPDATE main.WC_Friend SET nickName = ?1, conRemark = ?1 WHERE rcFriendId = ?2;", error,
                          WCR_UNIT, "copyFriend");
    if (!rename) return 0;
    sqlite3_bind_text(rename.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(rename.get(), 2, id);
    if (sqlite3_step(rename.get()) != SQLITE_DONE) {
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "copyFriend");
        return 0;
    }
    return id;
}

namespace {

// Rank of how a contact was found: read > carved > made up.
int obtainRank(int obtainWay) {
    switch (obtainWay) {
        case common::EntityBase::kObtainBySqlite: return 3;
        case common::EntityBase::kObtainByCarving: return 2;
        default: return 1;
    }
}

}  // namespace

void StoreMerger::completeFriend(int64_t targetId, int64_t partId, common::ErrorInfo* error) {
    // The better found row is the contact; found alike (the same contact read in
    // two files), the added file's values stand and the target's fill what it lacks.
    StoreStatement ways(db_,
                        "SELECT (SELECT obtainWay FROM main.WC_Friend WHERE rcFriendId = ?1), "
                        "(SELECT obtainWay FROM part.WC_Friend WHERE rcFriendId = ?2);",
                        error, WCR_UNIT, "completeFriend");
    if (!ways) return;
    sqlite3_bind_int64(ways.get(), 1, targetId);
    sqlite3_bind_int64(ways.get(), 2, partId);
    if (sqlite3_step(ways.get()) != SQLITE_ROW) return;
    const int targetRank = obtainRank(sqlite3_column_int(ways.get(), 0));
    const int partRank = obtainRank(sqlite3_column_int(ways.get(), 1));
    if (partRank < targetRank) return;
    std::string values;
    const std::string columns = kFriendColumns;
    for (size_t at = 0; at < columns.size();) {
        size_t end = columns.find(", ", at);
        if (end == std::string::npos) end = columns.size();
        const std::string column = columns.substr(at, end - at);
        at = end + 2;
        if (!values.empty()) values += ", ";
        if (partRank > targetRank) {
            values += "P." + column;
        } else if (column == "validFlag") {
            values += "P.validFlag | WC_Friend.validFlag";
        } else {
            values += "coalesce(nullif(P." + column + ", ''), WC_Friend." + column + ")";
        }
    }
    const std::string sql = "UPDATE main.WC_Friend SET (" + columns + ") = (SELECT " + values +
                            " FROM part.WC_Friend AS P WHERE P.rcFriendId = ?2) WHERE rcFriendId = ?1;";
    StoreStatement update(db_, sql.c_str(), error, WCR_UNIT, "completeFriend");
    if (!update) return;
    sqlite3_bind_int64(update.get(), 1, targetId);
    sqlite3_bind_int64(update.get(), 2, partId);
    if (sqlite3_step(update.get()) != SQLITE_DONE)
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "completeFriend");
}

int64_t StoreMerger::mapFriend(int64_t partId, common::ErrorInfo* error) {
    StoreStatement row(db_, "SELECT usrName, nickName, obtainWay FROM part.WC_Friend WHERE rcFriendId = ?;", error,
                       WCR_UNIT, "mapFriend");
    if (!row) return 0;
    sqlite3_bind_int64(row.get(), 1, partId);
    if (sqlite3_step(row.get()) != SQLITE_ROW) return 0;
    const std::string usrName = columnText(row.get(), 0);
    const bool madeUp = sqlite3_column_int(row.get(), 2) == common::EntityBase::kObtainByAssociation;
    const bool placeholder = madeUp && placeholderNumber(columnText(row.get(), 1)) != 0;

    if (!usrName.empty()) {
        const auto named = byUsrName_.find(usrName);
        if (named != byUsrName_.end()) {
            completeFriend(named->second, partId, error);
            return error->isSuccess() ? named->second : 0;
        }
        const std::string hash = Md5::hexDigest(usrName);
        // The owner another file could not name: this file names it.
        const auto nameless = namelessByHash_.find(hash);
        if (nameless != namelessByHash_.end()) {
            // The made-up row becomes the contact as this file has it (live or carved).
            const std::string sql = std::string("UPDATE main.WC_Friend SET (") + kFriendColumns + ") = (SELECT " +
                                    kFriendColumns + " FROM part.WC_Friend WHERE rcFriendId = ?1) WHERE rcFriendId = ?2;";
            StoreStatement name(db_, sql.c_str(), error, WCR_UNIT, "mapFriend");
            if (!name) return 0;
            sqlite3_bind_int64(name.get(), 1, partId);
            sqlite3_bind_int64(name.get(), 2, nameless->second);
            if (sqlite3_step(name.get()) != SQLITE_DONE) {
                WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "mapFriend");
                return 0;
            }
            const int64_t id = nameless->second;
            namedByHash_.insert(id);
            namelessByHash_.erase(nameless);
            byUsrName_.emplace(usrName, id);
            byUsrHash_.emplace(hash, id);
            return id;
        }
        const int64_t id = copyFriend(partId, false, error);
        if (id != 0) {
            byUsrName_.emplace(usrName, id);
            byUsrHash_.emplace(hash, id);
        }
        return id;
    }

    const auto hashed = partNameless_ ? partNameless_->find(partId) : NamelessOwners::const_iterator();
    if (partNameless_ && hashed != partNameless_->end()) {
        // One table's owner named nowhere in this file: named in another, or the
        // same table's made-up owner there.
        const auto named = byUsrHash_.find(hashed->second);
        if (named != byUsrHash_.end()) {
            namedByHash_.insert(named->second);
            return named->second;
        }
        const auto nameless = namelessByHash_.find(hashed->second);
        if (nameless != namelessByHash_.end()) return nameless->second;
        const int64_t id = copyFriend(partId, placeholder, error);
        if (id != 0) namelessByHash_.emplace(hashed->second, id);
        return id;
    }
    return copyFriend(partId, placeholder, error);
}

void StoreMerger::noteCarvedRange(int64_t firstChatId, int64_t lastChatId, common::ErrorInfo* error) {
    // A file's live rows are stored before its carved ones: the first carved row
    // is met after its live rows alone.
    StoreStatement first(db_,
                         "SELECT rcChatId FROM main.WC_Chat WHERE rcChatId BETWEEN ? AND ? AND obtainWay = 2 "
                         "ORDER BY rcChatId LIMIT 1;",
                         error, WCR_UNIT, "noteCarvedRange");
    if (!first) return;
    sqlite3_bind_int64(first.get(), 1, firstChatId);
    sqlite3_bind_int64(first.get(), 2, lastChatId);
    const int rc = sqlite3_step(first.get());
    if (rc == SQLITE_ROW) {
        carvedRanges_.emplace_back(sqlite3_column_int64(first.get(), 0), lastChatId);
    } else if (rc != SQLITE_DONE) {
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "noteCarvedRange");
    }
}

void StoreMerger::noteTakenCopies(const OtherFileCopies::CopyPages& pages, common::ErrorInfo* error) {
    if (!execute(db_, kTakenCopyPagesTable, error, "add")) return;
    StoreStatement insert(db_,
                          "INSERT INTO temp.wcr_taken_copy_pages (fileId, pageNumber, walFrame, owner) "
                          "VALUES ((SELECT max(fileId) FROM WC_SourceFile), ?, ?, nullif(?, 0));",
                          error, WCR_UNIT, "add");
    if (!insert) return;
    for (const auto& [page, owners] : pages) {
        for (const int64_t owner : owners) {
            sqlite3_reset(insert.get());
            sqlite3_bind_int64(insert.get(), 1, page.first);
            sqlite3_bind_int64(insert.get(), 2, page.second);
            sqlite3_bind_int64(insert.get(), 3, owner);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "add");
                return;
            }
        }
    }
}

int64_t StoreMerger::add(const std::string& storePath, const std::string& name, uint32_t pageCount,
                         const NamelessOwners& nameless, common::ErrorInfo* error,
                         const OtherFileCopies::CopyPages* takenCopies) {
    error->clear();
    {
        StoreStatement attach(db_, "ATTACH DATABASE ? AS part;", error, WCR_UNIT, "add");
        if (!attach) return 0;
        sqlite3_bind_text(attach.get(), 1, storePath.data(), static_cast<int>(storePath.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(attach.get()) != SQLITE_DONE) {
            WCR_SET_ERROR(error, -1, "cannot open the store of " + name + ": " + sqlite3_errmsg(db_), "add");
            return 0;
        }
    }
    struct Detach {
        sqlite3* db;
        ~Detach() { sqlite3_exec(db, "DETACH DATABASE part;", nullptr, nullptr, nullptr); }
    } detach{db_};
    if (!execute(db_, "BEGIN;", error, "add")) return 0;
    partNameless_ = &nameless;
    int64_t added = 0;
    const auto body = [&]() -> bool {
        // The first file's reasons say whose they are once there is a second file.
        if (files_ == 1) {
            const std::string first = singleInteger(db_, "SELECT count(*) FROM sqlite_master WHERE name = "
                                                         "'WC_PartialReason';", error, "add") > 0
                                          ? "UPDATE WC_PartialReason SET reason = (SELECT name FROM WC_SourceFile "
                                            "ORDER BY fileId LIMIT 1) || ': ' || reason;"
                                          : "";
            if (!error->isSuccess() || (!first.empty() && !execute(db_, first, error, "add"))) return false;
        }
        if (!execute(db_, "CREATE TEMP TABLE IF NOT EXISTS wcr_friend_map (partId INTEGER PRIMARY KEY, "
                          "targetId INTEGER NOT NULL); DELETE FROM temp.wcr_friend_map;",
                     error, "add"))
            return false;
        std::vector<int64_t> partIds;
        {
            StoreStatement ids(db_, "SELECT rcFriendId FROM part.WC_Friend ORDER BY rcFriendId;", error, WCR_UNIT,
                               "add");
            if (!ids) return false;
            while (sqlite3_step(ids.get()) == SQLITE_ROW) partIds.push_back(sqlite3_column_int64(ids.get(), 0));
        }
        {
            StoreStatement map(db_, "INSERT INTO temp.wcr_friend_map (partId, targetId) VALUES (?, ?);", error,
                               WCR_UNIT, "add");
            if (!map) return false;
            lastFriendMap_.clear();
            for (const int64_t partId : partIds) {
                const int64_t targetId = mapFriend(partId, error);
                if (!error->isSuccess()) return false;
                if (targetId == 0) continue;
                lastFriendMap_[partId] = targetId;
                sqlite3_reset(map.get());
                sqlite3_bind_int64(map.get(), 1, partId);
                sqlite3_bind_int64(map.get(), 2, targetId);
                if (sqlite3_step(map.get()) != SQLITE_DONE) {
                    WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "add");
                    return false;
                }
            }
        }
        const int64_t offset = singleInteger(db_, "SELECT ifnull(max(rcChatId), 0) FROM main.WC_Chat;", error, "add");
        const int64_t partLast = singleInteger(db_, "SELECT ifnull(max(rcChatId), 0) FROM part.WC_Chat;", error, "add");
        if (!error->isSuccess()) return false;
        const std::string shift = std::to_string(offset);
        const std::string pages = std::to_string(pageOffset_);
        const std::string copy =
            std::string("INSERT INTO main.WC_Chat (rcChatId, ") + kChatColumns + ") SELECT rcChatId + " + shift +
            ", " + kChatColumns + " FROM part.WC_Chat ORDER BY rcChatId;" +
            "INSERT INTO main.WC_Chatroom (rcFriendId, rcChatId, deduceType, ratio) SELECT M.targetId, R.rcChatId + " +
            shift + ", R.deduceType, R.ratio FROM part.WC_Chatroom R JOIN temp.wcr_friend_map M ON M.partId = "
            "R.rcFriendId;" +
            "INSERT INTO main.WC_ChatFriend (rcFriendId, rcChatId, deduceType, ratio) SELECT M.targetId, R.rcChatId "
            "+ " + shift + ", R.deduceType, R.ratio FROM part.WC_ChatFriend R JOIN temp.wcr_friend_map M ON "
            "M.partId = R.rcFriendId;" +
            "INSERT INTO main.WC_LostPageRun (pageNumber, runPage) SELECT pageNumber + " + pages + ", runPage + " +
            pages + " FROM part.WC_LostPageRun;";
        if (!execute(db_, copy, error, "add")) return false;
        added = partLast;
        // Pages of a table whose owner had to be made up belong to a named owner now.
        for (const int64_t id : namedByHash_) {
            if (!execute(db_,
                         "UPDATE main.WC_Chatroom SET deduceType = " +
                             std::to_string(WchatFriendDeducer::kRoomPageOfNamedOwner) + " WHERE deduceType = " +
                             std::to_string(WchatFriendDeducer::kRoomPageOfMadeUpOwner) +
                             " AND rcFriendId = " + std::to_string(id) + ";",
                         error, "add"))
                return false;
        }
        namedByHash_.clear();
        if (singleInteger(db_, "SELECT count(*) FROM part.sqlite_master WHERE name = 'WC_PartialReason';", error,
                          "add") > 0) {
            if (!execute(db_, "CREATE TABLE IF NOT EXISTS main.WC_PartialReason (reason TEXT NOT NULL);", error, "add"))
                return false;
            StoreStatement reasons(db_,
                                   "INSERT INTO main.WC_PartialReason (reason) SELECT ?1 || ': ' || reason FROM "
                                   "part.WC_PartialReason ORDER BY rowid;",
                                   error, WCR_UNIT, "add");
            if (!reasons) return false;
            sqlite3_bind_text(reasons.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(reasons.get()) != SQLITE_DONE) {
                WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "add");
                return false;
            }
        }
        if (!error->isSuccess()) return false;
        lastChatOffset_ = offset;
        recordSource(name, offset + 1, offset + partLast, pageOffset_, error);
        if (error->isSuccess()) noteCarvedRange(offset + 1, offset + partLast, error);
        if (error->isSuccess() && takenCopies) noteTakenCopies(*takenCopies, error);
        return error->isSuccess();
    };
    const size_t rangesBefore = uncounted_.size();
    const bool done = body();
    partNameless_ = nullptr;
    if (!done) {
        uncounted_.resize(rangesBefore);
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return 0;
    }
    if (!execute(db_, "COMMIT;", error, "add")) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        uncounted_.resize(rangesBefore);
        return 0;
    }
    pageOffset_ += pageCount;
    ++files_;
    return added;
}

namespace {

// The file a message came from: the id range it was added with.
#define WCR_FILE_OF(row) \
    "(SELECT fileId FROM WC_SourceFile S WHERE " row ".rcChatId BETWEEN S.firstChatId AND S.lastChatId)"

// Carved rows of one file that are a message live in another: the same server
// id, else (without one) the same type and text, at the same second; with the
// live message's conversation.
const char* const kCopiesOfLiveSql =
    "CREATE TEMP TABLE wcr_cross_copies AS SELECT C.rcChatId AS rcChatId, " WCR_FILE_OF("C") " AS fileId, "
    "C.pageNumber AS pageNumber, ifnull(C.walFrame, 0) AS walFrame, R.rcFriendId AS owner FROM WC_Chat C "
    "JOIN WC_Chat L ON L.createTime = C.createTime AND L.obtainWay = 1 "
    "LEFT JOIN WC_Chatroom R ON R.rcChatId = L.rcChatId AND R.deduceType = 1 "
    "WHERE C.obtainWay = 2 AND C.createTime IS NOT NULL "
    "AND ((ifnull(C.mesSvrId, 0) != 0 AND C.mesSvrId = L.mesSvrId) "
    "OR (ifnull(C.mesSvrId, 0) = 0 AND C.type IS L.type AND C.message IS L.message)) "
    "AND " WCR_FILE_OF("C") " IS NOT " WCR_FILE_OF("L") ";";

// A page (or log frame) whose copies are all of one conversation's live messages
// was that conversation's: its rows without a conversation get it.
const char* const kTiePagesOfCopiesSql =
    "CREATE TEMP TABLE wcr_copy_pages AS SELECT fileId, pageNumber, walFrame, min(owner) AS owner "
    "FROM (SELECT fileId, pageNumber, walFrame, owner FROM temp.wcr_cross_copies UNION ALL "
    "SELECT fileId, pageNumber, walFrame, owner FROM temp.wcr_taken_copy_pages) "
    "WHERE pageNumber IS NOT NULL GROUP BY fileId, pageNumber, walFrame "
    "HAVING count(DISTINCT ifnull(owner, 0)) = 1 AND min(owner) IS NOT NULL;"
    "INSERT INTO WC_Chatroom (rcFriendId, rcChatId, deduceType, ratio) SELECT P.owner, C.rcChatId, ?, 1.0 "
    "FROM WC_Chat C JOIN temp.wcr_copy_pages P ON P.pageNumber = C.pageNumber AND P.walFrame = ifnull(C.walFrame, 0) "
    "AND P.fileId = " WCR_FILE_OF("C") " WHERE C.obtainWay = 2 "
    "AND NOT EXISTS (SELECT 1 FROM WC_Chatroom R WHERE R.rcChatId = C.rcChatId) "
    "AND C.rcChatId NOT IN (SELECT rcChatId FROM temp.wcr_cross_copies);";

const char* const kDropCopiesSql =
    "DELETE FROM WC_Chatroom WHERE rcChatId IN (SELECT rcChatId FROM temp.wcr_cross_copies);"
    "DELETE FROM WC_ChatFriend WHERE rcChatId IN (SELECT rcChatId FROM temp.wcr_cross_copies);"
    "DELETE FROM WC_Chat WHERE rcChatId IN (SELECT rcChatId FROM temp.wcr_cross_copies);";

#undef WCR_FILE_OF

}  // namespace

int64_t StoreMerger::finish(common::ErrorInfo* error) {
    error->clear();
    // The files' stores were left without them; the copies' search below needs the time index.
    RecoveryStore::indexForReading(db_, error);
    if (!error->isSuccess()) return 0;
    if (!execute(db_, "BEGIN;", error, "finish")) return 0;
    int64_t dropped = 0;
    const auto body = [&]() -> bool {
        if (!ensureChatroomByChatIndex(db_, error, WCR_UNIT, "finish")) return false;
        if (!execute(db_, "DROP TABLE IF EXISTS temp.wcr_cross_copies; DROP TABLE IF EXISTS temp.wcr_copy_pages;",
                     error, "finish") ||
            !execute(db_, kTakenCopyPagesTable, error, "finish") ||
            !execute(db_, kCopiesOfLiveSql, error, "finish"))
            return false;
        {
            // The statement after the table it reads is made.
            if (!execute(db_,
                         std::string(kTiePagesOfCopiesSql)
                             .replace(std::string(kTiePagesOfCopiesSql).find('?'), 1,
                                      std::to_string(WchatFriendDeducer::kRoomPageWithCopiesOfLiveMessages)),
                         error, "finish"))
                return false;
        }
        dropped = singleInteger(db_, "SELECT count(DISTINCT rcChatId) FROM temp.wcr_cross_copies;", error, "finish");
        return error->isSuccess() && execute(db_, kDropCopiesSql, error, "finish") &&
               execute(db_,
                       "DROP TABLE temp.wcr_cross_copies; DROP TABLE temp.wcr_copy_pages; "
                       "DROP TABLE temp.wcr_taken_copy_pages; "
                       "DROP TABLE IF EXISTS temp.wcr_friend_map;",
                       error, "finish");
    };
    if (!body()) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return 0;
    }
    if (!execute(db_, "COMMIT;", error, "finish")) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return 0;
    }
    // Copies of one deleted message carved in two files are one message, as
    // copies within one file are (the files' own were merged already).
    dropped += DuplicateMerger::mergeAcross(db_, carvedRanges_, error);
    if (!error->isSuccess()) return dropped;
    // A contact's messages may now come from several files.
    RecoveryStore::countFriendChats(db_, liveTallies_, uncounted_, error);
    return dropped;
}

void StoreMerger::notePartial(const std::string& reason, common::ErrorInfo* error) {
    error->clear();
    if (!execute(db_, "CREATE TABLE IF NOT EXISTS WC_PartialReason (reason TEXT NOT NULL);", error, "notePartial"))
        return;
    StoreStatement insert(db_, "INSERT INTO WC_PartialReason (reason) VALUES (?);", error, WCR_UNIT, "notePartial");
    if (!insert) return;
    sqlite3_bind_text(insert.get(), 1, reason.data(), static_cast<int>(reason.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db_), "notePartial");
}

}  // namespace wchat
}  // namespace talwen
