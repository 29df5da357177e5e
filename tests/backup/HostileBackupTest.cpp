// Backups built to hurt the reader: nesting deep enough to overflow the stack of
// a recursive parser, property lists that expand to gigabytes, links and pipes
// planted under a file's name, and manifests beyond any real size.
#include "BackupTestSupport.h"

#include "backup/BackupManager.h"
#include "backup/InputLimits.h"
#include "backup/ManifestDb.h"
#include "backup/ManifestReading.h"
#include "backup/MbdbParser.h"
#include "backup/PropertyList.h"
#include "backup/ReadOnlyFile.h"
#include "sqldb/SqliteAssistant.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace talwen::backup {
namespace {

using Refusal = PropertyList::Refusal;
using test::writeFile;

// Deep enough to overflow the main thread's stack in the DOM and in libplist.
constexpr int kHostileDepth = 50000;

// Collects Qt warnings while it lives.
class WarningCatcher {
public:
    WarningCatcher() { previous_ = qInstallMessageHandler(&WarningCatcher::handle); }
    ~WarningCatcher() { qInstallMessageHandler(previous_); }

    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> taken;
        taken.swap(lines());
        return taken;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtWarningMsg)
            return;
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(message.toStdString());
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> caught;
        return caught;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    QtMessageHandler previous_ = nullptr;
};

QByteArray nestedXmlPlist(int depth)
{
    return "<?xml version=\"1.0\"?><plist>" + QByteArray("<array>").repeated(depth) +
           QByteArray("</array>").repeated(depth) + "</plist>";
}

void appendBigEndian(QByteArray* out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out->append(char((value >> (8 * i)) & 0xFF));
}

// A binary property list of `arrays` arrays, each referring `refs` times to the
// next one, the last one to a string of `leafBytes` letters. One reference each
// nests them; two each expand to 2^arrays copies of the string.
QByteArray chainedBinaryPlist(int arrays, int refs, int leafBytes = 1)
{
    QByteArray out = "bplist00";
    std::vector<quint64> offsets;
    for (int i = 0; i < arrays; ++i) {
        offsets.push_back(quint64(out.size()));
        out.append(char(0xA0 | refs));
        for (int r = 0; r < refs; ++r)
            appendBigEndian(&out, quint64(i + 1), 4);
    }
    offsets.push_back(quint64(out.size()));
    if (leafBytes < 15) {
        out.append(char(0x50 | leafBytes));
    } else {
        out.append(char(0x5F));
        out.append(char(0x12));
        appendBigEndian(&out, quint64(leafBytes), 4);
    }
    out.append(QByteArray(leafBytes, 'x'));
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        appendBigEndian(&out, offset, 4);
    out.append(QByteArray(6, '\0'));
    out.append(char(4)); // offset width
    out.append(char(4)); // reference width
    appendBigEndian(&out, offsets.size(), 8);
    appendBigEndian(&out, 0, 8);
    appendBigEndian(&out, table, 8);
    return out;
}

QByteArray settingsPlist(const QByteArray& userName)
{
    return test::xmlPlist("<dict><key>$objects</key><array><string>$null</string><string>" + userName +
                          "</string><string>nick</string></array></dict>");
}

