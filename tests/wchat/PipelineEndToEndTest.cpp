// End-to-end recovery of generated messenger databases, checked against the
// generator's ground truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include <sqlite3.h>

#include "PipelineTestSupport.h"
#include "common/CommonFacility.h"
#include "wchat/WchatChat.h"
#include "wchat/WchatChatToDbSeeker.h"
#include "wchat/RecoveryStore.h"

using talwen::common::ErrorInfo;
using talwen::wchat::WchatChat;
using talwen::wchat::WchatChatToDbSeeker;
using wcrtest::JsonValue;
using wcrtest::StoredChat;
using wcrtest::StoredLink;

namespace {

constexpr int kCreateTimeFloor = 1262304000;

struct Recovery {
    std::unique_ptr<wcrtest::TempDir> dir;
    JsonValue truth;
    std::unique_ptr<WchatChatToDbSeeker> seeker;
    ErrorInfo error;
    wcrtest::StoreSnapshot store;
    std::map<std::string, int64_t> liveFriendIds;            // usrName -> rcFriendId
    std::map<std::string, const JsonValue*> conversations;   // table -> conversation
    std::map<std::string, const JsonValue*> truthFriends;    // usrName -> friend
    // (mesSvrId, createTime) -> stored messages
    std::map<std::pair<int64_t, int64_t>, std::vector<const StoredChat*>> byKey;

    bool isLiveFriend(const std::string& usrName) const {
        const auto found = truthFriends.find(usrName);
        return found != truthFriends.end() && !(*found->second)["deleted"].boolean();
    }
    int64_t liveId(const std::string& usrName) const {
        const auto found = liveFriendIds.find(usrName);
        return found == liveFriendIds.end() ? 0 : found->second;
    }
    // The stored contact carrying the user name: the live one, else a carved one,
    // else one made up for the name; 0 when none carries it.
    int64_t namedId(const std::string& usrName) const {
        if (const int64_t live = liveId(usrName)) return live;
        int64_t best = 0;
        int bestWay = 0;
        for (const auto& entry : store.friends) {
            const auto& f = entry.second;
            if (f.usrNameNull || f.usrName != usrName) continue;
            if (best == 0 || (f.obtainWay == 2 && bestWay != 2)) {
                best = entry.first;
                bestWay = f.obtainWay;
            }
        }
        return best;
    }
    bool isNamelessMadeUp(int64_t rcFriendId) const {
        const auto found = store.friends.find(rcFriendId);
        return found != store.friends.end() && found->second.obtainWay == 101 && found->second.usrNameNull;
    }
    std::vector<const StoredChat*> stored(const JsonValue& m, int obtainWay) const {
        std::vector<const StoredChat*> result;
        const auto found = byKey.find({m["mesSvrId"].integer(), m["createTime"].integer()});
        if (found == byKey.end()) return result;
        for (const StoredChat* c : found->second)
            if (c->obtainWay == obtainWay) result.push_back(c);
        return result;
    }
};

// One recovery of a generated small file (about 3000 messages), shared by the tests.
class RecoveredSmallFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        r = new Recovery();
        r->dir = std::make_unique<wcrtest::TempDir>("e2e");
        // WCR_E2E_PROFILE, WCR_E2E_SEED, WCR_E2E_PAGE_SIZE and WCR_E2E_ARGS (more
        // generator options, e.g. "--drop-cases --wal") run the same checks on another
        // generated file, for measuring; the floors hold for the default one.
        const char* profile = std::getenv("WCR_E2E_PROFILE");
        const char* seed = std::getenv("WCR_E2E_SEED");
        const char* pageSize = std::getenv("WCR_E2E_PAGE_SIZE");
        const char* args = std::getenv("WCR_E2E_ARGS");
        ASSERT_TRUE(wcrtest::generateMessengerDb(r->dir->path(), profile ? profile : "small",
                                                 seed ? std::atoi(seed) : 7,
                                                 pageSize ? std::atoi(pageSize) : 4096,
                                                 args ? args : ""));
        r->truth = wcrtest::readTruth(r->dir->path());
        r->seeker = std::make_unique<WchatChatToDbSeeker>(r->dir->file("MM.sqlite"), "", nullptr);
        r->seeker->run(2, WchatChatToDbSeeker::kSeekFriends | WchatChatToDbSeeker::kSeekChatTables,
                       &r->error);
        ASSERT_NE(nullptr, r->seeker->getTargetDb());
        r->store.load(r->seeker->getTargetDb());
        // WCR_KEEP_STORE=path keeps a copy of the store for looking into the figures.
        if (const char* keep = std::getenv("WCR_KEEP_STORE")) {
            ErrorInfo saveError;
            r->seeker->getStore()->saveTargetDb(keep, &saveError);
        }
        for (const auto& entry : r->store.friends) {
            if (entry.second.obtainWay == 1) r->liveFriendIds.emplace(entry.second.usrName, entry.first);
        }
        for (const JsonValue& c : r->truth["conversations"].array())
            r->conversations[c["table"].str()] = &c;
        for (const JsonValue& f : r->truth["friends"].array()) r->truthFriends[f["usrName"].str()] = &f;
        for (const auto& entry : r->store.chats) {
            const StoredChat& c = entry.second;
            r->byKey[{c.mesSvrId, c.createTime}].push_back(&c);
        }
    }
    static void TearDownTestSuite() {
        delete r;
        r = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(r->error.isSuccess()) << r->error.getMessage(); }

    static Recovery* r;
};

