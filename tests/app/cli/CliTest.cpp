// The command-line tool end to end: argument errors, every bad-input path, and a
// full scan and export of generated backups in both layouts.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "app/support/MessengerSchema.h"
#include "app/cli/CliCommands.h"
#include "app/cli/CliOptions.h"
#include "app/cli/TerminalProgress.h"

using namespace talwen::app::cli;

namespace {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int code = runCommandLine(arguments, out, err, false);
    return {code, out.str(), err.str()};
}

std::string quoted(const QString& text) { return "'" + text.toStdString() + "'"; }

// Writes a synthetic backup with tools/gen_backup.py; false when the tool fails.
bool generateBackup(const QString& dir, const std::string& options) {
    const std::string command = "python3 " + quoted(WCR_TOOLS_DIR "/gen_backup.py") + " --out " + quoted(dir) +
                                " " + options + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void writeSqlite(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.toUtf8().constData(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// Content hash of every file below a directory, to prove nothing was written there.
std::map<QString, QByteArray> fingerprint(const QString& dir) {
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            files[path] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
        }
    }
    return files;
}

QStringList htmlPages(const QString& exportRoot) {
    return QDir(exportRoot + "/微信聊天记录恢复").entryList({"*.html"}, QDir::Files, QDir::Name);
}

}  // namespace

TEST(CliOptions, ArgumentErrorsExitWithUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"scan"},
        {"scan", "dir", "--db", "x.sqlite"},
        {"scan", "--db", "x.sqlite", "--account", "a"},
        {"scan", "--db", "x.sqlite", "--threads", "0"},
        {"scan", "--db", "x.sqlite", "--threads", "two"},
        {"scan", "--db"},
        {"export", "store.db"},
        {"accounts"},
        {"backups", "extra"},
        {"scan", "--db", "x", "--bogus"},
        {"backups", "--utc"},
        {"accounts", "dir", "--utc"},
        {"scan", "dir", "--password", "secret"},
        {"scan", "dir", "--password=secret"},
        {"scan", "dir", "--password-file", "a", "--password-env", "B"},
        {"scan", "--db", "x.sqlite", "--password-file", "a"},
        {"backups", "--password-env", "B"},
    };
    for (const auto& arguments : cases) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(kExitUsage, outcome.code) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_NE(std::string::npos, outcome.err.find("usage:"));
        EXPECT_EQ(std::string::npos, outcome.err.find("secret"));  // a password given anyway is not echoed
    }
    EXPECT_EQ(kExitOk, run({"--help"}).code);
    const CliOptions options = parseCommandLine({"scan", "b", "--account", "wxid_a", "--threads", "3"});
    EXPECT_TRUE(options.error.empty());
    EXPECT_EQ("b", options.backupDir);
    EXPECT_EQ("wxid_a", options.account);
    EXPECT_EQ(3u, options.threads);
    EXPECT_FALSE(options.utc);
    EXPECT_TRUE(parseCommandLine({"scan", "--db", "x", "--utc"}).utc);
    EXPECT_TRUE(parseCommandLine({"export", "s", "--export", "d", "--utc"}).utc);
}

TEST(TerminalProgress, BarFitsTheTerminalMeasuredInColumns) {
    EXPECT_EQ(2, TerminalProgress::displayWidth("好"));
    EXPECT_EQ(14, TerminalProgress::displayWidth("(1/3) 正在扫描"));  // 6 + 4 wide characters
    EXPECT_EQ(1, TerminalProgress::displayWidth("e\xCC\x81"));     // e + combining acute
    const std::string full =
        "(1/3) 正在扫描好友... [###############---------------]  50%  预计剩余时间：00:00:03  已使用时间：00:00:04";
    struct Case {
        int columns;
        std::string line;
    } const cases[] = {
        {0, full},
        {200, full},
        {105, "(1/3) 正在扫描好友... [###############---------------]  50%  预计剩余时间：00:00:03  已使用时间：00:00:04"},
        {104, "(1/3) 正在扫描好友... [##############---------------]  50%  预计剩余时间：00:00:03  已使用时间：00:00:04"},
        {79, "(1/3) 正在扫描好友... [##############--------------]  50%  已使用时间：00:00:04"},
        {60, "(1/3) 正在扫描好友... [###############---------------]  50%"},
        {40, "(1/3) 正在扫描好友... [#####------]  50%"},
        {20, "(1/3) 正在扫描好友.."},
    };
    for (const Case& c : cases) {
        const std::string line = TerminalProgress::barLine("(1/3)", "正在扫描好友...", 50, "1970-01-01 00:00:03",
                                                           "1970-01-01 00:00:04", c.columns);
        EXPECT_EQ(c.line, line) << c.columns;
        if (c.columns > 0) {
            EXPECT_LE(TerminalProgress::displayWidth(line), c.columns);
        }
    }
}

