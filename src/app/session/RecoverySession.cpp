#include "app/session/RecoverySession.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "app/export/IndexPage.h"
#include "app/export/MachineExport.h"
#include "app/pages/PageAssets.h"
#include "app/session/FileDigest.h"
#include "app/session/AccountDatabase.h"
#include "backup/EncryptedBackup.h"
#include "backup/ReadOnlyFile.h"
#include "common/WorkDirectories.h"
#include "sqlite_recovery/Database.h"
#include "sqlite_recovery/SeekProgressIndicator.h"
#include "sqldb/SqliteAssistant.h"
#include "wchat/StoreMerger.h"
#include "wchat/WcdbContactDao.h"
#include "wchat/WchatChatToDbSeeker.h"

namespace talwen {
namespace app {

namespace {

using backup::BackupManager;
using common::ErrorInfo;
using common::Status;

// The names of the directories a session makes, each followed by six random characters.
const char* const kWorkPrefix = "wchat-recover-";
const char* const kDecryptedPrefix = "decrypted-";

QString toQ(const std::string& text) { return QString::fromStdString(text); }
std::string toStd(const QString& text) { return text.toStdString(); }

// Checks that a file exists and starts like an SQLite database.
Status checkDatabaseFile(const std::string& path) {
    const QFileInfo info(toQ(path));
    if (!info.exists()) return Status::invalidInput("file not found: " + path);
    if (!info.isFile()) return Status::invalidInput("not a file: " + path);
    sqlite::Database database;
    ErrorInfo error;
    database.open(path, &error);
    if (!error.isSuccess()) {
        return Status::invalidInput("not an SQLite database: " + path + " (" + error.getMessage() + ")");
    }
    return Status::ok();
}

// The settings of the account whose database lies at `databasePath`, if read.
const backup::AccountSettings* ownerOf(const BackupManager& manager, const std::string& databasePath) {
    for (const auto& [settingsPath, settings] : manager.accountSettings()) {
        if (BackupManager::sameAccount(settingsPath, databasePath)) return &settings;
    }
    return nullptr;
}

// Hands the pipeline's stages to the session's observer and notes whether the
// store was finished.
class StageForwarder : public wchat::StageObserver {
public:
    StageForwarder(RecoveryObserver* observer, bool* storeFinished)
        : observer_(observer), storeFinished_(storeFinished) {}
    void onBegin(wchat::Stage stage, const wchat::StageReport& report) override {
        if (observer_) observer_->onStageBegin(stage, report);
    }
    void onEnd(wchat::Stage stage, const wchat::StageReport& report) override {
        if (stage == wchat::Stage::FinishTargetDb) *storeFinished_ = true;
        if (observer_) observer_->onStageEnd(stage, report);
    }
    void onProgress(wchat::Stage stage, uint64_t done, uint64_t total) override {
        if (observer_) observer_->onStageProgress(stage, done, total);
    }

private:
    RecoveryObserver* observer_;
    bool* storeFinished_;
};

}  // namespace

RecoverySession::RecoverySession(RecoveryObserver* observer) : observer_(observer) {
    // A stop also ends a read of the backup's databases through the library.
    backup_.setStopFlag(&cancel_);
}

// The seeker closes its store before the temporary directory with the copy goes.
RecoverySession::~RecoverySession() {
    seeker_.reset();
    keptStore_.reset();
    // The working store is our own work file: it goes with the session.
    if (!workingStore_.isEmpty()) {
        QFile::remove(workingStore_);
        QFile::remove(workingStore_ + QStringLiteral("-journal"));
    }
    removeDecryptedFiles();
    backup::BackupCrypto::wipe(&password_);
}

void RecoverySession::removeDecryptedFiles() {
    if (!encrypted_) return;
    // The copy of a decrypted database is as readable as the database itself; it
    // goes with the work even in a working directory the user keeps.
    if (!copiedPath_.isEmpty()) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(copiedPath_ + QLatin1String(suffix));
    }
    decryptedLock_.reset();
    decryptedDir_.reset();  // removes the directory with everything in it
    encrypted_.reset();
}

void RecoverySession::setBackupPassword(const std::string& password) {
    backup::BackupCrypto::wipe(&password_);
    password_ = password;
}

Status RecoverySession::unlockBackup(const std::string& dir) {
    using Failure = backup::EncryptedBackup::Failure;
    if (password_.empty()) {
        return Status::invalidInput("the backup is encrypted and cannot be read without its password: " + dir);
    }
    Status work = requireWorkDirectory();
    if (!work.isOk()) return work;
    auto encrypted = std::make_unique<backup::EncryptedBackup>();
    backup::EncryptedBackup::Outcome outcome = encrypted->open(dir);
    if (!outcome.ok()) return Status::invalidInput(outcome.message);

    const uint64_t total = encrypted->derivationWork();
    if (observer_) observer_->onBackupDecryption(RecoveryObserver::kKeyDerivation, 0, total);
    outcome = encrypted->unlock(password_, [this, total](uint64_t done) {
        if (observer_) observer_->onBackupDecryption(RecoveryObserver::kKeyDerivation, std::min(done, total), total);
        return !cancel_.load();
    });
    backup::BackupCrypto::wipe(&password_);
    password_.clear();
    if (outcome.failure == Failure::Stopped) return Status::cancelled("recovery cancelled");
    if (!outcome.ok()) return Status::invalidInput(outcome.message);

    // Inside the working directory, private to this user, and gone with the session;
    // what a killed run decrypted there goes first.
    removeAbandonedWork(workDirectory_, kDecryptedPrefix);
    decryptedDir_ = std::make_unique<QTemporaryDir>(workDirectory_ + QStringLiteral("/") +
                                                    QLatin1String(kDecryptedPrefix) + QStringLiteral("XXXXXX"));
    if (decryptedDir_->isValid()) decryptedLock_ = common::lockWorkDirectory(toStd(decryptedDir_->path()));
    if (!decryptedDir_->isValid() || !decryptedLock_) {
        decryptedDir_.reset();
        return Status::ioError("cannot create a directory for the decrypted files in " + toStd(workDirectory_));
    }
    QFile::setPermissions(decryptedDir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    outcome = encrypted->decryptManifest(decryptedDir_->path(), BackupManager::kMessengerDomain,
                                         &BackupManager::isScanFile);
    encrypted_ = std::move(encrypted);
    if (!outcome.ok()) return Status::invalidInput(outcome.message);
    return Status::ok();
}

// The files the recovery reads before any page is drawn: every account's database
// with its journal files (the account choice samples them all) and settings.
Status RecoverySession::decryptMessengerFiles() {
    using Failure = backup::EncryptedBackup::Failure;
    std::vector<std::string> wanted;
    std::map<std::string, std::string> devicePaths;  // file name -> device path
    uint64_t total = 0;
    const auto& databases = backup_.databaseFiles();
    for (const auto& [path, fileName] : backup_.messengerFiles()) {
        auto isDatabase = [this, &databases](const std::string& devicePath) {
            return databases.count(devicePath) > 0 || backup_.isAccountDatabase(devicePath);
        };
        // LoginInfo2.dat names the owner of an account without a settings file.
        bool needed = isDatabase(path) || backup_.settingsFiles().count(path) > 0 ||
                      path == BackupManager::kLoginInfoPath;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const std::string ending(suffix);
            if (path.size() > ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0 &&
                isDatabase(path.substr(0, path.size() - ending.size()))) {
                needed = true;
            }
        }
        if (!needed) continue;
        wanted.push_back(fileName);
        devicePaths[fileName] = path;
        const auto record = encrypted_->fileRecords().find(fileName);
        if (record != encrypted_->fileRecords().end()) total += record->second.size;
    }
    uint64_t before = 0;
    if (observer_) observer_->onBackupDecryption(RecoveryObserver::kFileDecryption, 0, total);
    for (const std::string& fileName : wanted) {
        const auto outcome = encrypted_->decryptFile(fileName, [this, before, total](uint64_t done) {
            if (observer_) {
                observer_->onBackupDecryption(RecoveryObserver::kFileDecryption, std::min(before + done, total), total);
            }
            return !cancel_.load();
        });
        if (outcome.failure == Failure::Stopped) return Status::cancelled("recovery cancelled");
        // One damaged file costs only what needs it: the account whose database it
        // is, or, when its first bytes could be decrypted, what the rest held.
        if (!outcome.ok()) {
            qWarning().noquote() << QString::fromStdString(outcome.message);
            if (outcome.partial) decryptionDamage_[devicePaths[fileName]] = outcome.message;
            else decryptionFailures_[fileName] = outcome.message;
        }
        const auto record = encrypted_->fileRecords().find(fileName);
        if (record != encrypted_->fileRecords().end()) before += record->second.size;
    }
    if (observer_) observer_->onBackupDecryption(RecoveryObserver::kFileDecryption, total, total);
    return Status::ok();
}

void RecoverySession::requestCancel() {
    cancel_ = true;
    for (sqlite::SeekProgressIndicator& indicator : indicators_) indicator.requestStop();
}

Status RecoverySession::openBackup(const std::string& dir) {
    const QFileInfo info(toQ(dir));
    if (!info.exists()) return Status::invalidInput("backup directory not found: " + dir);
    if (!info.isDir()) return Status::invalidInput("not a backup directory: " + dir);
    const std::string encrypted = "the backup is encrypted and cannot be read without its password: " + dir;
    // Neither encrypted nor plain can be assumed of a flag that is no boolean.
    const std::string flagProblem = BackupManager::encryptionFlagProblem(dir);
    if (!flagProblem.empty()) return Status::invalidInput(flagProblem + ": " + dir);
    // An encrypted backup is read through the directory of its decrypted files.
    std::string source = dir;
    if (BackupManager::isEncryptedBackup(dir)) {
        removeDecryptedFiles();
        const Status unlocked = unlockBackup(dir);
        if (!unlocked.isOk()) return unlocked;
        source = toStd(decryptedDir_->path());
    }
    if (!backup_.loadManifest(source)) {
        return Status::invalidInput("not an iTunes backup (no Manifest.mbdb or Manifest.db): " + dir);
    }
    if (cancel_) return Status::cancelled("recovery cancelled");
    backup_.locateMessengerFiles(source);
    if (backup_.locateOutcome() == BackupManager::LocateOutcome::Encrypted) return Status::invalidInput(encrypted);
    if (backup_.locateOutcome() == BackupManager::LocateOutcome::UnreadableManifest) {
        return Status::invalidInput(backup_.manifestProblem() + ": " + dir);
    }
    if (backup_.databaseFiles().empty()) return Status::invalidInput("no messenger data in the backup: " + dir);
    if (encrypted_) {
        const Status decrypted = decryptMessengerFiles();
        if (!decrypted.isOk()) return decrypted;
    }
    backup_.readAccountSettings();
    if (cancel_) return Status::cancelled("recovery cancelled");
    backupOpen_ = true;
    return Status::ok();
}

Status RecoverySession::chooseAccount(const std::string& account) {
    if (!backupOpen_) return Status::invalidInput("no backup is open");
    const auto& databases = backup_.databaseFiles();
    auto choose = [this](const std::string& databasePath, const std::string& userName) {
        databasePath_ = databasePath;
        accountUserName_ = userName;
        accountDirectory_ = BackupManager::accountDirectory(databasePath);
        // Pages rendered from a kept store link media of this account too.
        mediaFiles_ = mediaFileMap(backup_);
        context_ = accountRenderContext(backup_, toQ(accountDirectory_), userName);
        return Status::ok();
    };
    if (account.empty()) {
        if (databases.size() == 1) {
            const std::string& path = databases.begin()->first;
            const backup::AccountSettings* owner = ownerOf(backup_, path);
            return choose(path, owner ? owner->userName : std::string());
        }
        return Status::invalidInput("the backup holds " + std::to_string(databases.size()) +
                                    " messenger accounts; choose one with --account (see: wchat-recover "
                                    "accounts DIR)");
    }
    for (const auto& entry : databases) {
        if (BackupManager::accountDirectory(entry.first) != account) continue;
        const backup::AccountSettings* owner = ownerOf(backup_, entry.first);
        if (owner == nullptr && databases.size() > 1) {
            return Status::invalidInput("the settings of account " + account +
                                        " cannot be read; name it by its user name");
        }
        return choose(entry.first, owner ? owner->userName : std::string());
    }
    for (const auto& [settingsPath, settings] : backup_.accountSettings()) {
        if (settings.userName != account) continue;
        const std::string database = backup_.databaseForSettings(settingsPath);
        if (!database.empty()) return choose(database, settings.userName);
    }
    return Status::invalidInput("no messenger account named " + account + " in the backup");
}

Status RecoverySession::useDatabaseFile(const std::string& path) {
    const Status checked = checkDatabaseFile(path);
    if (checked.isOk()) databaseFile_ = path;
    return checked;
}

Status RecoverySession::openKeptStore(const std::string& path) {
    const Status checked = checkDatabaseFile(path);
    if (!checked.isOk()) return checked;
    ErrorInfo error;
    std::unique_ptr<wchat::RecoveryStore> store = wchat::RecoveryStore::openKept(path, &error);
    if (!store) {
        // A file SQLite cannot open at all says why; one without our tables is named as such.
        if (error.getFunctionName() == "openKept") return Status::invalidInput("not a recovery store: " + path);
        return Status::fromError(error, Status::Kind::IoError, "cannot open " + path + ": ");
    }
    keptStore_ = std::move(store);
    summary_.reset();
    report_.keptStore = toQ(path);
    return Status::ok();
}

AccountSampling RecoverySession::sampleAccounts() const {
    return sampleAccountFriends(toQ(backup_.currentBackup()), databaseFileMap(backup_), &cancel_);
}

void RecoverySession::removeAbandonedWork(const QString& parent, const char* prefix) {
    for (const common::AbandonedWork& work : common::removeAbandonedWork(toStd(parent), {prefix}))
        qWarning().noquote() << toQ(common::abandonedWorkText(work));
}

Status RecoverySession::setWorkDirectory(const std::string& directory, bool freshInside) {
    workLock_.reset();
    if (!directory.empty() && !QDir().mkpath(toQ(directory))) {
        return Status::ioError("cannot create the working directory: " + directory);
    }
    if (!directory.empty() && !freshInside) {
        workDirectory_ = toQ(directory);
        return Status::ok();
    }
    // A fresh directory of our own, removed with the session: inside the one the
    // user names, files already there (another copy with its -wal and -shm) are
    // never touched. What a killed run left there goes first.
    const QString parent = directory.empty() ? QDir::tempPath() : toQ(directory);
    removeAbandonedWork(parent, kWorkPrefix);
    temporaryWork_ = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/") + QLatin1String(kWorkPrefix) +
                                                     QStringLiteral("XXXXXX"));
    std::string failure;
    if (temporaryWork_->isValid()) workLock_ = common::lockWorkDirectory(toStd(temporaryWork_->path()), &failure);
    if (!temporaryWork_->isValid() || !workLock_) {
        temporaryWork_.reset();
        if (directory.empty()) return Status::ioError("cannot create a temporary working directory");
        return Status::ioError("cannot create a directory inside the working directory: " + directory);
    }
    workDirectory_ = temporaryWork_->path();
    return Status::ok();
}