Recovery* RecoveredSmallFile::r = nullptr;

const std::vector<StoredLink>& linksOf(const std::map<int64_t, std::vector<StoredLink>>& links,
                                       int64_t rcChatId) {
    static const std::vector<StoredLink> kNone;
    const auto found = links.find(rcChatId);
    return found == links.end() ? kNone : found->second;
}

TEST_F(RecoveredSmallFile, EveryLiveContactIsStoredOnceAsReadThroughTheLibrary) {
    for (const JsonValue& f : r->truth["friends"].array()) {
        if (f["deleted"].boolean()) continue;
        int rows = 0;
        for (const auto& entry : r->store.friends) {
            if (!entry.second.usrNameNull && entry.second.usrName == f["usrName"].str()) {
                ++rows;
                EXPECT_EQ(1, entry.second.obtainWay) << f["usrName"].str();
            }
        }
        EXPECT_EQ(1, rows) << f["usrName"].str();
    }
}

TEST_F(RecoveredSmallFile, DeletedContactsWhoseRowsAreIntactComeBackAndNoneIsMadeUp) {
    std::map<std::string, std::set<std::string>> carvedNickNames;  // user name -> nick names carved
    for (const auto& entry : r->store.friends) {
        const auto& f = entry.second;
        if (f.obtainWay != 2 || f.usrNameNull) continue;
        carvedNickNames[f.usrName].insert(f.nickName);
        // A carved contact is a contact of the file, deleted or live.
        EXPECT_EQ(1u, r->truthFriends.count(f.usrName)) << f.usrName;
    }
    // Of the deleted contacts whose row's bytes after its first four are unchanged,
    // most come back with their nick name. The rest lost the cell's end as well as
    // its first serial type (a merged freeblock, no boundary after it): the file no
    // longer says how long the lost first value was.
    size_t intact = 0, back = 0;
    for (const JsonValue& f : r->truth["friends"].array()) {
        if (!f["deleted"].boolean() || f["overwrittenLikely"].boolean()) continue;
        ++intact;
        const auto found = carvedNickNames.find(f["usrName"].str());
        if (found == carvedNickNames.end()) continue;
        ++back;
        if (!f["nickName"].isNull()) {
            EXPECT_EQ(1u, found->second.count(f["nickName"].str())) << f["usrName"].str();
        }
    }
    std::cout << "[figures] deleted contacts with an intact row " << intact << ", carved back " << back << "\n";
    EXPECT_GE(back * 5, intact * 4);
}