TEST(TerminalProgress, EachStageEndsOnOneLineOfItsOwn) {
    // On a terminal: redraws in place with the rest of the line cleared, one final
    // line per stage, nothing after it.
    std::ostringstream screen;
    TerminalProgress bar(screen, true, 200);
    bar.update("(2/3)", "x", 40, "", "1970-01-01 00:00:01");
    bar.update("(2/3)", "x", 100, "1970-01-01 00:00:00", "1970-01-01 00:00:02");
    bar.complete("(2/3)", "x", "1970-01-01 00:00:02");
    bar.complete("(2/3)", "x", "1970-01-01 00:00:02");
    bar.update("(2/3)", "x", 95, "", "");  // a late watcher report after the end
    const std::string done = "(2/3) x [##############################] 100%  已使用时间：00:00:02";
    EXPECT_EQ("\r(2/3) x [############------------------]  40%  已使用时间：00:00:01\x1b[K"
              "\r(2/3) x [##############################] 100%  预计剩余时间：00:00:00  已使用时间：00:00:02\x1b[K"
              "\r" + done + "\x1b[K\n",
              screen.str());

    // Plain lines: at most one per second per stage, the final one always.
    int64_t now = 0;
    std::ostringstream plain;
    TerminalProgress lines(plain, false, 0, [&now] { return now; });
    for (int percent : {3, 9, 10, 14, 55}) {
        lines.update("", "y", percent, "", "");
        now += 400;
    }
    lines.update("", "z", 7, "", "");
    lines.complete("", "y", "1970-01-01 00:00:02");
    lines.update("", "y", 95, "", "");
    EXPECT_EQ("y 3%\ny 14%\nz 7%\ny 100% 已使用时间：00:00:02\n", plain.str());
    EXPECT_EQ(std::string::npos, plain.str().find('\x1b'));

    // The next file of an account: its stages are shown again.
    lines.startOver();
    lines.update("", "y", 20, "", "");
    lines.complete("", "y", "1970-01-01 00:00:01");
    EXPECT_EQ("y 3%\ny 14%\nz 7%\ny 100% 已使用时间：00:00:02\ny 20%\ny 100% 已使用时间：00:00:01\n", plain.str());
}

TEST(Cli, BadInputFailsWithOneLineMessage) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    writeFile(root + "/notes.txt", "this is not a database\n");
    writeFile(root + "/existing.db", "x");
    QDir().mkpath(root + "/plain_dir");
    writeSqlite(root + "/other.sqlite", "CREATE TABLE t(a);");
    ASSERT_TRUE(QFile::link(root + "/nowhere/store.db", root + "/dangling.db"));

    // A backup with a manifest that lists no messenger file.
    const QString noMessenger = root + "/no_messenger";
    QDir().mkpath(noMessenger);
    writeFile(noMessenger + "/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Device Name</key><string>x</string>"
              "</dict></plist>");
    writeSqlite(noMessenger + "/Manifest.db",
                "CREATE TABLE Files(fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                "INSERT INTO Files VALUES('0123456789012345678901234567890123456789','HomeDomain','a.txt',1,NULL);");
    const QString encrypted = root + "/encrypted";
    ASSERT_TRUE(generateBackup(encrypted, "--layout db --encrypted --kdf-iterations 1000 --placeholder-db"));
    const QString twoAccounts = root + "/two_accounts";
    ASSERT_TRUE(generateBackup(twoAccounts, "--layout mbdb --accounts 2 --placeholder-db"));

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string r = root.toStdString();
    const std::vector<Case> cases = {
        {{"scan", "--db", r + "/missing.sqlite"}, "file not found"},
        {{"scan", "--db", r + "/notes.txt"}, "not an SQLite database"},
        {{"scan", "--db", r + "/plain_dir"}, "not a file"},
        {{"scan", r + "/missing_backup"}, "backup directory not found"},
        {{"scan", r + "/plain_dir"}, "not an iTunes backup"},
        {{"accounts", r + "/notes.txt"}, "not a backup directory"},
        {{"scan", r + "/no_messenger"}, "no messenger data"},
        {{"scan", r + "/encrypted"}, "encrypted"},
        {{"accounts", r + "/encrypted"}, "encrypted"},
        {{"scan", r + "/two_accounts"}, "choose one with --account"},
        {{"scan", r + "/two_accounts", "--account", "nobody"}, "no messenger account named nobody"},
        {{"scan", "--db", r + "/other.sqlite", "--store", r + "/existing.db"}, "output file exists"},
        // Output paths are checked before the scan, a link pointing nowhere included.
        {{"scan", "--db", r + "/other.sqlite", "--store", r + "/dangling.db"}, "output file is a symbolic link"},
        {{"scan", "--db", r + "/other.sqlite", "--store", r + "/missing_dir/s.db"}, "directory of the output file does not exist"},
        {{"scan", "--db", r + "/other.sqlite", "--export", r + "/notes.txt"}, "export directory is not a directory"},
        {{"scan", "--db", r + "/other.sqlite", "--export", r + "/notes.txt/sub"}, "export directory cannot be created"},
        {{"export", r + "/other.sqlite", "--export", r + "/out"}, "not a recovery store"},
        {{"export", r + "/missing.db", "--export", r + "/out"}, "file not found"},
        {{"backups", "--root", r + "/missing_root"}, "backup root not found"},
    };
    const auto before = fingerprint(root);
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(kExitFailure, outcome.code) << c.message;
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    }
    EXPECT_EQ(before, fingerprint(root));  // nothing written anywhere, backups included
}