Status RecoverySession::requireWorkDirectory() {
    return workDirectory_.isEmpty() ? setWorkDirectory(std::string()) : Status::ok();
}

namespace {

std::future<FileDigest> digestOnWorker(const QString& path) {
    return std::async(std::launch::async, [path] { return FileDigest::of(path); });
}

// The contacts of each contact database copy join the scan's live contacts; one
// that cannot be read is a reason of a partial result, not a failure.
void addContactDatabases(wchat::WchatChatToDbSeeker& seeker, const std::vector<QString>& copies, bool noteUnread,
                         const std::atomic<bool>* stop) {
    for (const QString& copy : copies) {
        ErrorInfo error;
        sqlite3* db = sqldb::SqliteAssistant::openDatabaseReadOnly(toStd(copy), &error, stop);
        std::vector<std::shared_ptr<wchat::WchatFriend>> contacts;
        if (error.isSuccess()) contacts = wchat::WcdbContactDao::selectFriends(db, &error);
        if (db != nullptr) sqldb::SqliteAssistant::closeDatabase(db);
        const std::string name = QFileInfo(copy).fileName().toStdString();
        seeker.addKnownContacts(std::move(contacts),
                                error.isSuccess() || !noteUnread ? ""
                                                                 : "contacts of " + name + " not read: " + error.getMessage());
    }
}

// "message_12.sqlite" -> 12; other names sort after every message file.
uint64_t messageFileNumber(const QString& name) {
    static const QString prefix = QStringLiteral("message_");
    bool ok = false;
    const uint64_t number =
        name.startsWith(prefix) ? name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0).toULongLong(&ok) : 0;
    return ok ? number : UINT64_MAX;
}

}  // namespace