TEST_F(RecoveredSmallFile, EveryLiveMessageIsStoredOnceWithItsConversationAndSender) {
    size_t live = 0;
    std::map<std::string, int> madeUpOwners;  // table -> live messages under a made-up owner
    for (const JsonValue& m : r->truth["messages"].array()) {
        if (m["deleted"].boolean()) continue;
        ++live;
        const auto copies = r->stored(m, 1);
        ASSERT_EQ(1u, copies.size()) << m["table"].str() << " " << m["mesLocalId"].integer();
        const StoredChat& c = *copies[0];
        EXPECT_EQ(m["message"].str(), c.message);
        // No carved copy of a live message is stored.
        EXPECT_TRUE(r->stored(m, 2).empty()) << c.message.substr(0, 40);

        const JsonValue& conversation = *r->conversations.at(m["table"].str());
        int64_t ownerId = r->namedId(conversation["usrName"].str());
        const auto& rooms = linksOf(r->store.rooms, c.rcChatId);
        // Every live message is tied to its conversation: the contact carrying the
        // owner's user name (live, carved or made up for a name known elsewhere), else
        // a contact made up for the table.
        ASSERT_EQ(1u, rooms.size()) << m["table"].str();
        EXPECT_EQ(1, rooms[0].deduceType);
        EXPECT_DOUBLE_EQ(1.0, rooms[0].ratio);
        if (ownerId != 0) {
            EXPECT_EQ(ownerId, rooms[0].rcFriendId) << m["table"].str();
        } else {
            const auto& owner = r->store.friends.at(rooms[0].rcFriendId);
            EXPECT_EQ(101, owner.obtainWay);
            EXPECT_EQ(0u, owner.nickName.rfind("未知联系人-", 0)) << owner.nickName;
            ++madeUpOwners[m["table"].str()];
            ownerId = rooms[0].rcFriendId;
        }

        // The sender: the tagged member (a contact carrying that name, made up when
        // its row is gone), else the fromusername's live contact, else the owner.
        int64_t senderId = 0;
        std::set<int> senderTypes;
        const std::string from = WchatChat::findFromUserName(m["message"].str());
        if (!m["taggedUserName"].isNull()) {
            const std::string tagged = m["taggedUserName"].str();
            senderId = r->namedId(tagged);
            ASSERT_NE(0, senderId) << tagged;
            senderTypes = {r->liveId(tagged) != 0 || r->store.friends.at(senderId).obtainWay == 2 ? 11 : 14};
        } else if (!from.empty() && r->liveId(from) != 0) {
            senderId = r->liveId(from);
            senderTypes = {12};
        } else if (ownerId != 0) {
            senderId = ownerId;
            senderTypes = {13};
        }
        const auto& senders = linksOf(r->store.chatFriends, c.rcChatId);
        if (senderId == 0) {
            EXPECT_TRUE(senders.empty());
        } else {
            ASSERT_EQ(1u, senders.size()) << c.message.substr(0, 40);
            EXPECT_EQ(senderId, senders[0].rcFriendId) << c.message.substr(0, 40);
            EXPECT_EQ(1u, senderTypes.count(senders[0].deduceType)) << senders[0].deduceType;
            EXPECT_DOUBLE_EQ(1.0, senders[0].ratio);
        }
    }
    size_t storedLive = 0;
    for (const auto& entry : r->store.chats) storedLive += entry.second.obtainWay == 1 ? 1 : 0;
    EXPECT_EQ(live, storedLive);
}

// Figures of the carving: how many deleted messages come back, with which text and
// under which conversation, and how many carved rows are not messages at all.
struct CarvingFigures {
    size_t deleted = 0, overwritten = 0;
    size_t recovered = 0, exactText = 0;
    size_t right = 0, wrong = 0, lost = 0;
    size_t survivingRecovered = 0, survivingRight = 0, survivingLost = 0;
    size_t droppedRecovered = 0, droppedRight = 0, droppedLost = 0;
    size_t droppedNamed = 0, droppedNamedFound = 0;  // owner's user name known anywhere
    size_t missed = 0, missedOverwritten = 0;
    size_t storedTwice = 0, falsePositives = 0, carvedRows = 0;
    size_t withLocalId = 0, wrongLocalId = 0;  // of the recovered: MesLocalID read from the cell
    size_t namelessMadeUp = 0, lostPages = 0;
    size_t unknownOwnerTables = 0;  // dropped or surviving, owner's user name known nowhere
    size_t lostGroups = 0;          // runs of lost pages (a page alone is a run)
    size_t mixedGroups = 0;         // runs holding messages of more than one table
    std::vector<std::string> missedExamples;
    std::vector<std::string> recoveredKeys;  // table and MesLocalID of each recovered deleted message
    // The bounds the file itself sets, when the truth tells them (textWhole, proven).
    bool hasBounds = false;
    size_t whole = 0, wholeRecovered = 0, notWholeRecovered = 0;  // text bytes still all in the file
    size_t provenRecovered = 0, provenRight = 0, provenWrong = 0, provenLost = 0;  // tie still in the file
    size_t droppedTables = 0, droppedOwnerNowhere = 0;  // owner's user name nowhere in the file
    struct CaseFigures {
        size_t deleted = 0, recovered = 0, right = 0, wrong = 0, lost = 0;
    };
    std::map<std::string, CaseFigures> dropCases;  // by case name (generator's --drop-cases)
};

// The owner's user name can be known without its contact row: from a carved row,
// a chat room's member list, or a sender's prefix in a live group message.
std::set<std::string> namesKnownAnywhere(const Recovery& rc) {
    std::set<std::string> names;
    for (const auto& entry : rc.store.friends)
        if (!entry.second.usrNameNull && entry.second.obtainWay != 101) names.insert(entry.second.usrName);
    for (const JsonValue& c : rc.truth["conversations"].array()) {
        if (c["dropped"].boolean() || !rc.isLiveFriend(c["usrName"].str())) continue;
        if (c["members"].isNull()) continue;
        for (const JsonValue& member : c["members"].array()) names.insert(member.str());
    }
    for (const JsonValue& m : rc.truth["messages"].array()) {
        if (m["deleted"].boolean() || m["taggedUserName"].isNull()) continue;
        names.insert(m["taggedUserName"].str());
    }
    return names;
}

