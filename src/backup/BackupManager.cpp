#include "backup/BackupManager.h"

#include "backup/BackupRoots.h"
#include "backup/BoundedXml.h"
#include "backup/InputLimits.h"
#include "backup/LoginInfo.h"
#include "backup/ManifestDb.h"
#include "backup/MbdbParser.h"
#include "backup/PropertyList.h"
#include "backup/ReadOnlyFile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QTemporaryDir>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <sqlite3.h>

#include "sqldb/SqliteAssistant.h"

namespace talwen::backup {

namespace {

const char* const kInfoPlist = "Info.plist";
const char* const kManifestPlist = "Manifest.plist";
const char* const kManifestMbdb = "Manifest.mbdb";
const char* const kManifestDb = "Manifest.db";
const char* const kDatabaseName = "MM.sqlite";
const char* const kSettingsName = "mmsetting.archive";

std::string inBackup(const std::string& backupPath, const char* name)
{
    return backupPath + BackupRoots::separator() + name;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

void reportRefusal(PropertyList::Refusal refusal, const QString& path)
{
    if (const char* limit = PropertyList::limitName(refusal))
        InputLimits::reportExceeded(limit, path, PropertyList::limitValue(refusal));
}

// The records of a Manifest.mbdb or (sqlite) Manifest.db of one domain, or of every
// domain when domain is empty. Past the record limit only the files a scan needs
// are kept, with a warning; *reading (when given) tells how the read ended.
std::vector<MbdbRecord> readManifestRecords(const std::string& path, bool sqlite, const std::string& domain,
                                            ManifestReading* reading = nullptr,
                                            const std::atomic<bool>* stop = nullptr)
{
    const QString file = toQString(path);
    const MbdbParser::Selection selection{domain, InputLimits::kMaxManifestRecords, &BackupManager::isScanFile,
                                          InputLimits::kMaxManifestKeptRecords};
    ManifestReading ignored;
    ManifestReading& result = reading ? *reading : ignored;
    result = ManifestReading();
    std::vector<MbdbRecord> records;
    if (sqlite) {
        records = ManifestDb::readFiles(path, selection, &result, stop);
    } else {
        const auto content = ReadOnlyFile::readAll(file, InputLimits::kMaxManifestMbdbBytes);
        const auto* bytes = content ? reinterpret_cast<const std::uint8_t*>(content->constData()) : nullptr;
        const std::size_t size = content ? std::size_t(content->size()) : 0;
        if (!content) {
            result.ending = ManifestReading::Ending::Unreadable;
            result.why = "the file cannot be read";
        } else if (!MbdbParser::hasHeader(bytes, size)) {
            result.ending = ManifestReading::Ending::Unreadable;
            result.why = "no Manifest.mbdb header";
        } else {
            records = MbdbParser::parse(bytes, size, selection, &result.overLimit);
        }
    }
    if (result.overLimit) {
        qWarning().noquote() << InputLimits::exceededText("Record count", file, InputLimits::kMaxManifestRecords) +
                                    QStringLiteral(" Its databases and settings files are kept, the other files "
                                                   "past the limit are left out.");
    }
    return records;
}

// The text a node contributes as a value: an element's text, or the node's own
// value for character data.
QString nodeText(const QDomNode& node)
{
    if (node.isElement())
        return node.toElement().text();
    if (node.isCharacterData())
        return node.nodeValue();
    return QString();
}

bool isKey(const QDomNode& node)
{
    return node.isElement() && node.toElement().tagName() == QLatin1String("key");
}

// Info.plist: key and value elements alternate in the top-level dictionary.
void readInfoFields(const QDomDocument& document, BackupInfo* info)
{
    const QDomNodeList topLevel = document.documentElement().childNodes();
    for (int t = 0; t < topLevel.count(); ++t) {
        const QDomNode dictionary = topLevel.at(t);
        if (!dictionary.isElement())
            continue;
        const QDomNodeList nodes = dictionary.childNodes();
        for (int i = 0; i < nodes.count(); ++i) {
            const QDomNode node = nodes.at(i);
            if (!isKey(node))
                continue;
            const QString key = node.toElement().text();
            std::string* field = nullptr;
            if (key == QLatin1String("Device Name"))
                field = &info->deviceName;
            else if (key == QLatin1String("Last Backup Date"))
                field = &info->lastBackupDate;
            else if (key == QLatin1String("Serial Number"))
                field = &info->serialNumber;
            // A key followed by another key (or by nothing) has no value: the field
            // stays empty, and no key's name is taken for a value.
            const QDomNode value = nodes.at(i + 1);
            if (field && !value.isNull() && !isKey(value)) {
                *field = nodeText(value).toStdString();
                ++i;
            }
        }
    }
}

// The archived settings object: in every array of the top-level dictionary the
// string elements, counted from 0, hold user name (1), nickname (2), the fifth
// string (4) and signature (11); the picture address is the first string that
// begins with "http" and ends with "132", and nothing after it is examined.
AccountSettings readSettingsFields(const QDomDocument& document)
{
    AccountSettings settings;
    for (QDomElement top = document.documentElement().firstChildElement(); !top.isNull();
         top = top.nextSiblingElement()) {
        const QDomNodeList children = top.childNodes();
        for (int c = 0; c < children.count(); ++c) {
            const QDomNode child = children.at(c);
            if (!child.isElement() || child.toElement().tagName() != QLatin1String("array"))
                continue;
            const QDomNodeList items = child.childNodes();
            int j = 0;
            for (int i = 0; i < items.count(); ++i) {
                const QDomNode item = items.at(i);
                if (!item.isElement() || item.toElement().tagName() != QLatin1String("string"))
                    continue;
                const QString text = item.toElement().text();
                switch (j) {
                case 1: settings.userName = text.toStdString(); break;
                case 2: settings.nickName = text.toStdString(); break;
                case 4: settings.fifthString = text.toStdString(); break;
                case 11: settings.signature = text.toStdString(); break;
                default: break;
                }
                ++j;
                if (text.startsWith(QLatin1String("http")) && text.endsWith(QLatin1String("132"))) {
                    settings.headImgUrl = text.toStdString();
                    break;
                }
            }
        }
    }
    return settings;
}

std::string md5Hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// Order of an account's databases: main file, message files by number, contacts.
std::pair<int, unsigned long> databaseOrder(const BackupManager::AccountDatabaseFile& file)
{
    using Kind = BackupManager::DatabaseKind;
    if (file.kind == Kind::Message) {
        const std::size_t digits = file.devicePath.rfind('_') + 1;
        return {1, std::stoul(file.devicePath.substr(digits, file.devicePath.size() - digits - 7))};
    }
    return {file.kind == Kind::Mm ? 0 : 2, 0};
}

// The owner among the contacts of a database: the row of table Friend whose
// nameColumn's MD5 is accountDir. The file is copied with its log into a
// temporary directory and read there, read-only: the backup is never opened by the
// library. remarkColumn, when given, is a dbContactRemark blob whose field 1 is the
// nickname; nickColumn, when given, a text column with it.
std::optional<AccountSettings> ownerAmongContacts(const QString& backupDir, const BackupManager& manager,
                                                  const BackupManager::AccountDatabaseFile& database,
                                                  const std::string& accountDir, const char* nameColumn,
                                                  const char* nickColumn, const char* remarkColumn,
                                                  const std::atomic<bool>* stop)
{
    QTemporaryDir copyDir;
    if (!copyDir.isValid())
        return std::nullopt;
    const QString copy = copyDir.filePath(QStringLiteral("contacts.sqlite"));
    if (!ReadOnlyFile::isRegularFileInside(backupDir, toQString(database.fileName)) ||
        !QFile::copy(backupDir + QLatin1Char('/') + toQString(database.fileName), copy))
        return std::nullopt;
    for (const char* suffix : {"-wal", "-shm"}) {
        const auto stored = manager.messengerFiles().find(database.devicePath + suffix);
        if (stored != manager.messengerFiles().end() &&
            ReadOnlyFile::isRegularFileInside(backupDir, toQString(stored->second)))
            QFile::copy(backupDir + QLatin1Char('/') + toQString(stored->second), copy + QLatin1String(suffix));
    }
    common::ErrorInfo error;
    sqlite3* db = sqldb::SqliteAssistant::openDatabaseReadOnly(copy.toStdString(), &error, stop);
    if (!db)
        return std::nullopt;
    std::optional<AccountSettings> owner;
    sqlite3_stmt* statement = nullptr;
    // Only a plain table's rows: a view or a computed column would run the file's SQL.
    if (sqldb::SqliteAssistant::isPlainTable(db, "Friend") &&
        sqlite3_prepare_v2(db, "SELECT * FROM Friend", -1, &statement, nullptr) == SQLITE_OK) {
        int name = -1, nick = -1, remark = -1;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const char* column = sqlite3_column_name(statement, c);
            if (!column)
                continue;
            if (name < 0 && sqlite3_stricmp(column, nameColumn) == 0)
                name = c;
            if (nick < 0 && nickColumn && sqlite3_stricmp(column, nickColumn) == 0)
                nick = c;
            if (remark < 0 && remarkColumn && sqlite3_stricmp(column, remarkColumn) == 0)
                remark = c;
        }
        while (name >= 0 && !owner && sqlite3_step(statement) == SQLITE_ROW) {
            if (sqlite3_column_type(statement, name) != SQLITE_TEXT)
                continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, name));
            const std::string userName(text, std::size_t(sqlite3_column_bytes(statement, name)));
            if (md5Hex(userName) != accountDir)
                continue;
            AccountSettings settings;
            settings.userName = userName;
            if (nick >= 0 && sqlite3_column_type(statement, nick) == SQLITE_TEXT) {
                settings.nickName.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, nick)),
                                         std::size_t(sqlite3_column_bytes(statement, nick)));
            } else if (remark >= 0 && sqlite3_column_type(statement, remark) == SQLITE_BLOB) {
                const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, remark));
                if (auto value = LoginInfo::firstBytesField(blob, std::size_t(sqlite3_column_bytes(statement, remark)), 1))
                    settings.nickName = std::move(*value);
            }
            owner = std::move(settings);
        }
    }
    sqlite3_finalize(statement);
    sqldb::SqliteAssistant::closeDatabase(db);
    return owner;
}

} // namespace