Status RecoverySession::copySource() {
    const Status work = requireWorkDirectory();
    if (!work.isOk()) return work;
    DatabaseCopy copy;
    otherSources_.clear();
    // Every other file read is hashed while it is copied, like the main one.
    const auto hashBefore = [this](const QString& name, const QString& path) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) return;
        HashedSource source;
        source.name = name;
        source.path = QFileInfo(path).absoluteFilePath();
        source.before = digestOnWorker(source.path);
        otherSources_.push_back(std::move(source));
    };
    report_.started = QDateTime::currentDateTimeUtc();
    if (!databaseFile_.empty()) {
        report_.source = toQ(databaseFile_);
        sourceFile_ = QFileInfo(toQ(databaseFile_)).absoluteFilePath();
        // The source's digest is taken while it is copied: both only read it.
        std::future<FileDigest> before = digestOnWorker(sourceFile_);
        hashBefore(QFileInfo(sourceFile_).fileName() + QStringLiteral("-wal"), sourceFile_ + QStringLiteral("-wal"));
        copy = copyDatabaseFile(toQ(databaseFile_), workDirectory_);
        report_.before = before.get();
    } else if (!databasePath_.empty()) {
        const std::string source = backup_.backupFilePath(databasePath_);
        const auto stored = backup_.databaseFiles().find(databasePath_);
        if (stored != backup_.databaseFiles().end()) {
            const auto failure = decryptionFailures_.find(stored->second);
            if (failure != decryptionFailures_.end()) return Status::invalidInput(failure->second);
        }
        // Never opened unless it is a regular file of the backup: a planted link
        // or pipe must not be read, not even to check its header.
        if (source.empty() || stored == backup_.databaseFiles().end() ||
            !backup::ReadOnlyFile::isRegularFileInside(toQ(backup_.currentBackup()), toQ(stored->second))) {
            return Status::invalidInput("the backup lacks the file of " + databasePath_);
        }
        const Status checked = checkDatabaseFile(source);
        if (!checked.isOk()) return checked;
        report_.source = toQ(backup_.currentBackup());
        sourceFile_ = QFileInfo(toQ(source)).absoluteFilePath();
        std::future<FileDigest> before = digestOnWorker(sourceFile_);
        const auto hashDevicePath = [&](const std::string& devicePath) {
            const std::string name = devicePath.substr(devicePath.rfind('/') + 1);
            hashBefore(toQ(name), toQ(backup_.backupFilePath(devicePath)));
        };
        hashDevicePath(databasePath_ + "-wal");
        const auto account = backup_.accountDatabases().find(BackupManager::accountDirectory(databasePath_));
        if (account != backup_.accountDatabases().end()) {
            for (const BackupManager::AccountDatabaseFile& database : account->second) {
                if (database.devicePath == databasePath_) continue;
                hashDevicePath(database.devicePath);
                hashDevicePath(database.devicePath + "-wal");
            }
        }
        copy = copyAccountDatabase(backup_, accountUserName_, workDirectory_);
        report_.before = before.get();
        if (copy.status.isOk()) {
            mediaFiles_ = mediaFileMap(backup_);
            context_ = accountRenderContext(backup_, copy.accountDir, accountUserName_);
            accountDirectory_ = toStd(copy.accountDir);
        }
    } else {
        return Status::invalidInput("no database was chosen");
    }
    for (HashedSource& other : otherSources_) other.before.wait();
    if (!copy.status.isOk()) return copy.status;
    copiedPath_ = copy.copiedPath;
    copiedContactDatabases_.clear();
    notCopied_ = copy.notCopied;
    // A file of the account decrypted in part is read as far as it goes.
    for (const auto& [devicePath, message] : decryptionDamage_) {
        if (!databasePath_.empty() && BackupManager::sameAccount(devicePath, databasePath_))
            notCopied_.push_back(devicePath.substr(devicePath.rfind('/') + 1) + " decrypted in part: " + message);
    }
    scanSources_.clear();
    for (const CopiedDatabase& database : copy.databases) {
        const QString name = QFileInfo(database.path).fileName();
        if (database.kind == backup::BackupManager::DatabaseKind::Contact) {
            copiedContactDatabases_.push_back(database.path);
        } else {
            scanSources_.push_back({database.path, name});
        }
    }
    // The message files by their number, then MM.sqlite (the main copy): the
    // pages of the tables the app moved out of it hold copies of the messages
    // files' rows, which its scan then recognises instead of storing.
    std::stable_sort(scanSources_.begin(), scanSources_.end(), [this](const ScanSource& a, const ScanSource& b) {
        const bool aMain = a.path == copiedPath_;
        const bool bMain = b.path == copiedPath_;
        if (aMain != bMain) return bMain;
        return messageFileNumber(a.name) < messageFileNumber(b.name);
    });
    report_.sourceFile = sourceFile_;
    report_.workingCopy = QFileInfo(copiedPath_).absoluteFilePath();
    report_.workingCopyDigest = FileDigest::of(copiedPath_);
    return Status::ok();
}