bool hasKey(const JsonValue& object, const std::string& key) { return object.members.count(key) != 0; }

CarvingFigures computeFigures(const Recovery& rc) {
    CarvingFigures f;
    const auto& truthMessages = rc.truth["messages"].array();
    f.hasBounds = !truthMessages.empty() && hasKey(truthMessages[0], "textWhole") &&
                  hasKey(truthMessages[0], "proven") &&
                  hasKey(rc.truth["conversations"].array()[0], "ownerNamedInFile");
    std::map<std::string, std::string> caseOfTable;
    if (f.hasBounds && hasKey(rc.truth, "dropCases")) {
        for (const auto& entry : rc.truth["dropCases"].members) {
            caseOfTable[entry.second.str()] = entry.first;
            f.dropCases[entry.first] = {};
        }
    }
    std::set<int64_t> matchedCarved;
    std::map<int64_t, std::string> tableOfCarved;  // recovered copy -> its true table
    const std::set<std::string> known = namesKnownAnywhere(rc);
    // Made-up contacts without a name are right only for the one table they stand for.
    std::map<int64_t, std::set<std::string>> tablesOfNameless;
    for (const JsonValue& m : rc.truth["messages"].array()) {
        for (const StoredChat* c : rc.stored(m, 2))
            for (const StoredLink& link : linksOf(rc.store.rooms, c->rcChatId))
                if (rc.isNamelessMadeUp(link.rcFriendId)) tablesOfNameless[link.rcFriendId].insert(m["table"].str());
    }
    for (const JsonValue& m : rc.truth["messages"].array()) {
        if (!m["deleted"].boolean()) continue;
        ++f.deleted;
        const bool overwritten = m["overwrittenLikely"].boolean();
        if (overwritten) ++f.overwritten;
        const bool whole = f.hasBounds && m["textWhole"].boolean();
        const bool proven = f.hasBounds && m["proven"].boolean();
        if (whole) ++f.whole;
        const auto caseFound = caseOfTable.find(m["table"].str());
        CarvingFigures::CaseFigures* dropCase =
            caseFound == caseOfTable.end() ? nullptr : &f.dropCases[caseFound->second];
        if (dropCase) ++dropCase->deleted;
        const std::string text = m["message"].str();
        std::vector<const StoredChat*> hits;
        for (const StoredChat* c : rc.stored(m, 2)) {
            if (c->message == text) hits.push_back(c);
            matchedCarved.insert(c->rcChatId);
        }
        if (hits.empty()) {
            ++f.missed;
            if (overwritten) {
                ++f.missedOverwritten;
            } else if (f.missedExamples.size() < 5) {
                f.missedExamples.push_back(m["table"].str() + " #" +
                                           std::to_string(m["mesLocalId"].integer()));
            }
            continue;
        }
        ++f.recovered;
        for (const StoredChat* c : hits) tableOfCarved[c->rcChatId] = m["table"].str();
        f.recoveredKeys.push_back(m["table"].str() + " " + std::to_string(m["mesLocalId"].integer()));
        if (hits.size() > 1) ++f.storedTwice;
        if (hits[0]->message == text) ++f.exactText;
        if (hits[0]->mesLocalId != 0) {
            ++f.withLocalId;
            if (hits[0]->mesLocalId != m["mesLocalId"].integer()) ++f.wrongLocalId;
        }

        const JsonValue& conversation = *rc.conversations.at(m["table"].str());
        const std::string owner = conversation["usrName"].str();
        const std::vector<StoredLink>& rooms = linksOf(rc.store.rooms, hits[0]->rcChatId);
        const int64_t ownerId = rc.namedId(owner);
        bool right = false;
        if (rooms.size() == 1) {
            const int64_t tied = rooms[0].rcFriendId;
            right = (ownerId != 0 && tied == ownerId) ||
                    (rc.isNamelessMadeUp(tied) && known.count(owner) == 0 &&
                     tablesOfNameless[tied] == std::set<std::string>{m["table"].str()});
        }
        if (rooms.empty()) {
            ++f.lost;
        } else if (right) {
            ++f.right;
        } else {
            ++f.wrong;
        }
        if (f.hasBounds) {
            ++(whole ? f.wholeRecovered : f.notWholeRecovered);
            if (proven) {
                ++f.provenRecovered;
                ++(rooms.empty() ? f.provenLost : right ? f.provenRight : f.provenWrong);
            }
        }
        if (dropCase) {
            ++dropCase->recovered;
            ++(rooms.empty() ? dropCase->lost : right ? dropCase->right : dropCase->wrong);
        }
        if (!conversation["dropped"].boolean()) {
            ++f.survivingRecovered;
            if (rooms.empty()) ++f.survivingLost;
            if (right) ++f.survivingRight;
        } else {
            ++f.droppedRecovered;
            if (rooms.empty()) ++f.droppedLost;
            if (right) ++f.droppedRight;
            if (known.count(owner) && !rooms.empty()) {
                ++f.droppedNamed;
                if (rooms.size() == 1 && !rc.store.friends.at(rooms[0].rcFriendId).usrNameNull &&
                    rc.store.friends.at(rooms[0].rcFriendId).usrName == owner)
                    ++f.droppedNamedFound;
            }
        }
    }
    std::map<int64_t, std::set<std::string>> tablesOfRun;
    sqlite3_stmt* runs = nullptr;
    if (sqlite3_prepare_v2(rc.seeker->getTargetDb(),
                           "SELECT rcChatId, runPage FROM "
                           "(SELECT L.rcChatId, L.obtainWay, L.pageNumber, ifnull(P.runPage, L.pageNumber) AS runPage FROM "
                           "WC_LostFriendChat L JOIN WC_Chat W ON W.rcChatId = L.rcChatId LEFT JOIN WC_LostPageRun P "
                           "ON P.pageNumber = L.pageNumber AND ifnull(W.walFrame, 0) <= 0) "
                           "WHERE obtainWay = 2 AND runPage IS NOT NULL;",
                           -1, &runs, nullptr) == SQLITE_OK) {
        while (sqlite3_step(runs) == SQLITE_ROW) {
            const auto table = tableOfCarved.find(sqlite3_column_int64(runs, 0));
            if (table != tableOfCarved.end()) tablesOfRun[sqlite3_column_int64(runs, 1)].insert(table->second);
        }
    }
    sqlite3_finalize(runs);
    for (const auto& entry : tablesOfRun) f.mixedGroups += entry.second.size() > 1 ? 1 : 0;
    std::set<int64_t> lostPages;
    for (const auto& entry : rc.store.chats) {
        if (entry.second.obtainWay != 2) continue;
        ++f.carvedRows;
        if (matchedCarved.count(entry.first) == 0) ++f.falsePositives;
        if (rc.store.rooms.count(entry.first) == 0) lostPages.insert(entry.second.pageNumber);
    }
    f.lostPages = lostPages.size();
    for (const auto& entry : rc.store.friends)
        if (rc.isNamelessMadeUp(entry.first)) ++f.namelessMadeUp;
    sqlite3_stmt* groups = nullptr;
    if (sqlite3_prepare_v2(rc.seeker->getTargetDb(),
                           "SELECT count(DISTINCT runPage) FROM "
                           "(SELECT L.rcChatId, L.obtainWay, L.pageNumber, ifnull(P.runPage, L.pageNumber) AS runPage FROM "
                           "WC_LostFriendChat L JOIN WC_Chat W ON W.rcChatId = L.rcChatId LEFT JOIN WC_LostPageRun P "
                           "ON P.pageNumber = L.pageNumber AND ifnull(W.walFrame, 0) <= 0) "
                           "WHERE obtainWay = 2 AND "
                           "pageNumber IS NOT NULL;",
                           -1, &groups, nullptr) == SQLITE_OK &&
        sqlite3_step(groups) == SQLITE_ROW)
        f.lostGroups = static_cast<size_t>(sqlite3_column_int64(groups, 0));
    sqlite3_finalize(groups);
    for (const JsonValue& c : rc.truth["conversations"].array()) {
        const std::string owner = c["usrName"].str();
        if (known.count(owner) == 0 && rc.namedId(owner) == 0) ++f.unknownOwnerTables;
        if (f.hasBounds && c["dropped"].boolean()) {
            ++f.droppedTables;
            if (!c["ownerNamedInFile"].boolean()) ++f.droppedOwnerNowhere;
        }
    }
    return f;
}

