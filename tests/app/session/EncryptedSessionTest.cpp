// A recovery from an encrypted backup: the same store as from its unencrypted
// twin, only the needed files decrypted, nothing decrypted left behind, and one
// clear message for every way the password or the backup can be wrong.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/session/RecoverySession.h"
#include "backup/BackupManager.h"
#include "backup/BackupTestSupport.h"
#include "backup/EncryptedBackup.h"
#include "common/WorkDirectories.h"

using talwen::app::RecoveryObserver;
using talwen::app::RecoverySession;
using talwen::common::Status;
namespace bt = talwen::backup::test;

namespace {

const char* const kPassword = "Geheimnis 2024";

struct DecryptionObserver : RecoveryObserver {
    std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> reports;
    void onBackupDecryption(DecryptionStep step, uint64_t done, uint64_t total) override {
        reports.push_back({step, {done, total}});
    }
};

// Every row of every table of a store, as text, in a fixed order.
std::string dump(const QString& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr));
    std::string text;
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &tables, nullptr);
    for (const std::string& table : tables) {
        text += "[" + table + "]\n";
        const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY 1, 2";
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int n, char** values, char**) {
                auto* s = static_cast<std::string*>(out);
                for (int i = 0; i < n; ++i) *s += (values[i] ? values[i] : "NULL") + std::string("|");
                *s += "\n";
                return 0;
            },
            &text, nullptr);
    }
    sqlite3_close(db);
    return text;
}

QStringList filesBelow(const QString& dir) {
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Opens, copies, recovers and keeps the store; the session's work stays in `work`.
Status scan(RecoverySession& session, const QString& backup, const QString& work, const QString& store) {
    Status status = session.setWorkDirectory(work.toStdString());
    if (status.isOk()) status = session.openBackup(backup.toStdString());
    if (status.isOk()) status = session.chooseAccount("");
    if (status.isOk()) status = session.copySource();
    // One seek thread: carved rows then get the same row ids in every run.
    if (status.isOk()) status = session.recover(1);
    if (status.isOk()) status = session.keepStore(store.toStdString());
    return status;
}

}  // namespace

// An account of current app versions (MM.sqlite, message files and the contact
// database, each with its log) gives the same store from the encrypted backup as
// from its twin.
TEST(EncryptedSessionTest, ACurrentLayoutAccountGivesTheSameStoreAsItsUnencryptedTwin) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString plain = root.filePath("plain"), encrypted = root.filePath("encrypted");
    const QStringList common{"--profile", "tiny", "--seed", "9", "--app-layout", "current", "--wal"};
    bt::generateBackup(plain, common);
    bt::generateBackup(encrypted, common + QStringList{"--encrypted", "--password", kPassword, "--kdf-iterations", "3000"});
    RecoverySession plainSession;
    ASSERT_TRUE(scan(plainSession, plain, root.filePath("work-plain"), root.filePath("plain.sqlite")).isOk());
    RecoverySession session;
    session.setBackupPassword(kPassword);
    const Status status = scan(session, encrypted, root.filePath("work"), root.filePath("encrypted.sqlite"));
    ASSERT_TRUE(status.isOk()) << status.message();
    const std::string store = dump(root.filePath("plain.sqlite"));
    EXPECT_NE(std::string::npos, store.find("|message_1.sqlite|")) << "every message file is in the store";
    EXPECT_EQ(dump(root.filePath("encrypted.sqlite")), store);
}