bool RecoverySession::scanOne(wchat::WchatChatToDbSeeker& seeker, unsigned threads, ErrorInfo* error) {
    for (sqlite::SeekProgressIndicator& indicator : indicators_) indicator.reset();
    seeker.setFriendSeekProgress(&indicators_[RecoveryObserver::kFriendSeek]);
    seeker.setChatTableSeekProgress(&indicators_[RecoveryObserver::kChatTableSeek]);
    seeker.setChatSeekProgress(&indicators_[RecoveryObserver::kChatSeek]);
    bool storeFinished = false;
    StageForwarder stages(observer_, &storeFinished);
    seeker.setStageObserver(&stages);
    seeker.setCancelFlag(&cancel_);

    // One watcher per seek polls its indicator until the seek has finished or the
    // recovery has ended (a seek that never starts never finishes).
    std::atomic<bool> running{true};
    std::vector<std::thread> watchers;
    if (observer_ != nullptr) {
        for (int seek = 0; seek < 3; ++seek) {
            watchers.emplace_back([this, &running, seek] {
                const auto which = static_cast<RecoveryObserver::Seek>(seek);
                ProgressWatcher::watch(
                    indicators_[seek], [this, which](const ProgressReport& report) { observer_->onSeekProgress(which, report); },
                    [&running] { return running.load(); });
            });
        }
    }
    seeker.run(threads, wchat::WchatChatToDbSeeker::kSeekFriends | wchat::WchatChatToDbSeeker::kSeekChatTables, error);
    running = false;
    for (std::thread& watcher : watchers) watcher.join();
    // The pipeline must not keep a pointer to the forwarder that dies here.
    seeker.setStageObserver(nullptr);
    return storeFinished;
}

