// Accounts as current app versions keep them: message and contact databases beside
// MM.sqlite, the owner named by LoginInfo2.dat or found among the contacts.

#include "BackupTestSupport.h"

#include "backup/BackupManager.h"
#include "backup/LoginInfo.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talwen::backup {
namespace {

using Kind = BackupManager::DatabaseKind;

std::string varint(std::uint64_t n)
{
    std::string out;
    while (n >= 0x80) {
        out += char((n & 0x7F) | 0x80);
        n >>= 7;
    }
    return out + char(n);
}

std::string bytesField(unsigned number, const std::string& value)
{
    return varint(number << 3 | 2) + varint(value.size()) + value;
}

std::string record(const std::string& userName, const std::string& displayName)
{
    return bytesField(1, bytesField(1, userName) + bytesField(2, displayName) + varint(4 << 3) + varint(123456));
}

struct LoginCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> userNames;
};

class LoginInfoParse : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginInfoParse, takesTheWholeRecordsOnly)
{
    const LoginCase& c = GetParam();
    // A buffer of its own: a read past the end is a sanitizer error.
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    const auto accounts = LoginInfo::parse(bytes.data(), bytes.size());
    std::vector<std::string> names;
    for (const auto& a : accounts)
        names.push_back(a.userName);
    EXPECT_EQ(c.userNames, names);
}

const std::string kOne = record("wxid_sy0cmya4dit021", "小明") + varint(2 << 3) + varint(1700000000);