// A Manifest.db listing one settings file per given account directory, each under
// "<first two digits>/<fileID>".
void writeManifestDb(const QString& backup, const std::vector<std::pair<std::string, std::string>>& settings)
{
    ASSERT_TRUE(QDir().mkpath(backup));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((backup + "/Manifest.db").toUtf8().constData(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER,"
                      " file BLOB);";
    for (const auto& [fileId, accountDir] : settings)
        sql += "INSERT INTO Files VALUES ('" + fileId + "', '" + BackupManager::kMessengerDomain + "', 'Documents/" +
               accountDir + "/mmsetting.archive', 1, NULL);";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string fileIdOf(char digit)
{
    return std::string(40, digit);
}

TEST(HostileBackupTest, DeepNestingLeavesOnlyItsOwnBackupOutOfTheList)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    const QByteArray info = test::infoPlist("<key>Device Name</key><string>phone</string>");
    writeFile(root + "/a-plain/Info.plist", info);
    writeFile(root + "/b-deep-info/Info.plist", nestedXmlPlist(kHostileDepth));
    writeFile(root + "/c-deep-manifest-xml/Info.plist", info);
    writeFile(root + "/c-deep-manifest-xml/Manifest.plist", nestedXmlPlist(kHostileDepth));
    writeFile(root + "/d-deep-manifest-binary/Info.plist", info);
    writeFile(root + "/d-deep-manifest-binary/Manifest.plist", chainedBinaryPlist(kHostileDepth, 1));
    writeFile(root + "/e-bomb-manifest/Info.plist", info);
    writeFile(root + "/e-bomb-manifest/Manifest.plist", chainedBinaryPlist(40, 2));
    const test::DirectorySnapshot before = test::snapshot(root);

    WarningCatcher catcher;
    WarningCatcher::take();
    BackupManager manager;
    ASSERT_TRUE(manager.scanBackupRoots({root.toStdString()}));
    std::vector<std::string> listed;
    for (const BackupInfo& backup : manager.backups()) {
        listed.push_back(QDir(QString::fromStdString(backup.path)).dirName().toStdString());
        EXPECT_EQ(backup.deviceName, "phone");
        EXPECT_FALSE(backup.encrypted);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"a-plain", "c-deep-manifest-xml", "d-deep-manifest-binary",
                                                "e-bomb-manifest"}));

    const std::string limit = std::to_string(InputLimits::kMaxNestingDepth);
    EXPECT_EQ(WarningCatcher::take(),
              (std::vector<std::string>{
                  "Nesting depth of file[" + root.toStdString() + "/b-deep-info/Info.plist] is beyond limit[" + limit + "]!",
                  "Nesting depth of file[" + root.toStdString() + "/c-deep-manifest-xml/Manifest.plist] is beyond limit[" +
                      limit + "]!",
                  "Nesting depth of file[" + root.toStdString() +
                      "/d-deep-manifest-binary/Manifest.plist] is beyond limit[" + limit + "]!",
                  "Expanded object count of file[" + root.toStdString() +
                      "/e-bomb-manifest/Manifest.plist] is beyond limit[" +
                      std::to_string(InputLimits::kMaxPlistObjects) + "]!",
              }));
    EXPECT_TRUE(before == test::snapshot(root));
}