// A readable database without one table of the messenger is refused; one whose
// schema cannot be read is carved (see the damaged cases).
TEST(Cli, ScanWithoutMessengerTablesFailsCleanly) {
    QTemporaryDir temp;
    const QString db = temp.path() + "/empty.sqlite";
    writeSqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    const Outcome outcome = run({"scan", "--db", db.toStdString()});
    EXPECT_EQ(kExitFailure, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("recovery failed")) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find("No messenger table")) << outcome.err;
}

// One unexpected item is skipped: the summary, the JSON, the kept store and the
// exit status say the result is partial and why; the rest is recovered.
TEST(Cli, ADamagedDatabaseGivesAPartialResult) {
    QTemporaryDir temp;
    const QString db = temp.path() + "/MM.sqlite";
    writeSqlite(db, (std::string(wcrtest::kFriendTablesSql) +
                "INSERT INTO Friend (UsrName, NickName) VALUES ('alice', 'Alice');"
                "CREATE TABLE Chat_abc(TableVer integer default 1, MesLocalID integer primary key autoincrement, "
                "MesSvrID integer default 0, CreateTime integer default 0, Message text, Status integer default 0, "
                "ImgStatus integer default 2, Type integer, Des integer);"
                "INSERT INTO Chat_abc (Message) VALUES ('x');")
                    .c_str());
    const Outcome human = run({"scan", "--db", db.toStdString(), "--store", (temp.path() + "/kept.db").toStdString()});
    EXPECT_EQ(kExitPartial, human.code) << human.err;
    EXPECT_NE(std::string::npos, human.out.find("contacts: 1 live")) << human.out;
    EXPECT_NE(std::string::npos, human.out.find("result: partial")) << human.out;
    EXPECT_NE(std::string::npos, human.out.find("  Chat_abc: chatTableName[Chat_abc] invalid!")) << human.out;
    EXPECT_NE(std::string::npos, human.out.find("recovery store kept in")) << human.out;

    const Outcome json = run({"scan", "--db", db.toStdString(), "--json", "--quiet"});
    EXPECT_EQ(kExitPartial, json.code) << json.err;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_TRUE(root["partial"].toBool()) << json.out;
    ASSERT_EQ(1, root["partialReasons"].toArray().size()) << json.out;
    EXPECT_EQ("Chat_abc: chatTableName[Chat_abc] invalid!", root["partialReasons"].toArray()[0].toString().toStdString());

    // The kept store says so too, and a later export reports it.
    const Outcome exported = run({"export", (temp.path() + "/kept.db").toStdString(), "--export",
                                  (temp.path() + "/out").toStdString(), "--json", "--quiet"});
    const QJsonObject again = QJsonDocument::fromJson(QByteArray::fromStdString(exported.out)).object();
    EXPECT_TRUE(again["partial"].toBool()) << exported.out << exported.err;
    EXPECT_EQ(kExitPartial, exported.code) << exported.err;
    const Outcome exportedAgain = run({"export", (temp.path() + "/kept.db").toStdString(), "--export",
                                       (temp.path() + "/out2").toStdString()});
    EXPECT_EQ(kExitPartial, exportedAgain.code) << exportedAgain.err;
    EXPECT_NE(std::string::npos, exportedAgain.out.find("result: partial")) << exportedAgain.out;
}

namespace {

// The summary's line that starts with `label`, without its line end.
std::string lineOf(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

uint32_t be32(const QByteArray& bytes, int at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
}

}  // namespace

// One damaged header field, or an encrypted backup whose database is cut off or
// changed near its end, is no failure: the scan gives what the file holds, live
// messages as live, says why the result is partial and exits with 3.
TEST(Cli, DamagedHeadersAndEncryptedDatabasesGiveAPartialResult) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    ASSERT_EQ(0, std::system(("python3 " + quoted(WCR_TOOLS_DIR "/gen_messenger_db.py") + " --out " +
                              quoted(root + "/db") + " --profile tiny --seed 1 > /dev/null")
                                 .c_str()));
    QFile source(root + "/db/MM.sqlite");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray intact = source.readAll();
    const int pageSize = (uint8_t(intact[16]) << 8) | uint8_t(intact[17]);
    ASSERT_NE(0u, be32(intact, 32)) << "the database has a freelist";
    QByteArray count = intact, reserved = intact, loop = intact;
    count[36] = 0, count[37] = 0, count[38] = char(5000 >> 8), count[39] = char(5000 & 0xFF);
    reserved[20] = char(255);
    // The first trunk names itself as the next one.
    const uint32_t trunk = be32(intact, 32);
    loop.replace(int(trunk - 1) * pageSize, 4, intact.mid(32, 4));
    writeFile(root + "/count.sqlite", count);
    writeFile(root + "/reserved.sqlite", reserved);
    writeFile(root + "/loop.sqlite", loop);