// "part of whole (percent)", the percent with one decimal, "-" of nothing.
std::string share(size_t part, size_t whole) {
    std::ostringstream out;
    out << part << " (";
    if (whole == 0) {
        out << "-";
    } else {
        out << std::fixed << std::setprecision(1) << 100.0 * static_cast<double>(part) / static_cast<double>(whole)
            << "%";
    }
    out << ")";
    return out.str();
}

TEST_F(RecoveredSmallFile, DeletedMessagesComeBackUnderTheirConversations) {
    const CarvingFigures f = computeFigures(*r);
    std::cout << "[figures] deleted " << f.deleted << " (likely overwritten " << f.overwritten
              << "), recovered " << f.recovered << " (text byte-identical " << f.exactText
              << "), stored twice " << f.storedTwice << "; with their MesLocalID " << f.withLocalId
              << " (another one " << f.wrongLocalId << ")"
              << "\n[figures] conversations of the recovered: right " << f.right << ", wrong " << f.wrong
              << ", none " << f.lost
              << "\n[figures] surviving conversations: recovered " << f.survivingRecovered
              << ", tied to the right one " << f.survivingRight << ", without conversation " << f.survivingLost
              << "\n[figures] dropped conversations: recovered " << f.droppedRecovered << ", tied to the right one "
              << f.droppedRight << ", without conversation " << f.droppedLost << "; owner's name known "
              << f.droppedNamed << ", owner found " << f.droppedNamedFound
              << "\n[figures] missed " << f.missed << " (likely overwritten "
              << f.missedOverwritten << "); carved rows " << f.carvedRows
              << ", not real messages " << f.falsePositives << "; rejected as not messages "
              << r->seeker->getRejectedChats() << "\n[figures] made-up contacts without a name " << f.namelessMadeUp
              << ", pages of messages without conversation " << f.lostPages
              << "\n[figures] unknown-friend conversations " << f.namelessMadeUp + f.lostGroups
              << " (runs of pages without conversation " << f.lostGroups << ", of more than one table "
              << f.mixedGroups << "); tables whose owner is unknown " << f.unknownOwnerTables << "\n";
    if (f.hasBounds) {
        // What the file still holds: texts whose bytes are all there, ties the structure still
        // proves; and what the scan made of them.
        std::cout << "[figures] bound: deleted with their text whole in the file " << f.whole
                  << ", recovered of them " << share(f.wholeRecovered, f.whole) << "; recovered without "
                  << f.notWholeRecovered << "\n[figures] tie bound: recovered with a provable conversation "
                  << f.provenRecovered << ": right " << share(f.provenRight, f.provenRecovered) << ", wrong "
                  << share(f.provenWrong, f.provenRecovered) << ", none "
                  << share(f.provenLost, f.provenRecovered)
                  << "\n[figures] unknown-friend conversations " << f.namelessMadeUp + f.lostGroups
                  << "; dropped tables " << f.droppedTables << ", owner named nowhere in the file "
                  << f.droppedOwnerNowhere << "\n";
        for (const auto& entry : f.dropCases) {
            const auto& c = entry.second;
            std::cout << "[figures] drop case " << entry.first << ": recovered " << c.recovered << " of "
                      << c.deleted << ", right " << c.right << ", wrong " << c.wrong << ", none " << c.lost
                      << "\n";
        }
        if (hasKey(r->truth, "dropCasesSkipped")) {
            for (const auto& entry : r->truth["dropCasesSkipped"].members)
                std::cout << "[figures] drop case " << entry.first << ": left out, " << entry.second.str() << "\n";
        }
    }
    for (const std::string& example : f.missedExamples)
        std::cout << "[figures] missed, not flagged overwritten: " << example << "\n";
    // WCR_RECALL_OUT=path lists the recovered deleted messages, to compare two builds.
    if (const char* out = std::getenv("WCR_RECALL_OUT")) {
        std::ofstream keys(out, std::ios::binary);
        for (const std::string& key : f.recoveredKeys) keys << key << "\n";
    }

    // Floors for this seed; the figures above say what is lost and why. Missed rows
    // whose bytes were not reused are short cells whose first serial type the
    // freeblock header overwrote.
    const size_t intact = f.deleted - f.overwritten;
    EXPECT_GE(f.recovered * 10, intact * 8);
    EXPECT_EQ(0u, f.storedTwice);
    EXPECT_EQ(f.recovered, f.exactText);
    if (f.hasBounds) {
        // Against what the file still holds: at least 97% of the texts still whole
        // come back; of those whose conversation the file proves, at least 99% are
        // tied to it and at most 0.1% to another.
        EXPECT_GE(f.wholeRecovered * 100, f.whole * 97);
        EXPECT_GE(f.provenRight * 100, f.provenRecovered * 99);
        EXPECT_LE(f.provenWrong * 1000, f.provenRecovered);
    }
    // With secure_delete on, nothing deleted is left to carve (and nothing is made up).
    const bool nothingLeft = hasKey(r->truth, "secureDelete") && r->truth["secureDelete"].boolean();
    if (nothingLeft) {
        // Only what older frames of the log still hold comes back.
        EXPECT_EQ(f.wholeRecovered, f.recovered);
        EXPECT_EQ(0u, f.falsePositives);
        if (f.recovered == 0) return;
    }
    // A carved message has its MesLocalID where its cell still says it, and only then.
    EXPECT_GT(f.withLocalId, 0u);
    EXPECT_EQ(0u, f.wrongLocalId);
    // At most 0.2% under a wrong conversation; of those tied to one, at least 95%
    // under the true one. The rest lie on freed pages of a dropped table that no
    // surviving structure, schema entry or sender names: those stay without one.
    EXPECT_LE(f.wrong * 1000, f.recovered * 2);
    EXPECT_GE(f.right * 100, (f.recovered - f.lost) * 95);
    EXPECT_LE(f.lost * 10, f.recovered);
    EXPECT_EQ(f.droppedNamed, f.droppedNamedFound);
    // Unknown-friend conversations: one per table whose owner is unknown, and one
    // per page whose table cannot be told; never one per page of a known table.
    EXPECT_LE(f.namelessMadeUp + f.lostGroups, f.unknownOwnerTables + f.lostPages);
    EXPECT_LE(f.lostGroups, f.lostPages);
    EXPECT_EQ(0u, f.mixedGroups);
    // Rows of other tables and chance matches are turned away and counted: at most
    // 0.1% of the carved rows stored are not messages.
    EXPECT_LE(f.falsePositives * 1000, f.carvedRows);
    EXPECT_GT(r->seeker->getRejectedChats(), 0u);
    talwen::common::ErrorInfo summaryError;
    EXPECT_EQ(static_cast<int64_t>(r->seeker->getRejectedChats()),
              r->seeker->getStore()->summary(&summaryError).rejectedChats);
}

