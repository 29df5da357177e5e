#pragma once

#include "backup/AccountSettings.h"
#include "backup/BackupInfo.h"
#include "backup/ManifestReading.h"
#include "backup/MbdbRecord.h"
#include "backup/PropertyList.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talwen::backup {

// The application's one object for data read from local device backups: the list
// of backups, their parsed manifests, the messenger's files in the current backup
// and the settings of the messenger accounts found there.
//
// Backups are only read: files are opened read-only, Manifest.db is opened as an
// immutable read-only database, nothing is created beside them.
//
// Threads: no internal lock. One thread at a time may call the operations; a
// caller that hands the object to another thread orders the accesses (the
// application does this through queued signals).
class BackupManager {
public:
    static constexpr const char* kMessengerDomain = "AppDomain-com.tencent.xin";
    // "Documents/" + 32-character account directory.
    static constexpr std::size_t kAccountDirOffset = 10;
    static constexpr std::size_t kAccountDirLength = 32;
    static constexpr std::size_t kAccountPrefixLength = kAccountDirOffset + kAccountDirLength;

    // Where the account's owner is looked up when there is no settings file.
    static constexpr const char* kLoginInfoPath = "Documents/LoginInfo2.dat";

    // The databases of an account ("Documents/<32 hex>/DB/..."): the old main file,
    // the message files of current app versions and their contact file.
    enum class DatabaseKind { Mm, Message, Contact };
    struct AccountDatabaseFile {
        std::string devicePath;
        std::string fileName; // relative to currentBackup
        DatabaseKind kind = DatabaseKind::Mm;
    };

    // What the last locateMessengerFiles found.
    enum class LocateOutcome {
        NotLocated,      // locateMessengerFiles has not run
        Found,           // at least one messenger database
        NoManifest,      // no manifest was loaded for the backup
        NoMessengerData, // manifest read, no messenger database in it
        Encrypted,       // the backup is encrypted; its files cannot be read
        UnreadableManifest, // no messenger database read from a manifest that cannot be read or is damaged
    };

    // ---- Backup list -------------------------------------------------------

    // Appends the backups found under every existing backup root of this
    // computer (see BackupRoots) that are not listed yet. True when at least one
    // root directory exists.
    bool scanBackups();
    // The same over the given root directories, in their order.
    bool scanBackupRoots(const std::vector<std::string>& roots);

    // Appends the backup in directory when its Info.plist exists and is XML.
    // No duplicate check: adding a directory twice lists it twice.
    bool addBackup(const std::string& directory);

    std::size_t backupCount() const { return backups_.size(); }
    // Precondition: index < backupCount() (std::out_of_range otherwise).
    const BackupInfo& backupAt(std::size_t index) const { return backups_.at(index); }
    const std::vector<BackupInfo>& backups() const { return backups_; }

    // The entry for a backup directory, from its Info.plist (and the encryption
    // flag from Manifest.plist); nothing when Info.plist is missing or not XML.
    static std::optional<BackupInfo> readBackupInfo(const std::string& directory);

    // True when the backup's Manifest.plist says IsEncrypted.
    static bool isEncryptedBackup(const std::string& backupPath);
    // What the backup's Manifest.plist holds as IsEncrypted (Absent when the file is
    // missing, refused or no dictionary).
    static PropertyList::Flag encryptedFlag(const std::string& backupPath);
    // Why the backup cannot be read as encrypted nor as plain: an IsEncrypted that
    // is no boolean. Empty when the flag is a boolean or absent.
    static std::string encryptionFlagProblem(const std::string& backupPath);

    // ---- Manifest ----------------------------------------------------------

    // Records of a Manifest.mbdb file; empty when it cannot be read, has a wrong
    // header or goes beyond a limit of InputLimits (with a warning); a record cut
    // off by the end of the file is dropped.
    static std::vector<MbdbRecord> parseManifest(const std::string& manifestPath);

    // Reads the backup's manifest into manifests()[backupPath], replacing an
    // earlier one: Manifest.mbdb, or Manifest.db when there is no Manifest.mbdb.
    // Only the records of the messenger's domain are kept, at most
    // InputLimits::kMaxManifestRecords of them and besides every file isScanFile
    // accepts (up to kMaxManifestKeptRecords); past the limit a warning says what
    // was left out. False, with manifests() unchanged, when the backup has neither.
    bool loadManifest(const std::string& backupPath);
    // What is wrong with the current backup's manifest as loadManifest read it
    // ("the backup's Manifest.db cannot be read (...)", "... is damaged (...)");
    // empty when it was read whole.
    std::string manifestProblem() const;
    // A file the scan of an account cannot do without: a database (a path ending
    // in MM.sqlite, or one databaseKind names) with its -wal, -shm or -journal, a
    // settings file, the login record.
    static bool isScanFile(const std::string& devicePath);