    // Pages of 8 KiB keep the schema on page 1, in the first half of the file.
    const QString plain = root + "/plain", encrypted = root + "/encrypted";
    ASSERT_TRUE(generateBackup(plain, "--layout db --profile tiny --seed 4 --page-size 8192"));
    ASSERT_TRUE(generateBackup(encrypted, "--layout db --profile tiny --seed 4 --page-size 8192 --encrypted "
                                          "--password pw --kdf-iterations 1000"));
    writeFile(root + "/pw", "pw\n");
    // The messenger's database: the largest one besides the manifest.
    QString database;
    qint64 largest = 0;
    for (QDirIterator it(plain, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        if (file.fileName().endsWith("Manifest.db") || file.size() <= largest || !file.open(QIODevice::ReadOnly)) continue;
        if (file.read(16) != QByteArray("SQLite format 3", 16)) continue;
        database = QDir(plain).relativeFilePath(file.fileName());
        largest = file.size();
    }
    ASSERT_FALSE(database.isEmpty());
    QFile cipherFile(encrypted + "/" + database);
    ASSERT_TRUE(cipherFile.open(QIODevice::ReadOnly));
    const QByteArray cipher = cipherFile.readAll();
    QByteArray flipped = cipher;
    flipped[flipped.size() - 20] = char(flipped[flipped.size() - 20] ^ 0x40);
    for (const auto& [name, content] : {std::pair{QString("cut"), cipher.left(cipher.size() / 2)},
                                        std::pair{QString("flipped"), flipped}}) {
        for (QDirIterator it(encrypted, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString copy = root + "/" + name + "/" + QDir(encrypted).relativeFilePath(path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
            writeFile(copy, file.readAll());
        }
        writeFile(root + "/" + name + "/" + database, content);
    }

    const std::string r = root.toStdString();
    const Outcome whole = run({"scan", "--db", r + "/db/MM.sqlite", "--threads", "1"});
    ASSERT_EQ(kExitOk, whole.code) << whole.err;
    const Outcome twin = run({"scan", plain.toStdString(), "--threads", "1"});
    ASSERT_EQ(kExitOk, twin.code) << twin.err;
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;    // a line of the summary, from its start
        std::string messages;  // the summary's line of messages; empty: some live ones
    };
    const std::string password[] = {"--password-file", r + "/pw"};
    const Case cases[] = {
        {{"scan", "--db", r + "/count.sqlite"}, "  header: freelist count 5000 is more than the header's ",
         lineOf(whole.out, "messages: ")},
        {{"scan", "--db", r + "/reserved.sqlite"},
         "  header: reserved space 255 holds cells of page 1, so it is not reserved; read as 0",
         lineOf(whole.out, "messages: ")},
        {{"scan", "--db", r + "/loop.sqlite"},
         "  the freelist's trunk chain leads back to its trunk page " + std::to_string(trunk),
         lineOf(whole.out, "messages: ")},
        {{"scan", r + "/cut", password[0], password[1]}, "  MM.sqlite decrypted in part: encrypted file[", ""},
        {{"scan", r + "/flipped", password[0], password[1]}, "  MM.sqlite decrypted in part: encrypted file[",
         lineOf(twin.out, "messages: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1] + c.arguments.back());
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--threads", "1"});
        const Outcome outcome = run(arguments);
        EXPECT_EQ(kExitPartial, outcome.code) << outcome.err;
        EXPECT_NE(std::string::npos, outcome.out.find("result: partial, the database is damaged; not recovered:\n"))
            << outcome.out;
        EXPECT_NE(std::string::npos, outcome.out.find("\n" + c.reason)) << outcome.out;
        const std::string messages = lineOf(outcome.out, "messages: ");
        if (!c.messages.empty()) {
            EXPECT_EQ(c.messages, messages);
        }
        EXPECT_EQ(std::string::npos, messages.find("messages: 0 live")) << messages;
    }
}

class CliBackupLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(CliBackupLayout, ScansAccountsAndExportsAGeneratedBackup) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    const QString backupRoot = root + "/roots";
    const QString backup = backupRoot + "/00112233445566778899aabbccddeeff00112233";
    ASSERT_TRUE(generateBackup(backup, std::string("--layout ") + GetParam() + " --accounts 2 --profile tiny"));
    const auto before = fingerprint(backup);

    const Outcome listed = run({"backups", "--root", backupRoot.toStdString()});
    ASSERT_EQ(kExitOk, listed.code) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("not encrypted"));
    EXPECT_NE(std::string::npos, listed.out.find(backup.toStdString()));

    const Outcome accounts = run({"accounts", backup.toStdString()});
    ASSERT_EQ(kExitOk, accounts.code) << accounts.err;
    const size_t first = accounts.out.find("account ");
    ASSERT_NE(std::string::npos, first);
    EXPECT_NE(std::string::npos, accounts.out.find("account ", first + 1)) << accounts.out;
    EXPECT_NE(std::string::npos, accounts.out.find("owner: "));
    const std::string accountDir = accounts.out.substr(first + 8, 32);

    const QString store = root + "/store.sqlite";
    const QString exportRoot = root + "/export";
    const Outcome scanned = run({"scan", backup.toStdString(), "--account", accountDir, "--store",
                                 store.toStdString(), "--export", exportRoot.toStdString(), "--threads", "2"});
    ASSERT_EQ(kExitOk, scanned.code) << scanned.err;
    EXPECT_NE(std::string::npos, scanned.out.find("contacts: ")) << scanned.out;
    EXPECT_NE(std::string::npos, scanned.out.find("recovered from deleted space"));
    EXPECT_NE(std::string::npos, scanned.out.find("carved rows rejected as not messages: ")) << scanned.out;
    EXPECT_NE(std::string::npos, scanned.err.find("(3/3) 正在扫描、分析记录... 100%")) << scanned.err;
    EXPECT_TRUE(QFile::exists(store));
    const QString site = exportRoot + "/微信聊天记录恢复";
    for (const char* asset : {"/css/page.css", "/css/page-base.css", "/js/page.js"}) {
        EXPECT_TRUE(QFile::exists(site + asset)) << asset;
    }
    const QStringList pages = htmlPages(exportRoot);
    EXPECT_GT(pages.size(), 2);

    // The kept store exports the same pages again.
    const QString again = root + "/again";
    const Outcome exported = run({"export", store.toStdString(), "--export", again.toStdString(), "--backup",
                                  backup.toStdString(), "--account", accountDir});
    ASSERT_EQ(kExitOk, exported.code) << exported.err;
    EXPECT_EQ(pages, htmlPages(again));

    EXPECT_EQ(before, fingerprint(backup));  // the backup was only read
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliBackupLayout, ::testing::Values("mbdb", "db"));

// Accounts as current app versions keep them (message and contact databases, no
// settings file, the owner in LoginInfo2.dat), also in an encrypted backup: each is
// listed with its owner and scanned by its user name.
TEST(Cli, CurrentLayoutAccountsAreListedWithTheirOwner) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    ASSERT_TRUE(generateBackup(backup, "--layout db --accounts 2 --seed 8 --app-layout current --wal --encrypted "
                                       "--kdf-iterations 1000"));
    const auto before = fingerprint(backup);
    qputenv("WCR_TEST_BACKUP_PASSWORD", "password");
    const Outcome accounts = run({"accounts", backup.toStdString(), "--password-env", "WCR_TEST_BACKUP_PASSWORD"});
    ASSERT_EQ(kExitOk, accounts.code) << accounts.err;
    std::vector<std::string> owners;
    for (size_t at = accounts.out.find("owner: "); at != std::string::npos;
         at = accounts.out.find("owner: ", at + 1)) {
        owners.push_back(accounts.out.substr(at + 7, accounts.out.find('\n', at) - at - 7));
    }
    ASSERT_EQ(2u, owners.size()) << accounts.out;
    EXPECT_NE(std::string::npos, owners[0].find("(测试用户")) << owners[0];
    const std::string userName = owners[0].substr(0, owners[0].find(' '));
    EXPECT_EQ(0u, userName.find("wxid_")) << owners[0];

    const Outcome scanned = run({"scan", backup.toStdString(), "--account", userName, "--password-env",
                                 "WCR_TEST_BACKUP_PASSWORD", "--threads", "1"});
    qunsetenv("WCR_TEST_BACKUP_PASSWORD");
    ASSERT_EQ(kExitOk, scanned.code) << scanned.err;
    EXPECT_NE(std::string::npos, scanned.out.find("contacts: ")) << scanned.out;
    EXPECT_EQ(before, fingerprint(backup));
    // Each file is announced and shows its stages, then the files' results are made one.
    const auto occurrences = [&scanned](const std::string& text) {
        size_t n = 0;
        for (size_t at = scanned.err.find(text); at != std::string::npos; at = scanned.err.find(text, at + 1)) ++n;
        return n;
    };
    const size_t files = occurrences("正在扫描 ");
    EXPECT_GE(files, 3u) << scanned.err;
    EXPECT_EQ(files, occurrences("正在复制未删除的聊天记录... 100%")) << scanned.err;
    EXPECT_EQ(1u, occurrences("正在合并 " + std::to_string(files) + " 个数据库的恢复结果...")) << scanned.err;
}

// An encrypted backup with its password from a file or a variable: the same
// result as its unencrypted twin, one line for a wrong password, and nothing
// decrypted left in the working directory.
TEST(Cli, EncryptedBackupScansWithThePasswordFromAFileOrAVariable) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    const QString plain = root + "/plain", encrypted = root + "/encrypted";
    ASSERT_TRUE(generateBackup(plain, "--layout mbdb --profile tiny --seed 4"));
    ASSERT_TRUE(generateBackup(encrypted, "--layout mbdb --profile tiny --seed 4 --encrypted --password 'ünïcode pw' "
                                          "--kdf-iterations 2000"));
    const auto before = fingerprint(encrypted);
    writeFile(root + "/pw", "ünïcode pw\r\nsecond line\n");
    writeFile(root + "/wrong", "unicode pw\n");