// ---- Backup list -----------------------------------------------------------

bool BackupManager::isEncryptedBackup(const std::string& backupPath)
{
    return encryptedFlag(backupPath) == PropertyList::Flag::True;
}

PropertyList::Flag BackupManager::encryptedFlag(const std::string& backupPath)
{
    const QString path = toQString(inBackup(backupPath, kManifestPlist));
    const auto content = ReadOnlyFile::readAll(path, InputLimits::kMaxManifestPlistBytes);
    if (!content)
        return PropertyList::Flag::Absent;
    PropertyList::Refusal refusal = PropertyList::Refusal::None;
    const PropertyList::Flag flag = PropertyList::encryptedFlag(*content, &refusal);
    reportRefusal(refusal, path);
    return flag;
}

std::string BackupManager::encryptionFlagProblem(const std::string& backupPath)
{
    switch (encryptedFlag(backupPath)) {
    case PropertyList::Flag::String:
        return "the backup's Manifest.plist gives IsEncrypted as a string, not as true or false";
    case PropertyList::Flag::OtherType:
        return "the backup's Manifest.plist gives IsEncrypted as neither true nor false";
    default:
        return std::string();
    }
}

std::optional<BackupInfo> BackupManager::readBackupInfo(const std::string& directory)
{
    const QString path = toQString(inBackup(directory, kInfoPlist));
    const auto content = ReadOnlyFile::readAll(path, InputLimits::kMaxInfoPlistBytes);
    if (!content)
        return std::nullopt;
    QDomDocument document;
    const BoundedXml::Outcome outcome = BoundedXml::parse(*content, &document);
    if (outcome == BoundedXml::Outcome::TooDeep)
        InputLimits::reportExceeded("Nesting depth", path, InputLimits::kMaxNestingDepth);
    if (outcome != BoundedXml::Outcome::Parsed)
        return std::nullopt;

    BackupInfo info;
    info.path = directory;
    readInfoFields(document, &info);
    info.encrypted = isEncryptedBackup(directory);
    return info;
}