TEST_F(RecoveredSmallFile, CarvedMessagesOnPagesOfASurvivingConversationAreTiedToIt) {
    // A page that is a leaf of a live conversation table (deduce type 2) names that
    // conversation only.
    for (const JsonValue& m : r->truth["messages"].array()) {
        if (!m["deleted"].boolean()) continue;
        const JsonValue& conversation = *r->conversations.at(m["table"].str());
        if (conversation["dropped"].boolean()) continue;
        const int64_t ownerId = r->namedId(conversation["usrName"].str());
        for (const StoredChat* c : r->stored(m, 2)) {
            EXPECT_NE(0, c->pageNumber);
            for (const StoredLink& link : linksOf(r->store.rooms, c->rcChatId)) {
                if (link.deduceType == 2) {
                    EXPECT_EQ(ownerId, link.rcFriendId) << m["table"].str();
                    EXPECT_DOUBLE_EQ(1.0, link.ratio);
                }
            }
        }
    }
}

TEST_F(RecoveredSmallFile, MadeUpContactsStandForOneTableOrOneUserName) {
    // A conversation whose owner has no contact row gets one made-up contact: carrying
    // the owner's user name when that name is known anywhere (type 7 by the table's
    // name, type 5 as the peer named by fromusername), else nameless (type 3); never
    // one per page. A page freed together with that table's pages takes the same
    // contact (type 9).
    std::map<int64_t, std::set<std::string>> tablesOfMadeUp;
    for (const JsonValue& m : r->truth["messages"].array()) {
        const JsonValue& conversation = *r->conversations.at(m["table"].str());
        for (const StoredChat* c : r->stored(m, 2)) {
            for (const StoredLink& link : linksOf(r->store.rooms, c->rcChatId)) {
                const auto& owner = r->store.friends.at(link.rcFriendId);
                if (owner.obtainWay != 101 || link.deduceType == 1) continue;
                if (owner.usrNameNull) {
                    // By the table's schema entry, or a run of its freed pages.
                    EXPECT_TRUE(link.deduceType == 3 || link.deduceType == 8 || link.deduceType == 9)
                        << link.deduceType;
                } else {
                    // By the table's name, or as the one peer named by fromusername.
                    EXPECT_TRUE(link.deduceType == 7 || link.deduceType == 5 || link.deduceType == 9)
                        << link.deduceType;
                    EXPECT_EQ(conversation["usrName"].str(), owner.usrName);
                }
                tablesOfMadeUp[link.rcFriendId].insert(m["table"].str());
            }
        }
    }
    std::set<std::string> seenTables;
    for (const auto& entry : tablesOfMadeUp) {
        EXPECT_EQ(1u, entry.second.size());
        EXPECT_TRUE(seenTables.insert(*entry.second.begin()).second);
        const auto& owner = r->store.friends.at(entry.first);
        EXPECT_EQ(0u, owner.nickName.rfind("未知联系人-", 0)) << owner.nickName;
        EXPECT_EQ(owner.nickName, owner.conRemark);
    }
    // One made-up contact per user name.
    std::set<std::string> madeUpNames;
    for (const auto& entry : r->store.friends) {
        if (entry.second.obtainWay == 101 && !entry.second.usrNameNull) {
            EXPECT_TRUE(madeUpNames.insert(entry.second.usrName).second) << entry.second.usrName;
        }
    }
}

