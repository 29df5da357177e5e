// Contacts of current app versions: the dbContactRemark decoder and the Friend table
// of WCDB_Contact.sqlite read by column name.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ErrorInfo.h"
#include "sqldb/SqliteAssistant.h"
#include "wchat/ContactRemark.h"
#include "wchat/WcdbContactDao.h"

using talwen::common::ErrorInfo;
using talwen::sqldb::SqliteAssistant;
using talwen::wchat::ContactRemark;
using talwen::wchat::WcdbContactDao;
using Outcome = ContactRemark::Outcome;

namespace {

std::string field(unsigned char tag, const std::string& value) {
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(value.size()) + value;
}

// A contact with remark, as a user read it byte by byte: nickname, empty alias,
// remark, its pinyin and initials, nickname initials, an empty field, label ids.
const std::string kFull = field(0x0A, "张伟") + field(0x12, "") + field(0x1A, "王总") +
                          field(0x22, "wangzong") + field(0x2A, "WZ") + field(0x32, "ZW") + field(0x3A, "") +
                          field(0x42, "3,17");

struct RemarkCase {
    const char* name;
    std::string bytes;
    Outcome outcome;
    // Expected texts; nullptr: the field is absent.
    const char* nickName;
    const char* alias;
    const char* remark;
};

class RemarkDecode : public ::testing::TestWithParam<RemarkCase> {};

TEST_P(RemarkDecode, keepsTheWholeFieldsBeforeAnyDamage) {
    const RemarkCase& c = GetParam();
    const ContactRemark r =
        ContactRemark::decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(c.outcome, r.outcome);
    auto expect = [](const ContactRemark::Text& text, const char* value, const char* what) {
        EXPECT_EQ(value != nullptr, text.present) << what;
        if (value) {
            EXPECT_EQ(value, text.value) << what;
        }
    };
    expect(r.nickName, c.nickName, "nickName");
    expect(r.alias, c.alias, "alias");
    expect(r.remark, c.remark, "remark");
}

const std::string kLongNick(200, 'n');  // a two-byte length varint

INSTANTIATE_TEST_SUITE_P(
    Blobs, RemarkDecode,
    ::testing::Values(
        RemarkCase{"full", kFull, Outcome::Whole, "张伟", "", "王总"},
        RemarkCase{"nicknameOnly", field(0x0A, "Lily"), Outcome::Whole, "Lily", nullptr, nullptr},
        RemarkCase{"empty", "", Outcome::Whole, nullptr, nullptr, nullptr},
        RemarkCase{"twoByteLength", std::string("\x0A\xC8\x01", 3) + kLongNick, Outcome::Whole, kLongNick.c_str(),
                   nullptr, nullptr},
        // Cut in the remark's value: nickname and alias stay, the remark is not given in part.
        RemarkCase{"cutInValue", kFull.substr(0, field(0x0A, "张伟").size() + 2 + 4), Outcome::Cut, "张伟", "",
                   nullptr},
        RemarkCase{"cutAfterTag", field(0x0A, "a") + "\x1A", Outcome::Cut, "a", nullptr, nullptr},
        RemarkCase{"cutInLengthVarint", field(0x0A, "a") + "\x1A\x80", Outcome::Cut, "a", nullptr, nullptr},
        RemarkCase{"lengthPastEnd", field(0x0A, "a") + std::string("\x1A\x7F", 2) + "xyz", Outcome::Cut, "a",
                   nullptr, nullptr},
        RemarkCase{"hugeLength", field(0x0A, "a") + std::string("\x1A\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10),
                   Outcome::Cut, "a", nullptr, nullptr},
        // Unknown numbers, varint, 32- and 64-bit fields are stepped over.
        RemarkCase{"unknownFieldsSkipped",
                   field(0x4A, "?") + std::string("\x50\x96\x01", 3) + std::string("\x5D\x01\x02\x03\x04", 5) +
                       std::string("\x61", 1) + std::string(8, '\x07') + field(0x0A, "b") + field(0x1A, "r"),
                   Outcome::Whole, "b", nullptr, "r"},
        RemarkCase{"twoByteTag", std::string("\x82\x01\x01z", 4) + field(0x0A, "c"), Outcome::Whole, "c", nullptr,
                   nullptr},
        RemarkCase{"fixed64Cut", field(0x0A, "d") + std::string("\x61\x01\x02", 3), Outcome::Cut, "d", nullptr,
                   nullptr},
        RemarkCase{"groupStops", field(0x0A, "e") + std::string("\x0B", 1) + field(0x1A, "r"),
                   Outcome::UnknownWireType, "e", nullptr, nullptr},
        RemarkCase{"wireType7Stops", field(0x0A, "e") + std::string("\x0F", 1) + field(0x1A, "r"),
                   Outcome::UnknownWireType, "e", nullptr, nullptr},
        RemarkCase{"overlongVarint", field(0x0A, "f") + "\x08" + std::string(10, '\x80') + "\x01", Outcome::BadVarint,
                   "f", nullptr, nullptr},
        RemarkCase{"varintBeyond64Bits", field(0x0A, "f") + "\x08" + std::string(9, '\xFF') + "\x02",
                   Outcome::BadVarint, "f", nullptr, nullptr},
        RemarkCase{"repeatedKeepsLast", field(0x0A, "old") + field(0x0A, "new"), Outcome::Whole, "new", nullptr,
                   nullptr}),
    [](const ::testing::TestParamInfo<RemarkCase>& info) { return std::string(info.param.name); });

TEST(RemarkDecodeCut, everyPrefixIsReadSafelyAndKeepsTheFieldsItHoldsWhole) {
    // Each cut keeps exactly the fields that end at or before it.
    std::vector<size_t> ends;
    size_t at = 0;
    for (size_t i = 0; i < 8; ++i) {
        at += 2 + static_cast<unsigned char>(kFull[at + 1]);
        ends.push_back(at);
    }
    ASSERT_EQ(kFull.size(), ends.back());
    for (size_t cut = 0; cut <= kFull.size(); ++cut) {
        // A buffer of its own, so that a read past the cut is a sanitizer error.
        std::vector<uint8_t> bytes(kFull.begin(), kFull.begin() + static_cast<std::ptrdiff_t>(cut));
        const ContactRemark r = ContactRemark::decode(bytes.data(), bytes.size());
        const bool whole = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(whole ? Outcome::Whole : Outcome::Cut, r.outcome) << cut;
        EXPECT_EQ(cut >= ends[0], r.nickName.present) << cut;
        EXPECT_EQ(cut >= ends[2], r.remark.present) << cut;
        EXPECT_EQ(cut >= ends[7], r.labelIds.present) << cut;
    }
    const ContactRemark all = ContactRemark::decode(reinterpret_cast<const uint8_t*>(kFull.data()), kFull.size());
    EXPECT_EQ("wangzong", all.remarkPinyin.value);
    EXPECT_EQ("WZ", all.remarkInitials.value);
    EXPECT_EQ("ZW", all.nickNameInitials.value);
    EXPECT_EQ("3,17", all.labelIds.value);
}

// A private database with a Friend table of the given shape.
class WcdbFriends : public ::testing::Test {
protected:
    void SetUp() override { db = SqliteAssistant::openDatabase("", &error); }
    void TearDown() override { SqliteAssistant::closeDatabase(db); }
    void exec(const std::string& sql) {
        SqliteAssistant::executeSql(db, sql, &error);
        ASSERT_TRUE(error.isSuccess()) << sql << ": " << error.getMessage();
    }
    void insertRemark(const std::string& sql, const std::string& blob) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr));
        sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement));
        sqlite3_finalize(statement);
    }
    sqlite3* db = nullptr;
    ErrorInfo error;
};