INSTANTIATE_TEST_SUITE_P(
    Files, LoginInfoParse,
    ::testing::Values(
        LoginCase{"one", kOne, {"wxid_sy0cmya4dit021"}},
        LoginCase{"two", kOne + record("wxid_b", "B") + bytesField(3, std::string(16, '\x07')),
                  {"wxid_sy0cmya4dit021", "wxid_b"}},
        LoginCase{"lengthFirst", varint(kOne.size()) + kOne, {"wxid_sy0cmya4dit021"}},
        LoginCase{"empty", "", {}},
        LoginCase{"secondCut", kOne + record("wxid_b", "B").substr(0, 7), {"wxid_sy0cmya4dit021"}},
        LoginCase{"truncatedVarint", std::string("\x0A\xFF\xFF", 3), {}},
        LoginCase{"overlongVarint", kOne + "\x10" + std::string(11, '\xFF') + "\x01", {"wxid_sy0cmya4dit021"}},
        LoginCase{"lengthPastEnd", std::string("\x0A\xFF\xFF\xFF\xFF\x0F", 6) + "wxid", {}},
        LoginCase{"innerLengthPastEnd", bytesField(1, std::string("\x0A\x7F", 2) + "wxid_a"), {}},
        LoginCase{"nestedGarbage", bytesField(1, bytesField(1, bytesField(1, bytesField(1, "x")))) + kOne,
                  {"wxid_sy0cmya4dit021"}},
        LoginCase{"groupStops", std::string("\x0B", 1) + kOne, {}},
        LoginCase{"notPrintable", record(std::string("wx\0id", 5), "n") + record("wxid ", "n") + record("微信", "n"),
                  {}},
        LoginCase{"fixedFieldsSkipped",
                  std::string("\x11", 1) + std::string(8, '\x01') + std::string("\x1D\x01\x02\x03\x04", 5) + kOne,
                  {"wxid_sy0cmya4dit021"}}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST(LoginInfoCut, everyPrefixIsReadSafely)
{
    const std::string both = kOne + record("wxid_b", "B");
    for (std::size_t cut = 0; cut <= both.size(); ++cut) {
        const std::vector<std::uint8_t> bytes(both.begin(), both.begin() + std::ptrdiff_t(cut));
        const auto accounts = LoginInfo::parse(bytes.data(), bytes.size());
        const std::size_t expected = cut >= both.size() ? 2 : cut >= record("wxid_sy0cmya4dit021", "小明").size() ? 1 : 0;
        ASSERT_EQ(expected, accounts.size()) << cut;
        if (expected > 0) {
            EXPECT_EQ("小明", accounts[0].displayName);
        }
    }
}

struct KindCase {
    const char* path;
    std::optional<Kind> kind;
};

TEST(DatabaseKind, onlyTheAccountsOwnDatabaseNames)
{
    const std::string dir = "Documents/23ec891d12eb1891c3466999aec35e8f";
    const std::vector<KindCase> cases = {
        {"/DB/MM.sqlite", Kind::Mm},
        {"/DB/message_1.sqlite", Kind::Message},
        {"/DB/message_12.sqlite", Kind::Message},
        {"/DB/WCDB_Contact.sqlite", Kind::Contact},
        {"/DB/message_1.sqlite-wal", std::nullopt},
        {"/DB/message_.sqlite", std::nullopt},
        {"/DB/message_x.sqlite", std::nullopt},
        {"/DB/message_1234567.sqlite", std::nullopt},
        {"/DB/fts_message.db", std::nullopt},
        {"/DB/sub/MM.sqlite", std::nullopt},
        {"/MM.sqlite", std::nullopt},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(c.kind, BackupManager::databaseKind(dir + c.path)) << c.path;
    EXPECT_EQ(std::nullopt, BackupManager::databaseKind("Documents/23EC891D12EB1891C3466999AEC35E8F/DB/MM.sqlite"));
    EXPECT_EQ(std::nullopt, BackupManager::databaseKind("Documents/23ec891d12eb1891c3466999aec35e8/DB/MM.sqlite"));
    EXPECT_EQ(std::nullopt, BackupManager::databaseKind("Library/23ec891d12eb1891c3466999aec35e8f/DB/MM.sqlite"));
}

struct BackupCase {
    const char* layout;
    bool withLoginInfo;
};

class CurrentLayoutBackup : public ::testing::TestWithParam<BackupCase> {};

TEST_P(CurrentLayoutBackup, listsEveryDatabaseAndFindsTheOwnerWithoutSettings)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString dir = temp.path() + "/backup";
    const QJsonObject summary =
        test::generateBackup(dir, {"--layout", GetParam().layout, "--accounts", "2", "--seed", "4", "--app-layout",
                                   "current", "--wal"});
    ASSERT_FALSE(summary.isEmpty());
    if (!GetParam().withLoginInfo) {
        const std::string id = test::mbdbFileName(BackupManager::kMessengerDomain, BackupManager::kLoginInfoPath);
        const QString stored = QString::fromStdString(std::string(GetParam().layout) == "db"
                                                          ? id.substr(0, 2) + "/" + id
                                                          : id);
        ASSERT_TRUE(QFile::remove(dir + "/" + stored));
    }
    const test::DirectorySnapshot before = test::snapshot(dir);

    BackupManager manager;
    const std::string path = dir.toStdString();
    ASSERT_TRUE(manager.loadManifest(path));
    manager.locateMessengerFiles(path);
    EXPECT_EQ(BackupManager::LocateOutcome::Found, manager.locateOutcome());
    manager.readAccountSettings();

    const QJsonArray accounts = summary["accounts"].toArray();
    ASSERT_EQ(2u, manager.accountDatabases().size());
    for (const QJsonValue& value : accounts) {
        const QJsonObject account = value.toObject();
        const std::string accountDir = account["accountDir"].toString().toStdString();
        const auto found = manager.accountDatabases().find(accountDir);
        ASSERT_NE(found, manager.accountDatabases().end());
        std::vector<std::string> names;
        std::vector<Kind> kinds;
        for (const auto& database : found->second) {
            names.push_back(database.devicePath.substr(database.devicePath.rfind('/') + 1));
            kinds.push_back(database.kind);
            EXPECT_TRUE(QFile::exists(dir + "/" + QString::fromStdString(database.fileName)));
        }
        EXPECT_EQ((std::vector<std::string>{"MM.sqlite", "message_1.sqlite", "message_2.sqlite", "WCDB_Contact.sqlite"}),
                  names);
        EXPECT_EQ((std::vector<Kind>{Kind::Mm, Kind::Message, Kind::Message, Kind::Contact}), kinds);

        const QJsonObject settings = account["settings"].toObject();
        const std::string source = GetParam().withLoginInfo ? "LoginInfo2.dat" : "DB/WCDB_Contact.sqlite";
        const auto owner = manager.accountSettings().find("Documents/" + accountDir + "/" + source);
        ASSERT_NE(owner, manager.accountSettings().end()) << source;
        EXPECT_EQ(settings["userName"].toString().toStdString(), owner->second.userName);
        EXPECT_EQ(settings["nickName"].toString().toStdString(), owner->second.nickName);
        EXPECT_TRUE(owner->second.headImgUrl.empty());
    }
    EXPECT_TRUE(before == test::snapshot(dir)) << "the backup was written to";
}

INSTANTIATE_TEST_SUITE_P(Layouts, CurrentLayoutBackup,
                         ::testing::Values(BackupCase{"mbdb", true}, BackupCase{"db", true},
                                           BackupCase{"mbdb", false}, BackupCase{"db", false}),
                         [](const ::testing::TestParamInfo<BackupCase>& info) {
                             return std::string(info.param.layout) + (info.param.withLoginInfo ? "_login" : "_contacts");
                         });

} // namespace
} // namespace talwen::backup