    const Outcome twin = run({"scan", plain.toStdString(), "--json", "--threads", "1"});
    ASSERT_EQ(kExitOk, twin.code) << twin.err;
    const QString work = root + "/work";
    const Outcome scanned = run({"scan", encrypted.toStdString(), "--password-file", (root + "/pw").toStdString(),
                                 "--work", work.toStdString(), "--json", "--threads", "1", "--export",
                                 (root + "/export").toStdString()});
    ASSERT_EQ(kExitOk, scanned.code) << scanned.err;
    EXPECT_NE(std::string::npos, scanned.err.find("正在由备份密码生成密钥... 100%")) << scanned.err;
    // The summaries agree but for the stage times and the export.
    auto counts = [](const std::string& json) { return json.substr(0, json.find("\"export\"")); };
    EXPECT_EQ(counts(twin.out), counts(scanned.out));
    EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter("decrypted").isEmpty());
    EXPECT_FALSE(QFile::exists(work + "/MM.sqlite"));

    qputenv("WCR_TEST_BACKUP_PASSWORD", "ünïcode pw");
    const Outcome accounts = run({"accounts", encrypted.toStdString(), "--password-env", "WCR_TEST_BACKUP_PASSWORD"});
    qunsetenv("WCR_TEST_BACKUP_PASSWORD");
    EXPECT_EQ(kExitOk, accounts.code) << accounts.err;
    EXPECT_NE(std::string::npos, accounts.out.find("owner: ")) << accounts.out;

    struct Case {
        std::vector<std::string> arguments;
        std::string lastLine;
    };
    const std::string e = encrypted.toStdString(), r = root.toStdString();
    const Case cases[] = {
        {{"scan", e, "--password-file", r + "/wrong"}, "wchat-recover: wrong backup password\n"},
        {{"accounts", e, "--password-env", "WCR_TEST_UNSET_VARIABLE"},
         "wchat-recover: the environment variable WCR_TEST_UNSET_VARIABLE is not set\n"},
        {{"accounts", e, "--password-env", "WCR_TEST_EMPTY_VARIABLE"},
         "wchat-recover: the environment variable WCR_TEST_EMPTY_VARIABLE is empty\n"},
        {{"scan", e, "--password-file", r + "/missing"}, "wchat-recover: cannot read the password file: " + r + "/missing\n"},
        // Standard input is no terminal here: nothing to ask on.
        {{"scan", e}, "wchat-recover: the backup is encrypted: give its password with --password-file FILE or "
                      "--password-env NAME\n"},
    };
    qputenv("WCR_TEST_EMPTY_VARIABLE", QByteArray(""));
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(kExitFailure, outcome.code) << outcome.err;
        ASSERT_GE(outcome.err.size(), c.lastLine.size());
        EXPECT_EQ(c.lastLine, outcome.err.substr(outcome.err.size() - c.lastLine.size())) << outcome.err;
    }
    qunsetenv("WCR_TEST_EMPTY_VARIABLE");
    EXPECT_EQ(before, fingerprint(encrypted));
}

