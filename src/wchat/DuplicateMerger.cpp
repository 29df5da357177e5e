#include "wchat/DuplicateMerger.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wchat/StoreStatement.h"

#define WCR_UNIT "wchat/DuplicateMerger"

namespace talwen {
namespace wchat {

namespace {

struct Link {
    int64_t rcFriendId;
    int deduceType;
    double ratio;
};

struct Copy {
    int64_t rcChatId = 0;
    bool found = false;  // its row was read
    int64_t validFlag = 0;
    int64_t svrId = 0;
    std::vector<Link> rooms;
    std::vector<Link> senders;
    int roomStrength() const {
        int best = 0;
        for (const Link& l : rooms) best = std::max(best, DuplicateMerger::strength(l.deduceType));
        return best;
    }
    std::set<int64_t> owners() const {
        std::set<int64_t> ids;
        for (const Link& l : rooms) ids.insert(l.rcFriendId);
        return ids;
    }
};

bool execute(sqlite3* db, const std::string& sql, common::ErrorInfo* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    WCR_SET_ERROR(error, -1, std::string("sqlite3_exec: ") + (message ? message : sqlite3_errmsg(db)), "merge");
    sqlite3_free(message);
    return false;
}

bool step(sqlite3* db, sqlite3_stmt* stmt, common::ErrorInfo* error) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE) return true;
    WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db), "merge");
    return false;
}

}  // namespace

int DuplicateMerger::strength(int deduceType) {
    switch (deduceType) {
        case 1: return 10;  // live row of the owner's table
        case 2: return 9;   // leaf page of a live table with a known owner
        case 6: return 8;   // other page of a live table with a known owner
        case 15: return 8;  // page holding copies of one conversation's live messages
        case 7: return 7;   // page of a dropped table, owner proved by its name
        case 4: return 5;   // chat room of all tagged senders
        case 5: return 4;   // sender by fromusername
        case 3: return 3;   // page of a table whose owner is made up
        case 9: return 3;   // freed between pages of one conversation
        case 8: return 2;   // run of lost pages, owner made up
        default: return 1;
    }
}

namespace {

// Indexes on the message of each link: the link tables' keys start with the
// contact, so without them every lookup by message reads a whole table. The one on
// WC_Chatroom stays: what runs after the merge (freed pages, runs of lost pages,
// the list of messages without conversation) asks the same. The one on
// WC_ChatFriend serves the merge only and is dropped after it; it holds the
// carved messages' links alone (the merge asks for no other), which on a large
// store are a small part.
class MergeIndexes {
public:
    MergeIndexes(sqlite3* db, const std::string& carvedOnly) : db_(db) {
        common::ErrorInfo ignored;  // without it the lookups are slower, not wrong
        ensureChatroomByChatIndex(db_, &ignored, WCR_UNIT, "merge");
        sqlite3_exec(db_, ("CREATE INDEX IF NOT EXISTS WC_MergeChatFriendChat ON WC_ChatFriend (rcChatId) WHERE " +
                           carvedOnly + ";").c_str(),
                     nullptr, nullptr, nullptr);
    }
    ~MergeIndexes() { sqlite3_exec(db_, "DROP INDEX IF EXISTS WC_MergeChatFriendChat;", nullptr, nullptr, nullptr); }
    MergeIndexes(const MergeIndexes&) = delete;
    MergeIndexes& operator=(const MergeIndexes&) = delete;

private:
    sqlite3* db_;
};

}  // namespace