Status RecoverySession::recover(unsigned threads) {
    if (copiedPath_.isEmpty()) return Status::invalidInput("the database was not copied");
    if (seeker_) return Status::invalidInput("the recovery has run already");
    const unsigned seekThreads = threads > 0 ? threads : seekThreadCount(std::thread::hardware_concurrency());
    seekThreads_ = seekThreads;
    // The store lives in a file of the working directory, not in memory, so a
    // large database does not need memory in proportion. A store left by an
    // earlier scan there is replaced, with its journal. Each further file of the
    // account is scanned into a store of its own beside it, then added to it.
    const QString storePath = QDir(workDirectory_).filePath(QString::fromLatin1(kWorkingStoreName));
    std::vector<ScanSource> sources = scanSources_;
    if (sources.empty()) sources.push_back({copiedPath_, QFileInfo(sourceFile_).fileName()});
    // One part store per further file: a file's part is added while the next is scanned.
    const auto partPathOf = [&storePath](size_t index) {
        return storePath + QStringLiteral(".part") + QString::number(index);
    };
    QStringList stale{storePath, storePath + QStringLiteral("-journal")};
    for (size_t index = 1; index < sources.size(); ++index)
        stale << partPathOf(index) << partPathOf(index) + QStringLiteral("-journal");
    for (const QString& file : stale) {
        if (QFileInfo::exists(file) && !QFile::remove(file)) {
            return Status::ioError("cannot replace the working store: " + toStd(file));
        }
    }
    workingStore_ = storePath;
    summary_.reset();

    // A file that cannot be read is a reason of a partial result; the first file
    // whose store is finished holds the others' rows.
    std::vector<std::string> unread = notCopied_;
    ErrorInfo firstFailure;
    ErrorInfo laterFailure;
    std::unique_ptr<wchat::StoreMerger> merger;
    // The live messages' keys of the files added so far, read anew only for the file added last.
    const auto copies = std::make_unique<wchat::OtherFileCopies>();
    int64_t rejected = 0;
    ErrorInfo error;
    // The file scanned before, being added to the store on a thread of its own
    // while the next file's live rows are copied; the next file's carving waits
    // for it (the copies it recognises are of every file added before).
    std::future<void> adding;
    ErrorInfo addError;
    const auto added = [&adding, &addError, &error]() {
        if (adding.valid()) adding.get();
        if (!addError.isSuccess() && error.isSuccess()) error = addError;
        return error.isSuccess();
    };
    bool skipped = false;  // a stop left something unread
    for (size_t index = 0; index < sources.size(); ++index) {
        if (cancel_) {
            skipped = true;
            break;
        }
        const ScanSource& source = sources[index];
        const bool main = !seeker_;
        const QString target = main ? storePath : partPathOf(index);
        // What a file that could not be read left there is not a store.
        QFile::remove(target);
        QFile::remove(target + QStringLiteral("-journal"));
        auto seeker = std::make_unique<wchat::WchatChatToDbSeeker>(toStd(source.path), toStd(target), nullptr);
        // A file the backup keeps as the messenger's is carved even when its schema
        // lists no conversation; a file given directly must look like one.
        seeker->setKnownMessengerFile(databaseFile_.empty());
        seeker->setMergedLater(sources.size() > 1);
        addContactDatabases(*seeker, copiedContactDatabases_, main, &cancel_);
        if (observer_ && sources.size() > 1) observer_->onSourceFile(index, sources.size(), toStd(source.name));
        // Carved copies of the messages already in the store are recognised, not stored.
        if (merger) {
            copies->startFile();
            seeker->setOtherFileCopiesSource([&]() -> wchat::OtherFileCopies* {
                if (!added()) return nullptr;
                ErrorInfo loadError;
                copies->load(seeker_->getTargetDb(), &loadError);
                // The store's pages just read are not needed while this file is carved.
                sqlite3_db_release_memory(seeker_->getTargetDb());
                // Without the keys the copies are stored, and the merge drops them.
                return loadError.isSuccess() ? copies.get() : nullptr;
            });
        }
        ErrorInfo scanError;
        const bool finished = scanOne(*seeker, seekThreads, &scanError);
        // A scan that ended before its carving did not wait for the file before.
        if (!added()) break;
        if (!finished) {
            if (cancel_) {
                skipped = true;
                break;
            }
            if (firstFailure.isSuccess()) firstFailure = scanError;
            unread.push_back(toStd(source.name) + " not read: " + scanError.getMessage());
            continue;
        }
        // A stop the seeker met; a stop that came as the store was finished skipped nothing.
        if (!scanError.isSuccess()) {
            if (cancel_) skipped = true;
            else if (laterFailure.isSuccess()) laterFailure = scanError;
        }
        rejected += static_cast<int64_t>(seeker->getRejectedChats());
        if (main) {
            seeker_ = std::move(seeker);
            merger = std::make_unique<wchat::StoreMerger>(seeker_->getTargetDb(), toStd(source.name),
                                                          seeker_->getPageCount(), seeker_->getNamelessOwners(),
                                                          &error);
            if (!error.isSuccess()) break;
            merger->addLiveCounts(seeker_->getLiveCounted());
            // Its store waits for the other files' rows; nothing else of its scan is needed.
            if (sources.size() > 1) seeker_->releaseSource();
            continue;
        }
        const uint32_t pages = seeker->getPageCount();
        wchat::StoreMerger::NamelessOwners nameless = seeker->getNamelessOwners();
        wchat::RecoveryStore::CountedLinks counted = seeker->getLiveCounted();
        seeker->close();
        adding = std::async(std::launch::async, [&merger, &addError, part = partPathOf(index),
                                                 name = toStd(source.name), pages, nameless = std::move(nameless),
                                                 counted = std::move(counted), taken = copies->pages()]() {
            merger->add(toStd(part), name, pages, nameless, &addError, &taken);
            if (addError.isSuccess()) merger->addLiveCounts(counted);
            QFile::remove(part);
            QFile::remove(part + QStringLiteral("-journal"));
        });
    }
    added();
    if (merger && error.isSuccess()) {
        for (const std::string& reason : unread) {
            merger->notePartial(reason, &error);
            if (!error.isSuccess()) break;
        }
    }
    if (merger && error.isSuccess() && sources.size() > 1) {
        if (observer_) observer_->onMergingFiles(sources.size());
        merger->finish(&error);
    }
    if (seeker_) seeker_->getStore()->setRejectedChats(rejected);
    // The sources again after the scan: equal digests show they were not written.
    // The scan read only the working copies, so the results can be read meanwhile.
    afterDigest_ = digestOnWorker(sourceFile_);
    for (HashedSource& other : otherSources_) other.after = digestOnWorker(other.path);
    report_.finished = QDateTime::currentDateTimeUtc();
    // A stop, whenever it came, leaves a finished store with what was found.
    storeReady_ = seeker_ != nullptr && error.isSuccess();
    if (!error.isSuccess()) return Status::fromError(error, Status::Kind::Failed, "recovery failed: ");
    if (skipped) {
        partial_ = storeReady_;
        return Status::cancelled("recovery cancelled");
    }
    if (!seeker_) return Status::fromError(firstFailure, Status::Kind::Failed, "recovery failed: ");
    if (!laterFailure.isSuccess()) return Status::fromError(laterFailure, Status::Kind::Failed, "recovery failed: ");
    return Status::ok();
}