// A backup whose manifest cannot be read, or whose Manifest.plist says neither
// "encrypted" nor "not encrypted", is not reported as one without the messenger's
// data: the line names what is wrong.
TEST(Cli, AManifestThatCannotBeReadIsNamedAsSuch) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    // Overwrites a manifest from its second page (of 4096 bytes, as the generator
    // writes them) up to `keep` bytes before its end.
    auto damage = [](const QString& file, qint64 keep) {
        QFile manifest(file);
        ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
        ASSERT_GT(manifest.size(), 4096 + keep);
        ASSERT_TRUE(manifest.seek(4096));
        manifest.write(QByteArray(int(manifest.size() - 4096 - keep), '\x5a'));
    };
    const QString garbage = root + "/garbage", damaged = root + "/damaged", encrypted = root + "/encrypted";
    ASSERT_TRUE(generateBackup(garbage, "--layout db --placeholder-db"));
    writeFile(garbage + "/Manifest.db", QByteArray(8192, 'x'));
    ASSERT_TRUE(generateBackup(damaged, "--layout db --placeholder-db"));
    damage(damaged + "/Manifest.db", 0);
    // Its last two AES blocks stay, so the padding checks out; the pages before them do not.
    ASSERT_TRUE(generateBackup(encrypted, "--layout db --placeholder-db --encrypted --kdf-iterations 1000"));
    damage(encrypted + "/Manifest.db", 32);
    const QString stringFlag = root + "/string_flag", numberFlag = root + "/number_flag";
    for (const auto& [dir, value] : {std::pair(stringFlag, "<string>true</string>"), std::pair(numberFlag, "<integer>1</integer>")}) {
        ASSERT_TRUE(generateBackup(dir, "--layout db --placeholder-db"));
        writeFile(dir + "/Manifest.plist", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                      "<key>IsEncrypted</key>") + value + "</dict></plist>");
    }
    const auto before = fingerprint(root);

    struct Case {
        std::vector<std::string> arguments;
        std::string lastLine;
    };
    auto s = [](const QString& text) { return text.toStdString(); };
    const std::string malformed = "the backup's Manifest.db is damaged (database disk image is malformed): ";
    const Case cases[] = {
        {{"accounts", s(garbage)}, "the backup's Manifest.db cannot be read (file is not a database): " + s(garbage)},
        {{"accounts", s(damaged)}, malformed + s(damaged)},
        {{"scan", s(damaged)}, malformed + s(damaged)},
        {{"accounts", s(encrypted), "--password-env", "WCR_TEST_BACKUP_PASSWORD"}, malformed + s(encrypted)},
        {{"accounts", s(stringFlag)},
         "the backup's Manifest.plist gives IsEncrypted as a string, not as true or false: " + s(stringFlag)},
        {{"scan", s(numberFlag)},
         "the backup's Manifest.plist gives IsEncrypted as neither true nor false: " + s(numberFlag)},
    };
    qputenv("WCR_TEST_BACKUP_PASSWORD", "password");
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(kExitFailure, outcome.code) << outcome.err;
        const std::string line = "wchat-recover: " + c.lastLine + "\n";
        ASSERT_GE(outcome.err.size(), line.size()) << outcome.err;
        EXPECT_EQ(line, outcome.err.substr(outcome.err.size() - line.size())) << outcome.err;
        EXPECT_EQ(std::string::npos, outcome.err.find("no messenger data")) << outcome.err;
    }
    qunsetenv("WCR_TEST_BACKUP_PASSWORD");
    EXPECT_EQ(before, fingerprint(root));
}