TEST(EncryptedSessionTest, RecoversWhatTheUnencryptedTwinGivesAndLeavesNothingDecrypted) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString plain = root.filePath("plain"), encrypted = root.filePath("encrypted");
    const QStringList common{"--layout", "db", "--profile", "tiny", "--seed", "5"};
    bt::generateBackup(plain, common);
    bt::generateBackup(encrypted, common + QStringList{"--encrypted", "--password", kPassword, "--kdf-iterations", "3000"});
    const bt::DirectorySnapshot before = bt::snapshot(encrypted);

    RecoverySession plainSession;
    ASSERT_TRUE(scan(plainSession, plain, root.filePath("work-plain"), root.filePath("plain.sqlite")).isOk());

    const QString work = root.filePath("work");
    {
        DecryptionObserver observer;
        RecoverySession session(&observer);
        session.setBackupPassword(kPassword);
        const Status status = scan(session, encrypted, work, root.filePath("encrypted.sqlite"));
        ASSERT_TRUE(status.isOk()) << status.message();
        EXPECT_TRUE(session.backupWasEncrypted());

        // Progress of both steps, each ending complete.
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_EQ(observer.reports.front().first, RecoveryObserver::kKeyDerivation);
        EXPECT_EQ(observer.reports.back().first, RecoveryObserver::kFileDecryption);
        EXPECT_EQ(observer.reports.back().second.first, observer.reports.back().second.second);

        // Decrypted so far: the manifest, the database with its -wal and the
        // settings; a picture only once a page asks for it, then equal to the twin's.
        const QString decrypted = QString::fromStdString(session.backup().currentBackup());
        ASSERT_TRUE(decrypted.startsWith(work + "/")) << decrypted.toStdString();
        QStringList files = filesBelow(decrypted);
        // Besides the lock that marks the directory as this live run's.
        EXPECT_EQ(1, files.removeAll(QString::fromLatin1(talwen::common::kWorkLockName)));
        EXPECT_EQ(files.size(), 4) << files.join(" ").toStdString();
        const talwen::app::RenderContext context = session.renderContext();
        ASSERT_TRUE(context.prepareMedia);
        int pictures = 0;
        for (const auto& [path, fileName] : *context.mediaFiles) {
            if (!path.endsWith(".pic")) continue;
            EXPECT_FALSE(QFile::exists(decrypted + "/" + fileName));
            context.prepareMedia(fileName);
            EXPECT_EQ(bt::readFile(decrypted + "/" + fileName), bt::readFile(plain + "/" + fileName));
            ++pictures;
        }
        EXPECT_GT(pictures, 0);
    }
    EXPECT_EQ(dump(root.filePath("encrypted.sqlite")), dump(root.filePath("plain.sqlite")));
    // Nothing decrypted outlives the session, not even the copy of the database;
    // the password is in no file written.
    EXPECT_TRUE(filesBelow(work).filter(QRegularExpression("decrypted|MM\\.sqlite")).isEmpty())
        << filesBelow(work).join(" ").toStdString();
    EXPECT_FALSE(bt::readFile(root.filePath("encrypted.sqlite")).contains(kPassword));
    EXPECT_TRUE(before == bt::snapshot(encrypted));
}

// A run killed while it worked (here in the window's own working directory, which
// outlives runs) leaves its decrypted files; the next run that decrypts there
// removes them, and nothing else: not a directory without our lock, not one whose
// process lives.
TEST(EncryptedSessionTest, DecryptedFilesAKilledRunLeftGoWithTheNextRun) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString encrypted = root.filePath("encrypted");
    bt::generateBackup(encrypted, {"--layout", "db", "--profile", "tiny", "--seed", "5", "--encrypted", "--password",
                                   kPassword, "--kdf-iterations", "3000"});
    const QString work = root.filePath("work");
    for (const char* name : {"decrypted-killed", "decrypted-foreign", "decrypted-live"}) {
        ASSERT_TRUE(QDir().mkpath(work + "/" + name));
        bt::writeFile(work + "/" + name + "/Manifest.db", "decrypted");
    }
    // A process that marks its directory as a run does, then dies by kill -9.
    const pid_t killed = ::fork();
    if (killed == 0) {
        const auto lock = talwen::common::lockWorkDirectory((work + "/decrypted-killed").toStdString());
        for (;;) ::pause();
    }
    while (bt::readFile(work + "/decrypted-killed/" + talwen::common::kWorkLockName).isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    const auto live = talwen::common::lockWorkDirectory((work + "/decrypted-live").toStdString());
    ASSERT_NE(nullptr, live);

    RecoverySession session;
    session.setBackupPassword(kPassword);
    const Status status = scan(session, encrypted, work, root.filePath("store.sqlite"));
    ASSERT_TRUE(status.isOk()) << status.message();
    EXPECT_FALSE(QFile::exists(work + "/decrypted-killed"));
    EXPECT_TRUE(QFile::exists(work + "/decrypted-foreign/Manifest.db"));
    EXPECT_TRUE(QFile::exists(work + "/decrypted-live/Manifest.db"));
}