bool BackupManager::scanBackups()
{
    return scanBackupRoots(BackupRoots::existingRoots());
}

bool BackupManager::scanBackupRoots(const std::vector<std::string>& roots)
{
    bool anyRoot = false;
    for (const std::string& root : roots) {
        const QDir rootDir(toQString(root));
        if (root.empty() || !rootDir.exists())
            continue;
        anyRoot = true;
        const QStringList names =
            rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
        for (const QString& name : names) {
            const std::string path = root + BackupRoots::separator() + name.toStdString();
            const bool listed = std::any_of(backups_.begin(), backups_.end(),
                                            [&path](const BackupInfo& b) { return b.path == path; });
            if (listed)
                continue;
            if (auto info = readBackupInfo(path))
                backups_.push_back(std::move(*info));
        }
    }
    return anyRoot;
}

bool BackupManager::addBackup(const std::string& directory)
{
    auto info = readBackupInfo(directory);
    if (!info)
        return false;
    backups_.push_back(std::move(*info));
    return true;
}

// ---- Manifest --------------------------------------------------------------

std::vector<MbdbRecord> BackupManager::parseManifest(const std::string& manifestPath)
{
    return readManifestRecords(manifestPath, false, std::string());
}

bool BackupManager::loadManifest(const std::string& backupPath)
{
    for (const char* name : {kManifestMbdb, kManifestDb}) {
        const std::string path = inBackup(backupPath, name);
        if (!QFileInfo::exists(toQString(path)))
            continue;
        LoadedManifest& loaded = manifestReadings_[backupPath];
        loaded.name = name;
        manifests_[backupPath] =
            readManifestRecords(path, name == kManifestDb, kMessengerDomain, &loaded.reading, stop_);
        return true;
    }
    return false;
}