TEST_F(RecoveredSmallFile, CarvedGroupMessagesAreTiedToTheirSenderByName) {
    size_t checked = 0;
    for (const JsonValue& m : r->truth["messages"].array()) {
        if (!m["deleted"].boolean() || m["taggedUserName"].isNull()) continue;
        for (const StoredChat* c : r->stored(m, 2)) {
            // A copy whose start was overwritten has lost its tag.
            if (c->message != m["message"].str()) continue;
            const auto& senders = linksOf(r->store.chatFriends, c->rcChatId);
            ++checked;
            ASSERT_EQ(1u, senders.size()) << m["taggedUserName"].str();
            const auto& sender = r->store.friends.at(senders[0].rcFriendId);
            EXPECT_EQ(m["taggedUserName"].str(), sender.usrName);
            EXPECT_EQ(sender.obtainWay == 101 ? 14 : 11, senders[0].deduceType);
        }
    }
    // With secure_delete on, no deleted group message may be left to check.
    if (!(hasKey(r->truth, "secureDelete") && r->truth["secureDelete"].boolean())) {
        EXPECT_GT(checked, 0u);
    }
}

// A second recovery of the same file on two threads gives the same store row for
// row, ids included: the carving threads hand their pages over in a fixed order.
TEST_F(RecoveredSmallFile, ASecondRunGivesTheSameStoreRowForRow) {
    WchatChatToDbSeeker again(r->dir->file("MM.sqlite"), "", nullptr);
    ErrorInfo error;
    again.run(2, WchatChatToDbSeeker::kSeekFriends | WchatChatToDbSeeker::kSeekChatTables, &error);
    ASSERT_TRUE(error.isSuccess()) << error.getMessage();
    for (const char* sql : {"SELECT * FROM WC_Friend ORDER BY rcFriendId", "SELECT * FROM WC_Chat ORDER BY rcChatId",
                            "SELECT * FROM WC_Chatroom ORDER BY rcChatId, rcFriendId",
                            "SELECT * FROM WC_ChatFriend ORDER BY rcChatId, rcFriendId"}) {
        EXPECT_TRUE(wcrtest::rowsAsText(r->seeker->getTargetDb(), sql) == wcrtest::rowsAsText(again.getTargetDb(), sql))
            << sql;
    }
}