TEST(HostileBackupTest, SettingsBeyondTheLimitsAreRefusedAndTheOtherAccountsRead)
{
    struct Case {
        const char* name;
        QByteArray content;
        Refusal refusal;
    };
    QByteArray cycle = chainedBinaryPlist(2, 1);
    cycle[8 + 5 + 4] = 0; // the second array refers back to the first
    const Case cases[] = {
        {"xml nested beyond the limit", nestedXmlPlist(kHostileDepth), Refusal::TooDeep},
        {"xml nested to the limit", nestedXmlPlist(InputLimits::kMaxNestingDepth - 1), Refusal::None},
        {"xml nested one beyond", nestedXmlPlist(InputLimits::kMaxNestingDepth), Refusal::TooDeep},
        {"binary nested beyond the limit", chainedBinaryPlist(kHostileDepth, 1), Refusal::TooDeep},
        {"binary nested to the limit", chainedBinaryPlist(InputLimits::kMaxNestingDepth - 2, 1), Refusal::None},
        {"binary nested one beyond", chainedBinaryPlist(InputLimits::kMaxNestingDepth - 1, 1), Refusal::TooDeep},
        {"binary arrays each referring twice to the next", chainedBinaryPlist(40, 2), Refusal::TooManyObjects},
        {"binary string referred to 2^7 times", chainedBinaryPlist(7, 2, 1 << 20), Refusal::TooManyBytes},
        {"binary string referred to 2^2 times", chainedBinaryPlist(2, 2, 1 << 20), Refusal::None},
        {"binary reference cycle", cycle, Refusal::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Refusal refusal = Refusal::None;
        const auto settings = BackupManager::parseAccountSettings(c.content, &refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(settings.has_value(), c.refusal == Refusal::None);
        if (PropertyList::isBinary(c.content)) {
            EXPECT_EQ(PropertyList::checkBinary(c.content), c.refusal);
        }
    }

    // In a backup, the refused file costs only its own account.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path();
    writeManifestDb(backup, {{fileIdOf('1'), std::string(32, 'a')}, {fileIdOf('2'), std::string(32, 'b')}});
    writeFile(backup + "/11/" + QString::fromStdString(fileIdOf('1')), chainedBinaryPlist(40, 2));
    writeFile(backup + "/22/" + QString::fromStdString(fileIdOf('2')), settingsPlist("bob"));
    const test::DirectorySnapshot before = test::snapshot(backup);

    WarningCatcher catcher;
    WarningCatcher::take();
    BackupManager manager;
    ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
    manager.locateMessengerFiles(backup.toStdString());
    manager.readAccountSettings();
    ASSERT_EQ(manager.accountSettings().size(), 1u);
    EXPECT_EQ(manager.accountSettings().begin()->second.userName, "bob");
    EXPECT_EQ(WarningCatcher::take(),
              std::vector<std::string>{"Expanded object count of file[" + backup.toStdString() + "/11/" +
                                       fileIdOf('1') + "] is beyond limit[" +
                                       std::to_string(InputLimits::kMaxPlistObjects) + "]!"});
    EXPECT_TRUE(before == test::snapshot(backup));
}

// A link, pipe or directory under a file's name is never opened: a link could
// lead to any file of this computer, a pipe would block the reader for ever.
TEST(HostileBackupTest, LinksPipesAndDirectoriesInABackupAreNeverRead)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString outside = temp.filePath("outside");
    writeFile(outside + "/settings", settingsPlist("host"));
    writeFile(outside + "/Info.plist", test::infoPlist("<key>Device Name</key><string>host</string>"));
    ASSERT_TRUE(QDir().mkpath(outside + "/dir"));
    writeFile(outside + "/dir/" + QString::fromStdString(fileIdOf('6')), settingsPlist("host"));

    const QString backup = temp.filePath("backup");
    writeManifestDb(backup, {{fileIdOf('1'), std::string(32, 'a')},
                             {fileIdOf('2'), std::string(32, 'b')},
                             {fileIdOf('3'), std::string(32, 'c')},
                             {fileIdOf('4'), std::string(32, 'd')},
                             {fileIdOf('6'), std::string(32, 'f')}});
    auto stored = [&](char digit) {
        return backup + "/" + QString(2, QChar(digit)) + "/" + QString::fromStdString(fileIdOf(digit));
    };
    writeFile(stored('1'), settingsPlist("genuine"));
    ASSERT_TRUE(QDir().mkpath(backup + "/22"));
    ASSERT_TRUE(QFile::link(outside + "/settings", stored('2')));
    ASSERT_TRUE(QDir().mkpath(backup + "/33"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(stored('3')).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(stored('4')));
    ASSERT_TRUE(QFile::link(outside + "/dir", backup + "/66"));
    ASSERT_TRUE(QFile::link(outside + "/Info.plist", backup + "/Info.plist"));

    BackupManager manager;
    EXPECT_FALSE(manager.addBackup(backup.toStdString()));
    ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
    manager.locateMessengerFiles(backup.toStdString());
    ASSERT_EQ(manager.settingsFiles().size(), 5u);
    manager.readAccountSettings();
    ASSERT_EQ(manager.accountSettings().size(), 1u);
    EXPECT_EQ(manager.accountSettings().begin()->second.userName, "genuine");

    // A manifest that is a link is not read either.
    const QString linked = temp.filePath("linked-manifest");
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(backup + "/Manifest.db", linked + "/Manifest.db"));
    ASSERT_TRUE(manager.loadManifest(linked.toStdString()));
    EXPECT_TRUE(manager.manifests().at(linked.toStdString()).empty());

    // Names that would leave the directory are refused before any file is looked at.
    for (const char* name : {"", "/etc/passwd", "../outside/settings", "11/../11/" "1111111111111111111111111111111111111111",
                             "11//1111111111111111111111111111111111111111", "11\\x", "."}) {
        EXPECT_FALSE(ReadOnlyFile::isRegularFileInside(backup, QString::fromLatin1(name))) << name;
    }
    EXPECT_TRUE(ReadOnlyFile::isRegularFileInside(backup, "11/" + QString::fromStdString(fileIdOf('1'))));
}

TEST(HostileBackupTest, ManifestsAreBoundedInSizeAndRecords)
{
    const std::string messenger = BackupManager::kMessengerDomain;
    test::MbdbBuilder builder;
    for (int i = 0; i < 4; ++i) {
        builder.record("HomeDomain", QByteArray("Library/other") + QByteArray::number(i));
        builder.record(QByteArray::fromStdString(messenger), QByteArray("Documents/file") + QByteArray::number(i));
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(builder.bytes().constData());
    const std::size_t size = std::size_t(builder.bytes().size());
    struct Case {
        std::string domain;
        std::size_t maxRecords;
        std::size_t kept;
        bool overLimit;
    };
    for (const Case& c : {Case{"", 8, 8, false}, Case{"", 7, 7, true}, Case{messenger, 4, 4, false},
                          Case{messenger, 3, 3, true}, Case{"NoSuchDomain", 0, 0, false}}) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.maxRecords));
        bool overLimit = !c.overLimit;
        const auto records = MbdbParser::parse(data, size, MbdbParser::Selection{c.domain, c.maxRecords}, &overLimit);
        EXPECT_EQ(records.size(), c.kept);
        EXPECT_EQ(overLimit, c.overLimit);
        for (const MbdbRecord& record : records)
            EXPECT_TRUE(c.domain.empty() || record.domain == c.domain);
    }

    // Records the caller cannot do without are counted apart, wherever they come.
    auto lastFile = [](const std::string& path) { return path == "Documents/file3"; };
    for (const std::size_t maxAlwaysKept : {std::size_t(1), std::size_t(0)}) {
        bool overLimit = false;
        const auto records =
            MbdbParser::parse(data, size, MbdbParser::Selection{messenger, 2, lastFile, maxAlwaysKept}, &overLimit);
        std::vector<std::string> paths;
        for (const MbdbRecord& record : records)
            paths.push_back(record.path);
        std::vector<std::string> expected{"Documents/file0", "Documents/file1"};
        if (maxAlwaysKept == 1)
            expected.push_back("Documents/file3");
        EXPECT_EQ(paths, expected);
        EXPECT_TRUE(overLimit);
    }

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path();
    writeFile(backup + "/Manifest.mbdb", builder.bytes());
    BackupManager manager;
    ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
    EXPECT_EQ(manager.manifests().at(backup.toStdString()).size(), 4u); // the messenger's records only
    EXPECT_EQ(BackupManager::parseManifest((backup + "/Manifest.mbdb").toStdString()).size(), 8u);

    // The same bound on the rows of a Manifest.db.
    const QString dbBackup = temp.filePath("db");
    writeManifestDb(dbBackup, {{fileIdOf('1'), std::string(32, 'a')},
                               {fileIdOf('2'), std::string(32, 'b')},
                               {fileIdOf('3'), std::string(32, 'c')}});
    const std::string dbPath = (dbBackup + "/Manifest.db").toStdString();
    for (const Case& c : {Case{messenger, 3, 3, false}, Case{messenger, 2, 2, true}, Case{"HomeDomain", 0, 0, false}}) {
        SCOPED_TRACE("db " + c.domain + " " + std::to_string(c.maxRecords));
        ManifestReading reading;
        reading.overLimit = !c.overLimit;
        EXPECT_EQ(ManifestDb::readFiles(dbPath, MbdbParser::Selection{c.domain, c.maxRecords}, &reading).size(),
                  c.kept);
        EXPECT_EQ(reading.overLimit, c.overLimit);
    }
    auto lastAccount = [](const std::string& path) { return path.find("/cccc") != std::string::npos; };
    ManifestReading reading;
    const auto kept = ManifestDb::readFiles(dbPath, MbdbParser::Selection{messenger, 1, lastAccount, 1}, &reading);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].path, "Documents/" + std::string(32, 'a') + "/mmsetting.archive");
    EXPECT_EQ(kept[1].path, "Documents/" + std::string(32, 'c') + "/mmsetting.archive");
    EXPECT_TRUE(reading.overLimit);
    EXPECT_EQ(reading.ending, ManifestReading::Ending::Whole);

    // A file beyond the size limit is not read at all (sparse: no disk is used).
    {
        QFile file(backup + "/Manifest.mbdb");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(InputLimits::kMaxManifestMbdbBytes + 1));
    }
    WarningCatcher catcher;
    WarningCatcher::take();
    EXPECT_TRUE(BackupManager::parseManifest((backup + "/Manifest.mbdb").toStdString()).empty());
    EXPECT_EQ(WarningCatcher::take(), std::vector<std::string>{"Size of file[" + backup.toStdString() +
                                                               "/Manifest.mbdb] is beyond limit[" +
                                                               std::to_string(InputLimits::kMaxManifestMbdbBytes) +
                                                               "]!"});
}