TEST_F(WcdbFriends, readsByColumnNameWhateverTheOrderAndExtraColumns) {
    exec("CREATE TABLE Friend(dbContactHeadImage BLOB, dbContactRemark BLOB, extFlag INTEGER, TYPE INTEGER, "
         "USERNAME TEXT PRIMARY KEY, dbContactChatRoom BLOB)");
    insertRemark("INSERT INTO Friend(userName, type, dbContactRemark) VALUES ('wxid_a', 3, ?)", kFull);
    insertRemark("INSERT INTO Friend(userName, type, dbContactRemark) VALUES ('wxid_b', 1, ?)", field(0x0A, "Bo"));
    // Cut in the remark: the nickname before the cut stays.
    insertRemark("INSERT INTO Friend(userName, type, dbContactRemark) VALUES ('wxid_c', 3, ?)",
                 kFull.substr(0, 9));
    exec("INSERT INTO Friend(userName, type, dbContactRemark) VALUES ('wxid_d', 'x', NULL)");
    exec("INSERT INTO Friend(userName, type) VALUES (NULL, 3)");  // nothing ties it to anyone

    const auto friends = WcdbContactDao::selectFriends(db, &error);
    ASSERT_TRUE(error.isSuccess()) << error.getMessage();
    ASSERT_EQ(4u, friends.size());
    EXPECT_EQ("wxid_a", friends[0]->getUsrName());
    EXPECT_EQ(3, friends[0]->getType());
    EXPECT_EQ("张伟", friends[0]->getNickName());
    EXPECT_EQ("王总", friends[0]->getConRemark());
    EXPECT_EQ("Bo", friends[1]->getNickName());
    EXPECT_FALSE(friends[1]->isSet(talwen::wchat::WchatFriend::kConRemarkFlag));
    EXPECT_EQ("张伟", friends[2]->getNickName());
    EXPECT_FALSE(friends[2]->isSet(talwen::wchat::WchatFriend::kConRemarkFlag));
    EXPECT_EQ("wxid_d", friends[3]->getUsrName());
    EXPECT_FALSE(friends[3]->isSet(talwen::wchat::WchatFriend::kTypeFlag));
    EXPECT_FALSE(friends[3]->isSet(talwen::wchat::WchatFriend::kNickNameFlag));
}