sqlite3* RecoverySession::storeConnection() const {
    if (keptStore_) return keptStore_->connection();
    if (!seeker_ || !storeReady_) return nullptr;  // none, or one the recovery could not finish
    return seeker_->getTargetDb();
}

Status RecoverySession::loadResults(uint32_t friendRowCap, uint32_t lostChatRowCap) {
    sqlite3* store = storeConnection();
    if (store == nullptr) return Status::invalidInput("there is no recovery store to read");
    ErrorInfo error;
    results_.loadFriends(store, &error, friendRowCap);
    if (error.isSuccess()) results_.loadLostFriendChats(store, &error, lostChatRowCap);
    if (!error.isSuccess()) return Status::fromError(error, Status::Kind::Failed, "cannot read the recovery store: ");
    // The recovered messages are the summary's carved ones: one scan of the
    // message table serves both.
    wchat::StoreSummary counts;
    const Status counted = summary(&counts);
    if (counted.isOk()) results_.setRecoveredCount(counts.carvedChats);
    return counted;
}

Status RecoverySession::summary(wchat::StoreSummary* summary) const {
    const wchat::RecoveryStore* store =
        keptStore_ ? keptStore_.get() : storeConnection() != nullptr ? seeker_->getStore() : nullptr;
    if (store == nullptr) return Status::invalidInput("there is no recovery store to read");
    if (summary_) {
        *summary = *summary_;
        return Status::ok();
    }
    ErrorInfo error;
    *summary = store->summary(&error);
    if (error.isSuccess()) summary_ = *summary;
    return Status::fromError(error, Status::Kind::Failed, "cannot read the recovery store: ");
}