std::string BackupManager::manifestProblem() const
{
    const auto loaded = manifestReadings_.find(currentBackup_);
    if (loaded == manifestReadings_.end())
        return std::string();
    const ManifestReading& reading = loaded->second.reading;
    const std::string manifest = "the backup's " + loaded->second.name;
    switch (reading.ending) {
    case ManifestReading::Ending::Whole:
        return std::string();
    case ManifestReading::Ending::Unreadable:
        return manifest + " cannot be read (" + reading.why + ")";
    case ManifestReading::Ending::Damaged:
        return manifest + " is damaged (" + reading.why + ")";
    case ManifestReading::Ending::Stopped:
        return "the reading of " + manifest + " was stopped";
    }
    return std::string();
}

bool BackupManager::isScanFile(const std::string& devicePath)
{
    std::string path = devicePath;
    for (const char* log : {"-wal", "-shm", "-journal"}) {
        if (endsWith(path, log)) {
            path.resize(path.size() - std::strlen(log));
            break;
        }
    }
    return endsWith(path, kDatabaseName) || databaseKind(path).has_value() ||
           devicePath.find(kSettingsName) != std::string::npos || devicePath == kLoginInfoPath;
}

bool BackupManager::locateMessengerFiles(const std::string& backupPath)
{
    // All three maps describe currentBackup; entries of an earlier backup would be
    // looked up in the wrong directory.
    databaseFiles_.clear();
    messengerFiles_.clear();
    settingsFiles_.clear();
    accountDatabases_.clear();
    currentBackup_ = backupPath;

    if (isEncryptedBackup(backupPath)) {
        locateOutcome_ = LocateOutcome::Encrypted;
        return true;
    }
    const auto manifest = manifests_.find(backupPath);
    if (manifest == manifests_.end()) {
        locateOutcome_ = LocateOutcome::NoManifest;
        return true;
    }

    for (const MbdbRecord& record : manifest->second) {
        if (record.domain != kMessengerDomain)
            continue;
        if (endsWith(record.path, kDatabaseName)) {
            databaseFiles_.emplace(record.path, record.fileName);
            qDebug().noquote() << "messenger database" << toQString(record.path) << toQString(record.fileName);
        }
        if (record.path.find(kSettingsName) != std::string::npos) {
            settingsFiles_.emplace(record.path, record.fileName);
            qDebug().noquote() << "messenger settings" << toQString(record.path) << toQString(record.fileName);
        }
        if (const auto kind = databaseKind(record.path)) {
            auto& files = accountDatabases_[accountDirectory(record.path)];
            const bool listed = std::any_of(files.begin(), files.end(), [&record](const AccountDatabaseFile& f) {
                return f.devicePath == record.path;
            });
            if (!listed)
                files.push_back(AccountDatabaseFile{record.path, record.fileName, *kind});
        }
        messengerFiles_.emplace(record.path, record.fileName);
    }
    for (auto& [directory, files] : accountDatabases_) {
        std::sort(files.begin(), files.end(), [](const AccountDatabaseFile& a, const AccountDatabaseFile& b) {
            return databaseOrder(a) < databaseOrder(b);
        });
        // An account of current app versions whose MM.sqlite is gone is still an
        // account: its first message file stands for it.
        const bool hasMain = std::any_of(files.begin(), files.end(),
                                         [](const AccountDatabaseFile& f) { return f.kind == DatabaseKind::Mm; });
        const auto message = std::find_if(files.begin(), files.end(),
                                          [](const AccountDatabaseFile& f) { return f.kind == DatabaseKind::Message; });
        if (!hasMain && message != files.end()) databaseFiles_.emplace(message->devicePath, message->fileName);
    }
    const bool found = !databaseFiles_.empty() || !accountDatabases_.empty();
    const std::string problem = manifestProblem();
    if (found && !problem.empty()) {
        // What was read before the damage is used; the files listed after it are not.
        qWarning().noquote() << QString::fromStdString(problem + ": files it lists after the damage are left out: " +
                                                       backupPath);
    }
    locateOutcome_ = found               ? LocateOutcome::Found
                     : problem.empty()   ? LocateOutcome::NoMessengerData
                                         : LocateOutcome::UnreadableManifest;
    return true;
}