namespace {

// The columns a copy shares with its message (server id, time, type, direction,
// text), as SQL's GROUP BY compares them: NULL before any value, integers by
// value, text by its bytes. The store writes no other kind of value there.
struct CopyKey {
    std::array<std::optional<int64_t>, 4> numbers;
    std::optional<std::string> text;
    bool operator<(const CopyKey& other) const {
        if (numbers != other.numbers) return numbers < other.numbers;
        return text < other.text;
    }
};

// Reads the key of the row a statement stands on from column `first` on; false
// for a value of another kind (a real or a blob), which the plain grouping
// compares by rules of its own.
bool readCopyKey(sqlite3_stmt* row, int first, CopyKey* key) {
    for (int i = 0; i < 4; ++i) {
        const int type = sqlite3_column_type(row, first + i);
        if (type == SQLITE_NULL) {
            key->numbers[i].reset();
        } else if (type == SQLITE_INTEGER) {
            key->numbers[i] = sqlite3_column_int64(row, first + i);
        } else {
            return false;
        }
    }
    const int type = sqlite3_column_type(row, first + 4);
    if (type == SQLITE_NULL) {
        key->text.reset();
    } else if (type == SQLITE_TEXT) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, first + 4));
        // Assigned, not built anew: one key serves every row of a scan.
        if (!key->text) key->text.emplace();
        key->text->assign(bytes, static_cast<size_t>(sqlite3_column_bytes(row, first + 4)));
    } else {
        return false;
    }
    return true;
}

uint64_t hashOf(const CopyKey& key) {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    for (const auto& n : key.numbers) {
        mix(n ? 1 : 0);
        mix(n ? static_cast<uint64_t>(*n) : 0);
    }
    mix(key.text ? std::hash<std::string>()(*key.text) : 0x9e3779b97f4a7c15ULL);
    return h;
}

// The same groups by SQL, for a store holding values of another kind.
std::vector<std::vector<int64_t>> groupsBySql(sqlite3* db, int64_t firstCarvedId, common::ErrorInfo* error) {
    std::vector<std::vector<int64_t>> found;
    StoreStatement groups(db,
                          "SELECT group_concat(rcChatId) FROM WC_Chat WHERE rcChatId >= ? AND obtainWay = 2 "
                          "GROUP BY ifnull(mesSvrId, 0), createTime, type, des, message HAVING count(*) > 1;",
                          error, WCR_UNIT, "merge");
    if (!groups) return found;
    sqlite3_bind_int64(groups.get(), 1, firstCarvedId);
    while (sqlite3_step(groups.get()) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(groups.get(), 0);
        std::vector<int64_t> ids;
        if (text != nullptr) {
            std::string list(reinterpret_cast<const char*>(text));
            size_t start = 0;
            while (start < list.size()) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                ids.push_back(std::stoll(list.substr(start, comma - start)));
                start = comma + 1;
            }
        }
        std::sort(ids.begin(), ids.end());
        found.push_back(std::move(ids));
    }
    return found;
}

}  // namespace

namespace {

// The carved messages of the id ranges that agree in every column of the key,
// two or more to a group, from at least `minRanges` of the ranges. Every
// carved message's key is hashed; only the ids whose hash another shares are
// read again and compared whole. A value the key cannot hold gives `fallback`.
std::vector<std::vector<int64_t>> groupsInRanges(
    sqlite3* db, const DuplicateMerger::IdRanges& ranges, size_t minRanges,
    const std::function<std::vector<std::vector<int64_t>>()>& fallback, common::ErrorInfo* error) {
    error->clear();
    struct Hashed {
        uint64_t hash;
        int64_t id;
        size_t range;
        bool operator<(const Hashed& other) const { return hash != other.hash ? hash < other.hash : id < other.id; }
    };
    std::vector<Hashed> hashed;
    {
        StoreStatement rows(db,
                            "SELECT rcChatId, ifnull(mesSvrId, 0), createTime, type, des, message FROM WC_Chat "
                            "WHERE rcChatId BETWEEN ? AND ? AND obtainWay = 2;",
                            error, WCR_UNIT, "merge");
        if (!rows) return {};
        CopyKey key;
        for (size_t range = 0; range < ranges.size(); ++range) {
            sqlite3_reset(rows.get());
            sqlite3_bind_int64(rows.get(), 1, ranges[range].first);
            sqlite3_bind_int64(rows.get(), 2, ranges[range].second);
            int rc;
            while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
                if (!readCopyKey(rows.get(), 1, &key)) return fallback();
                hashed.push_back({hashOf(key), sqlite3_column_int64(rows.get(), 0), range});
            }
            if (rc != SQLITE_DONE) {
                WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db), "merge");
                return {};
            }
        }
    }
    std::sort(hashed.begin(), hashed.end());
    std::vector<std::pair<int64_t, size_t>> candidates;
    for (size_t i = 0; i < hashed.size();) {
        size_t end = i + 1;
        std::set<size_t> met{hashed[i].range};
        while (end < hashed.size() && hashed[end].hash == hashed[i].hash) met.insert(hashed[end++].range);
        if (end - i > 1 && met.size() >= minRanges)
            for (size_t k = i; k < end; ++k) candidates.emplace_back(hashed[k].id, hashed[k].range);
        i = end;
    }
    hashed = {};
    std::sort(candidates.begin(), candidates.end());
    std::map<CopyKey, std::pair<std::vector<int64_t>, std::set<size_t>>> byKey;
    {
        StoreStatement keyOf(db, "SELECT ifnull(mesSvrId, 0), createTime, type, des, message FROM WC_Chat WHERE rcChatId = ?;",
                             error, WCR_UNIT, "merge");
        if (!keyOf) return {};
        CopyKey key;
        for (const auto& [id, range] : candidates) {
            sqlite3_reset(keyOf.get());
            sqlite3_bind_int64(keyOf.get(), 1, id);
            if (sqlite3_step(keyOf.get()) != SQLITE_ROW) continue;
            if (!readCopyKey(keyOf.get(), 0, &key)) return fallback();
            auto& group = byKey[key];
            group.first.push_back(id);
            group.second.insert(range);
        }
    }
    std::vector<std::vector<int64_t>> found;
    for (auto& entry : byKey)
        if (entry.second.first.size() > 1 && entry.second.second.size() >= minRanges)
            found.push_back(std::move(entry.second.first));
    return found;
}

}  // namespace