Status RecoverySession::keepStore(const std::string& path) {
    wchat::RecoveryStore* store = seeker_ && storeConnection() != nullptr ? seeker_->getStore() : nullptr;
    if (store == nullptr) return Status::invalidInput("there is no recovery store to keep");
    ErrorInfo error;
    store->saveTargetDb(path, &error);
    return Status::fromError(error, Status::Kind::IoError, "cannot keep the recovery store: ");
}

RenderContext RecoverySession::renderContext() const {
    RenderContext context = context_;
    context.friendMap = &results_.friendMap();
    context.mediaFiles = &mediaFiles_;
    context.utc = utc_;
    if (encrypted_) {
        backup::EncryptedBackup* encrypted = encrypted_.get();
        context.prepareMedia = [encrypted](const QString& fileName) {
            const auto outcome = encrypted->decryptFile(fileName.toStdString());
            if (!outcome.ok()) qWarning().noquote() << QString::fromStdString(outcome.message);
        };
    }
    if (!pictureCache_.isEmpty()) {
        context.pictureCacheDir = pictureCache_;
        context.ownerUsrName = toQ(accountUserName_);
    }
    return context;
}

ExportOutcome RecoverySession::exportAll(const std::string& exportDir) {
    ExportOutcome outcome;
    sqlite3* store = storeConnection();
    if (store == nullptr) {
        outcome.status = Status::invalidInput("there is no recovery store to export");
        return outcome;
    }
    const QFileInfo target(toQ(exportDir));
    if (target.exists() && !target.isDir()) {
        outcome.status = Status::invalidInput("export target is not a directory: " + exportDir);
        return outcome;
    }
    if (!QDir().mkpath(toQ(exportDir))) {
        outcome.status = Status::ioError("cannot create the export directory: " + exportDir);
        return outcome;
    }
    outcome.status = requireWorkDirectory();
    if (!outcome.status.isOk()) return outcome;
    if (!PageAssets::install(workDirectory_)) {
        outcome.status = Status::ioError("cannot install the page assets in " + toStd(workDirectory_));
        return outcome;
    }
    ChatExporter exporter(store, results_, renderContext());
    exporter.setPacing(0, 0);
    exporter.setCancelFlag(&cancel_);
    if (!exporter.prepareExportDirectory(toQ(exportDir), workDirectory_)) {
        outcome.status = Status::ioError("cannot prepare the export directory below " + exportDir);
        return outcome;
    }
    const std::vector<ExportItem> items = ChatExporter::exportAllSet(results_);
    outcome.total = static_cast<int>(items.size());
    const int written = static_cast<int>(exporter.exportConversations(items, [&](const ExportProgress& step) {
        if (!step.finished && !step.page.written && outcome.failed++ == 0) {
            outcome.firstFailure = toStd(step.page.path);
        }
        if (step.cancelled) outcome.cancelled = true;
        if (observer_) observer_->onExportProgress(step);
    }).size());
    outcome.directory = toStd(exporter.exportDirectory());
    outcome.written = written - outcome.failed;
    if (outcome.cancelled) {
        outcome.status = Status::cancelled("export cancelled");
        return outcome;
    }
    const Status overview = writeExportOverview(exporter, &outcome.failedFiles);
    // Both what failed among the pages and among the files that list them.
    std::string failures;
    if (outcome.failed > 0) {
        failures = std::to_string(outcome.failed) + " of " + std::to_string(outcome.total) +
                   " conversation pages could not be written, first: " + outcome.firstFailure;
    }
    if (!overview.isOk()) failures += (failures.empty() ? "" : "; ") + overview.message();
    if (!failures.empty()) outcome.status = Status::ioError(failures);
    return outcome;
}