TEST(EncryptedSessionTest, PasswordsAndDamageEachSayWhatIsWrong) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString backup = root.filePath("backup");
    bt::generateBackup(backup, {"--placeholder-db", "--encrypted", "--password", kPassword, "--kdf-iterations", "200000",
                                "--without-key", "mmsetting.archive"});
    const QString noKey = root.filePath("no-key");
    bt::generateBackup(noKey, {"--placeholder-db", "--encrypted", "--password", kPassword, "--kdf-iterations", "1000",
                               "--without-key", "DB/MM.sqlite"});
    const QString damagedKeybag = root.filePath("damaged-keybag");
    bt::generateBackup(damagedKeybag, {"--placeholder-db", "--encrypted", "--kdf-iterations", "1000"});
    bt::writeFile(damagedKeybag + "/Manifest.plist",
                  bt::xmlPlist("<dict><key>IsEncrypted</key><true/><key>BackupKeyBag</key><data>VkVSUwAAAAQ=</data></dict>"));

    struct Case {
        const char* name;
        QString backup;
        std::string password;
        bool cancel;
        Status::Kind kind;
        std::string message;  // a part of it
    };
    const Case cases[] = {
        {"no password", backup, "", false, Status::Kind::InvalidInput, "cannot be read without its password"},
        {"wrong password", backup, "geheimnis 2024", false, Status::Kind::InvalidInput, "wrong backup password"},
        {"cancelled derivation", backup, kPassword, true, Status::Kind::Cancelled, "cancelled"},
        {"damaged keybag", damagedKeybag, kPassword, false, Status::Kind::InvalidInput, "keybag is damaged"},
        {"database without a key", noKey, kPassword, false, Status::Kind::InvalidInput, "no key for file"},
    };
    for (const Case& c : cases) {
        const QString work = root.filePath(QString("work-") + c.name);
        {
            RecoverySession session;
            session.setBackupPassword(c.password);
            if (c.cancel) session.requestCancel();
            Status status = session.setWorkDirectory(work.toStdString());
            if (status.isOk()) status = session.openBackup(c.backup.toStdString());
            if (status.isOk()) status = session.chooseAccount("");
            if (status.isOk()) status = session.copySource();
            EXPECT_EQ(status.kind(), c.kind) << c.name << ": " << status.message();
            EXPECT_NE(status.message().find(c.message), std::string::npos) << c.name << ": " << status.message();
            if (c.message == "wrong backup password") {
                EXPECT_EQ(status.message(), c.message);
            }
        }
        EXPECT_TRUE(filesBelow(work).isEmpty()) << c.name << ": " << filesBelow(work).join(" ").toStdString();
    }

    // A settings file without a key costs the owner's name, not the scan.
    RecoverySession session;
    session.setBackupPassword(kPassword);
    Status status = session.openBackup(backup.toStdString());
    if (status.isOk()) status = session.chooseAccount("");
    if (status.isOk()) status = session.copySource();
    EXPECT_TRUE(status.isOk()) << status.message();
    EXPECT_TRUE(session.backup().accountSettings().empty());
}

namespace {

// A copy of a backup directory, with `file` (relative) holding `content` instead.
void copyWith(const QString& from, const QString& to, const QString& file, const QByteArray& content) {
    for (const QString& name : filesBelow(from)) bt::writeFile(to + "/" + name, bt::readFile(from + "/" + name));
    bt::writeFile(to + "/" + file, content);
}

// What the backup's own decryption keeps of `file` of an encrypted backup.
QByteArray decryptedPart(const QString& backup, const QString& file, const QString& into) {
    talwen::backup::EncryptedBackup encrypted;
    EXPECT_TRUE(encrypted.open(backup.toStdString()).ok());
    EXPECT_TRUE(encrypted.unlock(kPassword).ok());
    EXPECT_TRUE(QDir().mkpath(into));
    EXPECT_TRUE(encrypted.decryptManifest(into, talwen::backup::BackupManager::kMessengerDomain).ok());
    EXPECT_TRUE(encrypted.decryptFile(file.toStdString()).partial);
    return bt::readFile(into + "/" + file);
}

}  // namespace