std::vector<std::vector<int64_t>> DuplicateMerger::groupsOfCopies(sqlite3* db, int64_t firstCarvedId,
                                                                  common::ErrorInfo* error) {
    return groupsInRanges(db, {{firstCarvedId, INT64_MAX}}, 1,
                          [&] { return groupsBySql(db, firstCarvedId, error); }, error);
}

std::vector<std::vector<int64_t>> DuplicateMerger::groupsAcross(sqlite3* db, const IdRanges& carved,
                                                                common::ErrorInfo* error) {
    // A value the key cannot hold: the plain grouping of every carved row.
    return groupsInRanges(db, carved, 2, [&] { return groupsOfCopies(db, 0, error); }, error);
}

int64_t DuplicateMerger::merge(sqlite3* db, common::ErrorInfo* error, int64_t firstCarvedId) {
    return mergeGroups(db, "rcChatId >= " + std::to_string(firstCarvedId),
                       [&] { return groupsOfCopies(db, firstCarvedId, error); }, error);
}

int64_t DuplicateMerger::mergeAcross(sqlite3* db, const IdRanges& carved, common::ErrorInfo* error) {
    std::string carvedOnly;
    for (const auto& [first, last] : carved)
        carvedOnly += (carvedOnly.empty() ? "(" : " OR ") + std::string("rcChatId BETWEEN ") + std::to_string(first) +
                      " AND " + std::to_string(last);
    carvedOnly = carvedOnly.empty() ? "rcChatId < 0" : carvedOnly + ")";
    return mergeGroups(db, carvedOnly, [&] { return groupsAcross(db, carved, error); }, error);
}