void RecoverySession::settleAfterDigest() {
    if (afterDigest_.valid()) report_.after = afterDigest_.get();
    for (HashedSource& other : otherSources_) {
        if (!other.before.valid() || !other.after.valid()) continue;
        ScanReport::OtherFile file;
        file.name = other.name;
        file.path = other.path;
        file.before = other.before.get();
        file.after = other.after.get();
        report_.otherFiles.push_back(file);
    }
}

const ScanReport& RecoverySession::scanReport() {
    settleAfterDigest();
    return report_;
}

Status RecoverySession::writeExportOverview(const ChatExporter& exporter, std::vector<std::string>* failedFiles) {
    std::vector<std::string> failed;
    sqlite3* store = storeConnection();
    const QString exportDir = exporter.exportDirectory();

    ScanReport report = scanReport();
    report.toolVersion = QStringLiteral(WCR_VERSION);
    wchat::StoreSummary counts;
    if (summary(&counts).isOk()) report.countFrom(store, counts, results_);
    report.settings = {{QStringLiteral("account"), toQ(accountUserName_.empty() ? accountDirectory_ : accountUserName_)},
                       {QStringLiteral("threads"), seekThreads_ > 0 ? QString::number(seekThreads_) : QString()},
                       {QStringLiteral("workDirectory"), workDirectory_},
                       {QStringLiteral("temporaryWorkDirectory"), temporaryWork_ ? QStringLiteral("yes") : QStringLiteral("no")},
                       {QStringLiteral("times"), utc_ ? QStringLiteral("UTC") : QStringLiteral("local time")},
                       {QStringLiteral("pictureCache"), pictureCache_},
                       {QStringLiteral("exportDirectory"), exportDir}};
    std::string problems;
    if (!writeScanReport(exportDir, report, utc_)) {
        problems = "cannot write the scan report in " + toStd(exportDir);
        failed.push_back(toStd(exportDir + QStringLiteral("/report.html")));
    }

    IndexHeader header;
    header.ownerUsrName = toQ(accountUserName_);
    if (backupOpen_) {
        if (const std::optional<backup::AccountSettings> owner = ownerSettings(backup_, accountUserName_)) {
            header.ownerNickName = toQ(owner->nickName);
        }
    }
    header.source = report.source.isEmpty() ? report.keptStore : report.source;
    header.scanTime = report.started;
    header.utc = utc_;
    header.hasReport = true;
    const PageFile index = writeIndexPage(exportDir, header, exporter.exported());
    if (!index.written) failed.push_back(toStd(index.path));

    MachineExportContext machine;
    machine.friendMap = &results_.friendMap();
    machine.pages = &exporter.exported();
    machine.ownerUsrName = toQ(accountUserName_);
    machine.utc = utc_;
    const MachineExportOutcome files = writeMachineExport(store, exportDir, machine);
    for (const QString& file : files.failedFiles) failed.push_back(toStd(file));

    std::string named;
    for (size_t i = problems.empty() ? 0 : 1; i < failed.size(); ++i) named += (named.empty() ? "" : ", ") + failed[i];
    if (!named.empty()) problems += (problems.empty() ? "cannot write " : "; cannot write ") + named;
    if (failedFiles != nullptr) *failedFiles = failed;
    return problems.empty() ? Status::ok() : Status::ioError(problems);
}

}  // namespace app
}  // namespace talwen