// A damaged database of an encrypted backup (cut off, or changed near its end)
// is read as far as it goes, as the same bytes of a plain backup are: the same
// store as the plain twin holding those bytes, and the file decrypted in part as
// one more reason of the partial result.
TEST(EncryptedSessionTest, ADamagedDatabaseIsReadAsFarAsItsPlainTwin) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Pages of 8 KiB keep the schema on page 1, in the first half of the file.
    const QStringList common{"--layout", "db", "--profile", "tiny", "--seed", "5", "--page-size", "8192"};
    const QString plain = root.filePath("plain"), encrypted = root.filePath("encrypted");
    const QJsonObject summary = bt::generateBackup(plain, common);
    bt::generateBackup(encrypted, common + QStringList{"--encrypted", "--password", kPassword, "--kdf-iterations", "1000"});
    const std::string devicePath =
        summary["accounts"].toArray()[0].toObject()["databasePath"].toString().toStdString();
    const QString hash =
        QString::fromStdString(bt::mbdbFileName(talwen::backup::BackupManager::kMessengerDomain, devicePath));
    const QString file = hash.left(2) + "/" + hash;
    const QByteArray cipher = bt::readFile(encrypted + "/" + file);
    const QByteArray clear = bt::readFile(plain + "/" + file);
    ASSERT_EQ(cipher.size(), clear.size() + 16);
    const auto flipped = [&cipher](int fromEnd) {
        QByteArray changed = cipher;
        changed[changed.size() - fromEnd] = char(changed[changed.size() - fromEnd] ^ 0x40);
        return changed;
    };

    struct Case {
        const char* name;
        QByteArray content;
        QByteArray twin;  // null: what the decryption keeps
        std::string reason;
    };
    const int half = cipher.size() / 2;
    const Case cases[] = {
        {"cut in half", cipher.left(half), clear.left(half / 16 * 16),
         "] is cut off (size[" + std::to_string(half) + "] is not a multiple of 16); " + std::to_string(half / 16 * 16) +
             " bytes decrypted"},
        {"cut off by one block", cipher.left(cipher.size() - 16), clear, "] is not above its recorded size["},
        {"its last byte flipped", flipped(1), clear, "] does not end in the padding after its recorded size["},
        {"a byte of its last data block flipped", flipped(20), QByteArray(), "its last bytes may be damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(' ', '-');
        const QString damaged = root.filePath("damaged-" + name), twin = root.filePath("twin-" + name);
        copyWith(encrypted, damaged, file, c.content);
        const QByteArray twinBytes =
            c.twin.isNull() ? decryptedPart(damaged, file, root.filePath("decrypted-" + name)) : c.twin;
        copyWith(plain, twin, file, twinBytes);
        const bt::DirectorySnapshot before = bt::snapshot(damaged);

        RecoverySession plainSession;
        ASSERT_TRUE(scan(plainSession, twin, root.filePath("work-twin-" + name), root.filePath(name + "-twin.sqlite"))
                        .isOk());
        talwen::wchat::StoreSummary twinCounts;
        ASSERT_TRUE(plainSession.summary(&twinCounts).isOk());
        RecoverySession session;
        session.setBackupPassword(kPassword);
        const Status status = scan(session, damaged, root.filePath("work-" + name), root.filePath(name + ".sqlite"));
        ASSERT_TRUE(status.isOk()) << status.message();
        talwen::wchat::StoreSummary counts;
        ASSERT_TRUE(session.summary(&counts).isOk());
        ASSERT_FALSE(counts.partialReasons.empty());
        const std::string& reason = counts.partialReasons.back();
        EXPECT_EQ(0u, reason.find("MM.sqlite decrypted in part: encrypted file[" + (damaged + "/" + file).toStdString()))
            << reason;
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
        EXPECT_GT(counts.liveChats, 0);

        // The twin's store and reasons, and the one of the decryption (the reasons'
        // table is made with the first reason, and its rows are compared below).
        const auto stored = [](const QString& path) {
            std::string text = dump(path);
            const size_t table = text.find("[WC_PartialReason]\n");
            if (table != std::string::npos) text.erase(table, std::string("[WC_PartialReason]\n").size());
            return text;
        };
        EXPECT_TRUE(stored(root.filePath(name + "-twin.sqlite")) == stored(root.filePath(name + ".sqlite")));
        twinCounts.partialReasons.push_back(reason);
        EXPECT_EQ(twinCounts.partialReasons, counts.partialReasons);
        EXPECT_TRUE(before == bt::snapshot(damaged));
    }
}