// ---- Accounts --------------------------------------------------------------

std::optional<AccountSettings> BackupManager::parseAccountSettings(const QByteArray& content,
                                                                   PropertyList::Refusal* refusal)
{
    QDomDocument document;
    BoundedXml::Outcome outcome = BoundedXml::Outcome::NotXml;
    if (PropertyList::isBinary(content)) {
        if (const auto xml = PropertyList::binaryToXml(content, refusal))
            outcome = BoundedXml::parse(*xml, &document);
    } else {
        outcome = BoundedXml::parse(content, &document);
        if (outcome == BoundedXml::Outcome::Parsed && document.documentElement().tagName() != QLatin1String("plist"))
            outcome = BoundedXml::Outcome::NotXml;
    }
    if (outcome == BoundedXml::Outcome::TooDeep && refusal)
        *refusal = PropertyList::Refusal::TooDeep;
    if (outcome != BoundedXml::Outcome::Parsed)
        return std::nullopt;
    return readSettingsFields(document);
}

void BackupManager::readAccountSettings()
{
    const QString backup = toQString(currentBackup_);
    for (const auto& [settingsPath, fileName] : settingsFiles_) {
        const QString file = toQString(fileName);
        if (!ReadOnlyFile::isRegularFileInside(backup, file))
            continue;
        const QString path = backup + QLatin1Char('/') + file;
        const auto content = ReadOnlyFile::readAll(path, InputLimits::kMaxSettingsBytes);
        if (!content)
            continue;
        // A damaged file costs only its own account's settings.
        PropertyList::Refusal refusal = PropertyList::Refusal::None;
        auto settings = parseAccountSettings(*content, &refusal);
        reportRefusal(refusal, path);
        if (!settings)
            continue;
        accountSettings_.emplace(settingsPath, std::move(*settings));
    }

    std::vector<LoginInfo::Account> loggedIn;
    bool loginRead = false;
    for (const auto& [directory, databases] : accountDatabases_) {
        const std::string prefix = std::string("Documents/") + directory + "/";
        const bool known = std::any_of(accountSettings_.begin(), accountSettings_.end(),
                                       [&prefix](const auto& entry) { return sameAccount(entry.first, prefix + "x"); });
        if (known)
            continue;
        if (!loginRead) {
            loginRead = true;
            const auto stored = messengerFiles_.find(kLoginInfoPath);
            if (stored != messengerFiles_.end() && ReadOnlyFile::isRegularFileInside(backup, toQString(stored->second))) {
                const auto content = ReadOnlyFile::readAll(backup + QLatin1Char('/') + toQString(stored->second),
                                                           LoginInfo::kMaxFileBytes);
                if (content)
                    loggedIn = LoginInfo::parse(reinterpret_cast<const std::uint8_t*>(content->constData()),
                                                std::size_t(content->size()));
            }
        }
        const auto login = std::find_if(loggedIn.begin(), loggedIn.end(), [&directory = directory](const auto& a) {
            return md5Hex(a.userName) == directory;
        });
        if (login != loggedIn.end()) {
            AccountSettings settings;
            settings.userName = login->userName;
            settings.nickName = login->displayName;
            accountSettings_.emplace(prefix + "LoginInfo2.dat", std::move(settings));
            continue;
        }
        // Contacts: the newer contact file first, then the old main file.
        for (DatabaseKind kind : {DatabaseKind::Contact, DatabaseKind::Mm}) {
            const auto database = std::find_if(databases.begin(), databases.end(),
                                               [kind](const AccountDatabaseFile& f) { return f.kind == kind; });
            if (database == databases.end())
                continue;
            const bool contact = kind == DatabaseKind::Contact;
            auto owner = ownerAmongContacts(backup, *this, *database, directory, contact ? "userName" : "UsrName",
                                            contact ? nullptr : "NickName", contact ? "dbContactRemark" : nullptr,
                                            stop_);
            if (owner) {
                accountSettings_.emplace(database->devicePath, std::move(*owner));
                break;
            }
        }
    }
}