    // Sets currentBackup and fills messengerFiles, databaseFiles, settingsFiles and
    // accountDatabases from the loaded manifest of backupPath; all are emptied first.
    // An encrypted backup fills nothing. Always true; locateOutcome() tells what was
    // found. A damaged manifest's records before the damage are used, with a warning.
    bool locateMessengerFiles(const std::string& backupPath);
    LocateOutcome locateOutcome() const { return locateOutcome_; }

    // ---- Accounts ----------------------------------------------------------

    // Reads the settings file of every settingsFiles entry into accountSettings
    // (an existing key keeps its value). A file that is missing, too large or not
    // a property list is skipped. Then every account of accountDatabases without
    // settings gets its owner from Documents/LoginInfo2.dat (the logged-in account
    // whose user name's MD5 is the directory), else from its contacts (the user
    // name whose MD5 is the directory among WCDB_Contact.sqlite's Friend.userName,
    // then MM.sqlite's Friend.UsrName, read from copies in a temporary directory),
    // under the key "Documents/<dir>/" + the file it came from. Only user name and
    // nickname are set, and the nickname only where the source holds one.
    void readAccountSettings();

    // Empties settingsFiles and accountSettings (back at the start screen, or the
    // account choice cancelled).
    void clearAccounts();

    // Settings of one settings file's content: a binary property list converted by
    // libplist, or an XML property list. Nothing when it is neither, or when it
    // goes beyond a limit of InputLimits (*refusal, when given, names it).
    static std::optional<AccountSettings> parseAccountSettings(const QByteArray& content,
                                                               PropertyList::Refusal* refusal = nullptr);

    // The 32-character account directory of a messenger path
    // ("Documents/<directory>/..."): bytes 11 to 42. Empty for a shorter path.
    static std::string accountDirectory(const std::string& devicePath);
    // Two messenger paths lie in the same account directory: their first 42
    // bytes are equal (both paths at least that long).
    static bool sameAccount(const std::string& pathA, const std::string& pathB);
    // The first databaseFiles path (key order) in the same account directory as
    // the settings path; empty when there is none.
    std::string databaseForSettings(const std::string& settingsPath) const;

    // currentBackup + "/" + the backup file name of a messenger path; empty when
    // the path is not in messengerFiles.
    std::string backupFilePath(const std::string& devicePath) const;

    // The kind of an account database path ("Documents/<32 lower-case hex>/DB/" +
    // "MM.sqlite", "message_<digits>.sqlite" or "WCDB_Contact.sqlite"); nothing for
    // any other path, their -wal and -shm included.
    static std::optional<DatabaseKind> databaseKind(const std::string& devicePath);
    // devicePath is one of accountDatabases' files.
    bool isAccountDatabase(const std::string& devicePath) const;

    // A flag (may be null, and must outlive the object) that, once set, ends the
    // reading of a manifest or of an account's contacts at once: the manifest then
    // counts as not read (manifestProblem says it was stopped).
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // ---- State -------------------------------------------------------------

    const std::map<std::string, std::vector<MbdbRecord>>& manifests() const { return manifests_; }
    const std::string& currentBackup() const { return currentBackup_; }
    // Device path -> file location relative to currentBackup.
    const std::map<std::string, std::string>& messengerFiles() const { return messengerFiles_; }
    const std::map<std::string, std::string>& databaseFiles() const { return databaseFiles_; }
    const std::map<std::string, std::string>& settingsFiles() const { return settingsFiles_; }
    // Settings path -> settings.
    const std::map<std::string, AccountSettings>& accountSettings() const { return accountSettings_; }
    // Account directory -> its databases: the main file first, then the message
    // files by number, then the contact file.
    const std::map<std::string, std::vector<AccountDatabaseFile>>& accountDatabases() const
    {
        return accountDatabases_;
    }

private:
    std::vector<BackupInfo> backups_;
    std::map<std::string, std::vector<MbdbRecord>> manifests_;
    std::string currentBackup_;
    std::map<std::string, std::string> messengerFiles_;
    std::map<std::string, std::string> databaseFiles_;
    std::map<std::string, std::string> settingsFiles_;
    std::map<std::string, AccountSettings> accountSettings_;
    std::map<std::string, std::vector<AccountDatabaseFile>> accountDatabases_;
    LocateOutcome locateOutcome_ = LocateOutcome::NotLocated;
    const std::atomic<bool>* stop_ = nullptr;
    struct LoadedManifest {
        std::string name; // Manifest.mbdb or Manifest.db
        ManifestReading reading;
    };
    std::map<std::string, LoadedManifest> manifestReadings_;
};

} // namespace talwen::backup