// Names from a backup or a database reach the terminal as text: no escape sequence,
// control character or direction override of theirs is written as it is.
TEST(Cli, NamesFromTheFileCannotDriveTheTerminal) {
    struct Case {
        std::string text;
        std::string shown;
    } const cases[] = {
        {"iPhone \x1b]0;owned\x07", "iPhone \\x1b]0;owned\\x07"},
        {"a\r\nb\x7f", "a\\x0d\\x0ab\\x7f"},
        {"\xc2\x9b" "2J", "\\u009b2J"},                       // C1 control sequence introducer
        {"doc\xe2\x80\xaegpj.exe", "doc\\u202egpj.exe"},       // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},      // isolates
        {"张三的 iPhone ☀ é", "张三的 iPhone ☀ é"},           // ordinary text stays
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, talwen::app::cli::forTerminal(c.text)) << c.shown;

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A backup folder whose name carries escape sequences (an XML plist cannot).
    const QString backup = temp.path() + "/roots/evil\x1b[2J\x1b]0;title\x07";
    ASSERT_TRUE(QDir().mkpath(backup));
    writeFile(backup + "/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Device Name</key>"
              "<string>phone</string></dict></plist>");
    const Outcome listed = run({"backups", "--root", (temp.path() + "/roots").toStdString()});
    ASSERT_EQ(kExitOk, listed.code) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("evil\\x1b[2J\\x1b]0;title\\x07")) << listed.out;
    const Outcome missing = run({"scan", "--db", (temp.path() + "/\x1b[2Jgone.sqlite").toStdString()});
    EXPECT_EQ(kExitFailure, missing.code);
    for (const Outcome* outcome : {&listed, &missing}) {
        EXPECT_EQ(std::string::npos, (outcome->out + outcome->err).find('\x1b'));
    }
}