std::optional<BackupManager::DatabaseKind> BackupManager::databaseKind(const std::string& devicePath)
{
    static const std::string kDocuments = "Documents/";
    static const std::string kDb = "/DB/";
    if (devicePath.compare(0, kDocuments.size(), kDocuments) != 0 ||
        devicePath.size() <= kAccountPrefixLength + kDb.size() ||
        devicePath.compare(kAccountPrefixLength, kDb.size(), kDb) != 0)
        return std::nullopt;
    for (std::size_t i = kAccountDirOffset; i < kAccountPrefixLength; ++i) {
        const char c = devicePath[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    const std::string name = devicePath.substr(kAccountPrefixLength + kDb.size());
    if (name == kDatabaseName)
        return DatabaseKind::Mm;
    if (name == "WCDB_Contact.sqlite")
        return DatabaseKind::Contact;
    static const std::string kMessage = "message_";
    static const std::string kSqlite = ".sqlite";
    if (name.size() > kMessage.size() + kSqlite.size() && name.size() <= kMessage.size() + kSqlite.size() + 6 &&
        name.compare(0, kMessage.size(), kMessage) == 0 && endsWith(name, kSqlite)) {
        const std::string number = name.substr(kMessage.size(), name.size() - kMessage.size() - kSqlite.size());
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return DatabaseKind::Message;
    }
    return std::nullopt;
}

bool BackupManager::isAccountDatabase(const std::string& devicePath) const
{
    const auto account = accountDatabases_.find(accountDirectory(devicePath));
    if (account == accountDatabases_.end())
        return false;
    return std::any_of(account->second.begin(), account->second.end(),
                       [&devicePath](const AccountDatabaseFile& f) { return f.devicePath == devicePath; });
}

void BackupManager::clearAccounts()
{
    // accountDatabases stays: it is part of what locateMessengerFiles found, as databaseFiles is.
    settingsFiles_.clear();
    accountSettings_.clear();
}

std::string BackupManager::accountDirectory(const std::string& devicePath)
{
    if (devicePath.size() < kAccountPrefixLength)
        return std::string();
    return devicePath.substr(kAccountDirOffset, kAccountDirLength);
}

bool BackupManager::sameAccount(const std::string& pathA, const std::string& pathB)
{
    return pathA.size() >= kAccountPrefixLength && pathB.size() >= kAccountPrefixLength &&
           pathA.compare(0, kAccountPrefixLength, pathB, 0, kAccountPrefixLength) == 0;
}

std::string BackupManager::databaseForSettings(const std::string& settingsPath) const
{
    for (const auto& entry : databaseFiles_) {
        if (sameAccount(entry.first, settingsPath))
            return entry.first;
    }
    return std::string();
}

std::string BackupManager::backupFilePath(const std::string& devicePath) const
{
    const auto found = messengerFiles_.find(devicePath);
    if (found == messengerFiles_.end())
        return std::string();
    return currentBackup_ + "/" + found->second;
}

} // namespace talwen::backup