// A Manifest.db listing the messenger's files at the given paths in this order, in a
// table without indexes, so that it is read in that order; fillers are files of
// another domain between `before` and `after`. The pages from the middle of the
// file on, but for the last two, are overwritten when `damaged`: the rows listed
// before them are read, the rest are not.
void writeOrderedManifest(const QString& backup, const std::vector<std::string>& before, int fillers,
                          const std::vector<std::string>& after, bool damaged)
{
    ASSERT_TRUE(QDir().mkpath(backup));
    const QByteArray file = (backup + "/Manifest.db").toUtf8();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA page_size = 1024; CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath "
                           "TEXT, flags INTEGER, file BLOB); BEGIN;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (printf('%040x', ?1), ?2, ?3, 1, NULL)", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    int row = 0;
    auto add = [&](const std::string& domain, const std::string& path) {
        sqlite3_bind_int(insert, 1, ++row);
        sqlite3_bind_text(insert, 2, domain.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    };
    for (const std::string& path : before)
        add(BackupManager::kMessengerDomain, path);
    for (int i = 0; i < fillers; ++i)
        add("HomeDomain", "Library/filler/" + std::string(80, 'f') + std::to_string(i));
    for (const std::string& path : after)
        add(BackupManager::kMessengerDomain, path);
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    if (damaged) {
        QFile manifest(backup + "/Manifest.db");
        ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
        const qint64 pages = manifest.size() / 1024;
        ASSERT_GT(pages, 20);
        ASSERT_TRUE(manifest.seek(pages / 2 * 1024));
        manifest.write(QByteArray(int((pages - pages / 2 - 2) * 1024), '\xff'));
    }
}

// A manifest read only in part: the databases read before the damage or the
// record limit are used, with a warning saying what was left out; a manifest that
// gives none says what is wrong with it instead of passing for a backup without
// the messenger's files.
TEST(HostileBackupTest, AManifestReadInPartSaysWhatWasLeftOut)
{
    const std::string account = "Documents/" + std::string(32, 'a');
    const std::vector<std::string> databases = {account + "/DB/MM.sqlite", account + "/DB/MM.sqlite-wal",
                                                account + "/mmsetting.archive"};
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < InputLimits::kMaxManifestRecords; ++i)
        pictures.push_back(account + "/Img/" + std::to_string(i) + ".pic");

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string damagedText = "the backup's Manifest.db is damaged (database disk image is malformed)";
    const struct {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        bool damaged;
        BackupManager::LocateOutcome outcome;
        std::size_t records;
        std::string problem; // manifestProblem()
        std::string warning; // "<backup>" stands for the backup's path
    } cases[] = {
        {"damaged after the databases", databases, {account + "/Img/late.pic"}, true,
         BackupManager::LocateOutcome::Found, 3, damagedText,
         damagedText + ": files it lists after the damage are left out: <backup>"},
        {"damaged before the databases", {account + "/Img/early.pic"}, databases, true,
         BackupManager::LocateOutcome::UnreadableManifest, 1, damagedText, ""},
        {"the databases past the record limit", pictures, databases, false, BackupManager::LocateOutcome::Found,
         InputLimits::kMaxManifestRecords + 3, "",
         "Record count of file[<backup>/Manifest.db] is beyond limit[500000]! Its databases and settings files are "
         "kept, the other files past the limit are left out."},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString backup = temp.filePath(QString::number(index++));
        std::vector<std::string> after = c.after;
        if (c.before.size() > 1000) // one picture more than the limit keeps, before the databases
            after.insert(after.begin(), account + "/Img/over.pic");
        writeOrderedManifest(backup, c.before, c.damaged ? 400 : 0, after, c.damaged);
        const test::DirectorySnapshot before = test::snapshot(backup);

        WarningCatcher catcher;
        WarningCatcher::take();
        BackupManager manager;
        ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
        manager.locateMessengerFiles(backup.toStdString());
        EXPECT_EQ(manager.locateOutcome(), c.outcome);
        EXPECT_EQ(manager.manifests().at(backup.toStdString()).size(), c.records);
        EXPECT_EQ(manager.manifestProblem(), c.problem);
        const bool found = c.outcome == BackupManager::LocateOutcome::Found;
        EXPECT_EQ(manager.databaseFiles().count(databases[0]), found ? 1u : 0u);
        EXPECT_EQ(manager.settingsFiles().count(databases[2]), found ? 1u : 0u);
        EXPECT_EQ(manager.messengerFiles().count(databases[1]), found ? 1u : 0u);
        std::string warning = c.warning;
        if (const auto at = warning.find("<backup>"); at != std::string::npos)
            warning.replace(at, 8, backup.toStdString());
        EXPECT_EQ(WarningCatcher::take(), warning.empty() ? std::vector<std::string>() : std::vector<std::string>{warning});
        EXPECT_TRUE(before == test::snapshot(backup));
    }
}