TEST_F(WcdbFriends, missingTableOrColumnIsAnErrorAndAnEmptyList) {
    EXPECT_TRUE(WcdbContactDao::selectFriends(db, &error).empty());
    EXPECT_EQ(WcdbContactDao::kNoFriendTable, error.getCode());
    EXPECT_NE(std::string::npos, error.getMessage().find("Friend"));

    exec("CREATE TABLE Friend(name TEXT, type INTEGER)");
    exec("INSERT INTO Friend VALUES ('wxid_a', 3)");
    EXPECT_TRUE(WcdbContactDao::selectFriends(db, &error).empty());
    EXPECT_EQ(WcdbContactDao::kNoUserNameColumn, error.getCode());
}

// The contact file's author may have made Friend a view (here one that never
// ends): it is not run, whatever connection the file was opened with.
TEST_F(WcdbFriends, aFriendThatIsAViewIsNotRun) {
    exec("CREATE TABLE F0(userName TEXT, type INTEGER)");
    exec("INSERT INTO F0 VALUES ('wxid_a', 3)");
    exec("CREATE VIEW Friend AS SELECT * FROM F0 WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
         "FROM c) SELECT count(*) FROM c) > 0");
    EXPECT_TRUE(WcdbContactDao::selectFriends(db, &error).empty());
    EXPECT_EQ(WcdbContactDao::kNoFriendTable, error.getCode());
    EXPECT_EQ("Table 'Friend' of the contact database not read: Friend is a view, not a table!", error.getMessage());
}

TEST_F(WcdbFriends, tableWithOnlyUserNameStillGivesTheContacts) {
    exec("CREATE TABLE friend(userName TEXT)");
    exec("INSERT INTO friend VALUES ('wxid_a')");
    const auto friends = WcdbContactDao::selectFriends(db, &error);
    ASSERT_TRUE(error.isSuccess()) << error.getMessage();
    ASSERT_EQ(1u, friends.size());
    EXPECT_EQ("wxid_a", friends[0]->getUsrName());
}

}  // namespace