namespace {

// Every copy of the groups with its flags, server id and links, read in three
// passes over a temporary table of their ids rather than three lookups per copy.
// A message's links come in the order a lookup by message gives them (the same
// index serves both).
bool readCopies(sqlite3* db, const std::vector<std::vector<int64_t>>& groups, const std::string& carvedOnly,
                std::map<int64_t, Copy>* copies, common::ErrorInfo* error) {
    {
        StoreStatement add(db, "INSERT OR IGNORE INTO temp.wcr_merge_ids (id) VALUES (?);", error, WCR_UNIT, "merge");
        if (!add) return false;
        for (const std::vector<int64_t>& ids : groups)
            for (const int64_t id : ids) {
                sqlite3_bind_int64(add.get(), 1, id);
                if (!step(db, add.get(), error)) return false;
                (*copies)[id].rcChatId = id;
            }
    }
    const std::string sql[] = {
        "SELECT C.rcChatId, C.validFlag, ifnull(C.mesSvrId, 0) FROM temp.wcr_merge_ids T CROSS JOIN WC_Chat C "
        "ON C.rcChatId = T.id;",
        "SELECT WC_Chatroom.rcChatId, rcFriendId, deduceType, ratio FROM temp.wcr_merge_ids T CROSS JOIN "
        "WC_Chatroom ON WC_Chatroom.rcChatId = T.id;",
        // Sender links of carved messages only: the merge's partial index serves it.
        "SELECT WC_ChatFriend.rcChatId, rcFriendId, deduceType, ratio FROM temp.wcr_merge_ids T CROSS JOIN "
        "WC_ChatFriend ON WC_ChatFriend.rcChatId = T.id WHERE " + carvedOnly + ";"};
    for (int pass = 0; pass < 3; ++pass) {
        StoreStatement rows(db, sql[pass].c_str(), error, WCR_UNIT, "merge");
        if (!rows) return false;
        int rc;
        while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
            Copy& copy = (*copies)[sqlite3_column_int64(rows.get(), 0)];
            if (pass == 0) {
                copy.found = true;
                copy.validFlag = sqlite3_column_int64(rows.get(), 1);
                copy.svrId = sqlite3_column_int64(rows.get(), 2);
                continue;
            }
            (pass == 1 ? copy.rooms : copy.senders)
                .push_back({sqlite3_column_int64(rows.get(), 1), sqlite3_column_int(rows.get(), 2),
                            sqlite3_column_double(rows.get(), 3)});
        }
        if (rc != SQLITE_DONE) {
            WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(db), "merge");
            return false;
        }
    }
    return true;
}

}  // namespace