// A Manifest.db is the backup author's file: a Files that is no plain table (a
// view that would hand out a 900 MB path per row or never end, a virtual table, a
// column computed as it is read) is refused at once with what it is, never run;
// no value read through a backup's database grows past the library's bound; and a
// stop ends the reading of a real one.
TEST(HostileBackupTest, AManifestWhoseFilesIsNoPlainTableIsNotRun)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const struct {
        const char* name;
        const char* sql; // run on a manifest of one file, whose Files it replaces
        const char* why;
    } cases[] = {
        {"zeroblob view",
         "ALTER TABLE Files RENAME TO F0; CREATE VIEW Files AS SELECT fileID, domain, "
         "relativePath || zeroblob(900000000) AS relativePath, flags, file FROM F0;",
         "Files is a view, not a table"},
        {"endless view",
         "ALTER TABLE Files RENAME TO F0; CREATE VIEW Files AS SELECT * FROM F0 WHERE (WITH RECURSIVE c(x) AS "
         "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) > 0;",
         "Files is a view, not a table"},
        {"virtual table",
         "DROP TABLE Files; CREATE VIRTUAL TABLE Files USING fts4(fileID, domain, relativePath, flags, file);",
         "Files is a virtual table, not a table"},
        {"computed column",
         "ALTER TABLE Files RENAME TO F0; CREATE TABLE Files (fileID TEXT, domain TEXT, flags INTEGER, file BLOB, "
         "relativePath TEXT AS (printf('%.*c', 1000, 'x'))); INSERT INTO Files SELECT fileID, domain, flags, "
         "file FROM F0;",
         "Files has a column computed as it is read (relativePath)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString backup = temp.filePath(QString::number(index++));
        writeManifestDb(backup, {{fileIdOf('1'), std::string(32, 'a')}});
        const std::string path = (backup + "/Manifest.db").toStdString();
        ASSERT_EQ(1u, ManifestDb::readFiles(path).size());
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ManifestReading reading;
        EXPECT_TRUE(ManifestDb::readFiles(path, MbdbParser::Selection(), &reading).empty());
        EXPECT_EQ(ManifestReading::Ending::Unreadable, reading.ending);
        EXPECT_EQ(c.why, reading.why);

        BackupManager manager;
        ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
        manager.locateMessengerFiles(backup.toStdString());
        EXPECT_EQ(std::string("the backup's Manifest.db cannot be read (") + c.why + ")", manager.manifestProblem());
    }

    const std::string path = temp.filePath("0/Manifest.db").toStdString();
    talwen::common::ErrorInfo error;
    sqlite3* guarded = talwen::sqldb::SqliteAssistant::openDatabaseReadOnly(path, &error);
    ASSERT_NE(nullptr, guarded);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(guarded, "SELECT relativePath || zeroblob(900000000) FROM F0", -1, &stmt,
                                            nullptr));
    EXPECT_EQ(SQLITE_TOOBIG, sqlite3_step(stmt));
    sqlite3_finalize(stmt);
    EXPECT_NE(SQLITE_OK, sqlite3_exec(guarded, "CREATE TABLE t(x)", nullptr, nullptr, nullptr)); // query only
    sqlite3_close(guarded);

    // A real manifest large enough to be read in more than one tick of the work
    // bound: a stop asked for before ends it, and it is not taken for a damaged one.
    const QString large = temp.filePath("large");
    writeManifestDb(large, {});
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((large + "/Manifest.db").toUtf8().constData(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                      "INSERT INTO Files SELECT printf('%040x', i), 'd', 'p' || i, 1, NULL FROM n;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    const std::atomic<bool> stop{true};
    ManifestReading reading;
    ManifestDb::readFiles((large + "/Manifest.db").toStdString(), MbdbParser::Selection(), &reading, &stop);
    EXPECT_EQ(ManifestReading::Ending::Stopped, reading.ending);
    BackupManager manager;
    manager.setStopFlag(&stop);
    ASSERT_TRUE(manager.loadManifest(large.toStdString()));
    manager.locateMessengerFiles(large.toStdString());
    EXPECT_EQ("the reading of the backup's Manifest.db was stopped", manager.manifestProblem());
}

} // namespace
} // namespace talwen::backup