TEST_F(RecoveredSmallFile, CountersAndViewsFollowTheLinks) {
    // Expected values computed from the stored rows themselves.
    std::map<int64_t, int64_t> chatNum, rcChatNum, lastChatTime;
    for (const auto& entry : r->store.rooms) {
        const StoredChat& c = r->store.chats.at(entry.first);
        for (const StoredLink& link : entry.second) {
            if (c.createTime <= kCreateTimeFloor) continue;
            ++chatNum[link.rcFriendId];
            if (c.obtainWay == 2) ++rcChatNum[link.rcFriendId];
        }
    }
    for (const auto& entry : r->store.chatFriends) {
        const StoredChat& c = r->store.chats.at(entry.first);
        for (const StoredLink& link : entry.second) {
            auto inserted = lastChatTime.emplace(link.rcFriendId, c.createTime);
            if (!inserted.second) inserted.first->second = std::max(inserted.first->second, c.createTime);
        }
    }
    for (const auto& entry : r->store.friends) {
        const auto& f = entry.second;
        SCOPED_TRACE(f.usrName + " " + f.nickName);
        EXPECT_EQ(chatNum.count(entry.first) == 0, f.chatNumNull);
        if (!f.chatNumNull) {
            EXPECT_EQ(chatNum[entry.first], f.chatNum);
        }
        EXPECT_EQ(rcChatNum.count(entry.first) == 0, f.rcChatNumNull);
        if (!f.rcChatNumNull) {
            EXPECT_EQ(rcChatNum[entry.first], f.rcChatNum);
        }
        EXPECT_EQ(lastChatTime.count(entry.first) == 0, f.lastChatTimeNull);
        if (!f.lastChatTimeNull) {
            EXPECT_EQ(lastChatTime[entry.first], f.lastChatTime);
        }
    }

    sqlite3* db = r->seeker->getTargetDb();
    size_t roomRows = 0;
    for (const auto& entry : r->store.rooms) roomRows += entry.second.size();
    auto inRoom = wcrtest::selectRows(db, "SELECT rcFriendId, rcChatId FROM WC_ChatInRoom");
    EXPECT_EQ(roomRows, inRoom.getRowCount());
    auto lost = wcrtest::selectRows(db, "SELECT rcChatId FROM WC_LostFriendChat");
    size_t expectedLost = 0;
    for (const auto& entry : r->store.chats) expectedLost += r->store.rooms.count(entry.first) ? 0 : 1;
    EXPECT_EQ(expectedLost, lost.getRowCount());
    for (uint32_t row = 0; row < lost.getRowCount(); ++row)
        EXPECT_EQ(0u, r->store.rooms.count(lost.getValue(row, 0u)->getIntegerValue()));
}

}  // namespace