// A backup's own bytes reach the terminal as text too: an account directory, an
// owner and a friend whose names carry escape sequences and line breaks cannot
// retitle the terminal, clear it or forge a line of the listing, nor can the
// diagnostic log that names the backup's files.
TEST(Cli, AccountsOfAHostileManifestCannotDriveTheTerminal) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    ASSERT_TRUE(QDir().mkpath(backup));
    std::string directory = "\x1b]0;PWNED\x07\x1b[2J\nFAKE LINE: root\n";
    directory.resize(32, 'x');  // the account directory is the path's 32 bytes after "Documents/"
    const std::string databaseId(40, 'a'), settingsId(40, 'b');
    sqlite3* manifest = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((backup + "/Manifest.db").toUtf8().constData(), &manifest));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(manifest,
                                      "CREATE TABLE Files(fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
                                      "flags INTEGER, file BLOB)",
                                      nullptr, nullptr, nullptr));
    for (const auto& [fileId, name] : {std::pair(databaseId, "/DB/MM.sqlite"), std::pair(settingsId, "/mmsetting.archive")}) {
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(manifest, "INSERT INTO Files VALUES(?1, 'AppDomain-com.tencent.xin', ?2, 1, NULL)",
                                                -1, &insert, nullptr));
        const std::string path = "Documents/" + directory + name;
        sqlite3_bind_text(insert, 1, fileId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
        sqlite3_finalize(insert);
    }
    sqlite3_close(manifest);
    QDir().mkpath(backup + "/aa");
    writeSqlite(backup + "/aa/" + QString::fromStdString(databaseId),
                (std::string(wcrtest::kFriendTablesSql) +
                 "INSERT INTO Friend (UsrName, NickName, Type) VALUES ('wxid_f', 'Eve' || char(27) || '[2J' || char(10) "
                 "|| 'FAKE LINE: friend', 3);"
                 "INSERT INTO Friend_Ext (UsrName, ConStrRes2) VALUES ('wxid_f', "
                 "'<HeadImgUrl>http://x/132</HeadImgUrl>');")
                    .c_str());
    QDir().mkpath(backup + "/bb");
    writeFile(backup + "/bb/" + QString::fromStdString(settingsId),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><array><string>x</string>"
              "<string>wxid_owner</string><string>Owner&#10;FAKE LINE: owner&#x202E;</string></array></dict></plist>");
    const auto before = fingerprint(backup);

    // The diagnostic log, as WCHAT_RECOVER_DEBUG shows it, names the account's files.
    installTerminalLog(true);
    testing::internal::CaptureStderr();
    const Outcome accounts = run({"accounts", backup.toStdString()});
    const std::string log = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(kExitOk, accounts.code) << accounts.err;
    EXPECT_NE(std::string::npos, log.find("messenger database Documents/\\x1b]0;PWNED")) << log;
    const std::string shown = accounts.out + accounts.err + log;
    EXPECT_NE(std::string::npos, accounts.out.find("account \\x1b]0;PWNED\\x07\\x1b[2J\\x0aFAKE LINE: root\\x0a"))
        << accounts.out;
    EXPECT_NE(std::string::npos, accounts.out.find("owner: wxid_owner (Owner\\x0aFAKE LINE: owner\\u202e)"))
        << accounts.out;
    EXPECT_NE(std::string::npos, accounts.out.find("Eve\\x1b[2J\\x0aFAKE LINE: friend;")) << accounts.out;
    for (const char control : {'\x1b', '\x07'}) EXPECT_EQ(std::string::npos, shown.find(control)) << shown;
    EXPECT_EQ(std::string::npos, shown.find("\nFAKE")) << shown;
    EXPECT_EQ(before, fingerprint(backup));
}

// A backup's databases are data: a Manifest.db whose Files is a view is refused
// with one line naming it, and a messenger database whose Friend is a view that
// never ends is listed and scanned without running it (the scan says what it did
// not read), each in moments.
TEST(Cli, ViewsOfABackupsDatabasesAreNeverRun) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    ASSERT_TRUE(generateBackup(backup, "--layout db --profile tiny --seed 3"));
    const std::string endless =
        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0";
    std::string database;
    {
        sqlite3* manifest = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((backup + "/Manifest.db").toUtf8().constData(), &manifest));
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(manifest,
                                                "SELECT fileID FROM Files WHERE relativePath LIKE "
                                                "'Documents/%/DB/MM.sqlite'",
                                                -1, &stmt, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
        const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(manifest);
        database = (backup + "/").toStdString() + id.substr(0, 2) + "/" + id;
    }
    const std::string messenger = "ALTER TABLE Friend RENAME TO F0; CREATE VIEW Friend AS SELECT * FROM F0 WHERE " +
                                  endless + ";";
    writeSqlite(QString::fromStdString(database), messenger.c_str());
    const std::string work = (temp.path() + "/work").toStdString();

    const Outcome accounts = run({"accounts", backup.toStdString()});
    EXPECT_EQ(kExitOk, accounts.code) << accounts.err;
    EXPECT_NE(std::string::npos, accounts.out.find("account ")) << accounts.out;
    const Outcome scan = run({"scan", backup.toStdString(), "--work", work, "--json"});
    EXPECT_EQ(kExitPartial, scan.code) << scan.err;
    EXPECT_NE(std::string::npos, scan.out.find("live contacts not read: Friend is a view, not a table")) << scan.out;

    const std::string manifest = "ALTER TABLE Files RENAME TO F0; CREATE VIEW Files AS SELECT * FROM F0 WHERE " +
                                 endless + ";";
    writeSqlite(backup + "/Manifest.db", manifest.c_str());
    for (const char* command : {"accounts", "scan"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = {command, backup.toStdString()};
        if (std::string(command) == "scan") arguments.insert(arguments.end(), {"--work", work});
        const Outcome refused = run(arguments);
        EXPECT_EQ(kExitFailure, refused.code);
        EXPECT_EQ("wchat-recover: the backup's Manifest.db cannot be read (Files is a view, not a table): " +
                      backup.toStdString() + "\n",
                  refused.err);
    }
}