int64_t DuplicateMerger::mergeGroups(sqlite3* db, const std::string& carvedOnly,
                                     const std::function<std::vector<std::vector<int64_t>>()>& findGroups,
                                     common::ErrorInfo* error) {
    error->clear();
    // Made before the statements below are prepared, and gone after they are finalised.
    // The partial index serves only statements that repeat its condition word for word.
    const MergeIndexes indexes(db, carvedOnly);
    // The ids of the copies read, and of those that go.
    if (!execute(db, "CREATE TEMP TABLE IF NOT EXISTS wcr_merge_ids (id INTEGER PRIMARY KEY); "
                     "CREATE TEMP TABLE IF NOT EXISTS wcr_merge_drop (id INTEGER PRIMARY KEY); "
                     "DELETE FROM temp.wcr_merge_ids; DELETE FROM temp.wcr_merge_drop;",
                 error))
        return 0;
    StoreStatement dropRooms(db, "DELETE FROM WC_Chatroom WHERE rcChatId = ?;", error, WCR_UNIT, "merge");
    StoreStatement addRoom(db, "INSERT INTO WC_Chatroom(rcFriendId, rcChatId, deduceType, ratio) VALUES (?, ?, ?, ?);",
                      error, WCR_UNIT, "merge");
    StoreStatement addSender(db,
                        "INSERT INTO WC_ChatFriend(rcFriendId, rcChatId, deduceType, ratio) VALUES (?, ?, ?, ?);",
                        error, WCR_UNIT, "merge");
    StoreStatement dropCopy(db, "INSERT OR IGNORE INTO temp.wcr_merge_drop (id) VALUES (?);", error, WCR_UNIT,
                            "merge");
    if (!error->isSuccess()) return 0;

    // One transaction from the first read: a statement outside one takes and
    // gives back the file's lock at each step, which costs more than the step.
    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    // Groups of carved messages that agree in everything a copy keeps.
    const std::vector<std::vector<int64_t>> found = findGroups();
    std::map<int64_t, Copy> read;
    if (!error->isSuccess() || !readCopies(db, found, carvedOnly, &read, error)) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return 0;
    }

    // The copies that go, dropped together after every group is decided.
    int64_t removed = 0;
    for (const std::vector<int64_t>& ids : found) {
        std::vector<Copy> copies;
        int64_t svrId = 0;
        for (const int64_t id : ids) {
            const Copy& copy = read[id];
            if (copy.found) svrId = copy.svrId;
            copies.push_back(copy);
        }
        // Strongest tie first; copies tied to no conversation last.
        std::stable_sort(copies.begin(), copies.end(),
                         [](const Copy& a, const Copy& b) { return a.roomStrength() > b.roomStrength(); });
        // Clusters of copies that are one message: without a server id only copies
        // of the same conversation (or of none) are.
        std::vector<std::vector<const Copy*>> clusters;
        for (const Copy& copy : copies) {
            std::vector<const Copy*>* home = nullptr;
            for (auto& cluster : clusters) {
                if (svrId != 0 || copy.rooms.empty() || cluster.front()->owners() == copy.owners()) {
                    home = &cluster;
                    break;
                }
            }
            if (home) {
                home->push_back(&copy);
            } else {
                clusters.push_back({&copy});
            }
        }
        for (const auto& cluster : clusters) {
            if (cluster.size() < 2) continue;
            // The most complete copy stays; the tie of the strongest copy goes with it.
            const Copy* keeper = cluster.front();
            for (const Copy* copy : cluster) {
                const size_t bits = std::bitset<64>(static_cast<uint64_t>(copy->validFlag)).count();
                const size_t keeperBits = std::bitset<64>(static_cast<uint64_t>(keeper->validFlag)).count();
                if (bits > keeperBits || (bits == keeperBits && copy->roomStrength() == keeper->roomStrength() &&
                                          copy->rcChatId < keeper->rcChatId))
                    keeper = copy;
            }
            const Copy* strongest = cluster.front();
            const Copy* withSender = nullptr;
            for (const Copy* copy : cluster) {
                if (!copy->senders.empty()) {
                    withSender = copy;
                    break;
                }
            }
            if (!withSender || !keeper->senders.empty()) withSender = keeper;
            bool ok = true;
            if (strongest != keeper && strongest->roomStrength() > keeper->roomStrength()) {
                sqlite3_bind_int64(dropRooms.get(), 1, keeper->rcChatId);
                ok = step(db, dropRooms.get(), error);
                for (const Link& l : strongest->rooms) {
                    if (!ok) break;
                    sqlite3_bind_int64(addRoom.get(), 1, l.rcFriendId);
                    sqlite3_bind_int64(addRoom.get(), 2, keeper->rcChatId);
                    sqlite3_bind_int(addRoom.get(), 3, l.deduceType);
                    sqlite3_bind_double(addRoom.get(), 4, l.ratio);
                    ok = step(db, addRoom.get(), error);
                }
            }
            if (ok && withSender != keeper) {
                for (const Link& l : withSender->senders) {
                    if (!ok) break;
                    sqlite3_bind_int64(addSender.get(), 1, l.rcFriendId);
                    sqlite3_bind_int64(addSender.get(), 2, keeper->rcChatId);
                    sqlite3_bind_int(addSender.get(), 3, l.deduceType);
                    sqlite3_bind_double(addSender.get(), 4, l.ratio);
                    ok = step(db, addSender.get(), error);
                }
            }
            for (const Copy* copy : cluster) {
                if (!ok || copy == keeper) continue;
                sqlite3_bind_int64(dropCopy.get(), 1, copy->rcChatId);
                if ((ok = step(db, dropCopy.get(), error))) ++removed;
            }
            if (!ok) break;
        }
        if (!error->isSuccess()) break;
    }
    // The copies and their links go in one statement per table.
    const bool merged =
        error->isSuccess() &&
        execute(db,
                "DELETE FROM WC_Chatroom WHERE rcChatId IN (SELECT id FROM temp.wcr_merge_drop); "
                "DELETE FROM WC_ChatFriend WHERE rcChatId IN (SELECT id FROM temp.wcr_merge_drop) AND " +
                    carvedOnly + "; DELETE FROM WC_Chat WHERE rcChatId IN (SELECT id FROM temp.wcr_merge_drop); "
                                 "DELETE FROM temp.wcr_merge_ids; DELETE FROM temp.wcr_merge_drop;",
                error);
    // A merge that failed half-way is undone: the copies stay, which loses nothing.
    sqlite3_exec(db, merged ? "END TRANSACTION;" : "ROLLBACK;", nullptr, nullptr, nullptr);
    return merged ? removed : 0;
}

}  // namespace wchat
}  // namespace talwen
