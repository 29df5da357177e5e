// The copy step of an account in the current app layout: every database of the
// account with its log lands in the working directory, the backup stays as it was.

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/session/AccountDatabase.h"
#include "app/session/RecoverySession.h"
#include "backup/BackupManager.h"
#include "backup/BackupTestSupport.h"

using talwen::app::copyAccountDatabase;
using talwen::app::DatabaseCopy;
using talwen::backup::BackupManager;
using Kind = BackupManager::DatabaseKind;

namespace {

// Live Chat_ rows of a copied file, read through its log.
int liveMessages(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    std::vector<std::string> tables;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Chat\\_%' ESCAPE '\\'",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    int count = 0;
    for (const std::string& table : tables) {
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + table + "\"").c_str(), -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            count += sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

TEST(CurrentLayoutCopy, copiesEveryDatabaseOfTheChosenAccountWithItsLog)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    const QString truthDir = temp.path() + "/truth";
    const QJsonObject summary = talwen::backup::test::generateBackup(
        backup, {"--accounts", "2", "--seed", "6", "--app-layout", "current", "--wal", "--truth-dir", truthDir});
    const talwen::backup::test::DirectorySnapshot before = talwen::backup::test::snapshot(backup);

    BackupManager manager;
    ASSERT_TRUE(manager.loadManifest(backup.toStdString()));
    manager.locateMessengerFiles(backup.toStdString());
    manager.readAccountSettings();
    const QJsonObject account = summary["accounts"].toArray().at(1).toObject();
    const std::string userName = account["settings"].toObject()["userName"].toString().toStdString();
    const QString work = temp.path() + "/work";
    ASSERT_TRUE(QDir().mkpath(work));

    const DatabaseCopy copy = copyAccountDatabase(manager, userName, work);
    ASSERT_TRUE(copy.status.isOk()) << copy.status.message();
    EXPECT_EQ(account["accountDir"].toString(), copy.accountDir);
    EXPECT_EQ(work + "/MM.sqlite", copy.copiedPath);
    std::vector<QString> names;
    std::vector<Kind> kinds;
    for (const auto& database : copy.databases) {
        names.push_back(QFileInfo(database.path).fileName());
        kinds.push_back(database.kind);
        EXPECT_EQ(names.back().toStdString(), database.devicePath.substr(database.devicePath.rfind('/') + 1));
        if (database.kind != Kind::Mm) {
            EXPECT_TRUE(QFileInfo(database.path + "-wal").isFile()) << database.path.toStdString();
        }
    }
    EXPECT_EQ((std::vector<QString>{"MM.sqlite", "message_1.sqlite", "message_2.sqlite", "WCDB_Contact.sqlite"}),
              names);
    EXPECT_EQ((std::vector<Kind>{Kind::Mm, Kind::Message, Kind::Message, Kind::Contact}), kinds);

    // The copies read as the truth says: each file's live messages, the log's included.
    QFile truthFile(truthDir + "/" + account["accountDir"].toString() + ".truth.json");
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    const QJsonArray messages = QJsonDocument::fromJson(truthFile.readAll()).object()["messages"].toArray();
    for (const auto& database : copy.databases) {
        if (database.kind == Kind::Contact)
            continue;
        int expected = 0;
        for (const QJsonValue& m : messages) {
            const QJsonObject message = m.toObject();
            if (message["file"].toString() == QFileInfo(database.path).fileName() && !message["deleted"].toBool())
                ++expected;
        }
        EXPECT_EQ(expected, liveMessages(database.path)) << database.path.toStdString();
    }
    EXPECT_TRUE(before == talwen::backup::test::snapshot(backup)) << "the backup was written to";
}

}  // namespace

namespace {

// A scan of a current-layout account keeps every live contact of its contact
// database, with the remark its blob holds, and reports no damage for files that
// simply have no contact table.
TEST(CurrentLayoutScan, keepsEveryContactOfTheContactDatabaseWithItsRemark)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    const QString truthDir = temp.path() + "/truth";
    const QJsonObject summary = talwen::backup::test::generateBackup(
        backup, {"--accounts", "1", "--seed", "7", "--profile", "small", "--app-layout", "current", "--truth-dir",
                 truthDir});
    const QString accountDir = summary["accounts"].toArray().at(0).toObject()["accountDir"].toString();

    talwen::app::RecoverySession session;
    ASSERT_TRUE(session.openBackup(backup.toStdString()).isOk());
    ASSERT_TRUE(session.chooseAccount("").isOk());
    ASSERT_TRUE(session.setWorkDirectory((temp.path() + "/work").toStdString()).isOk());
    ASSERT_TRUE(session.copySource().isOk());
    const talwen::common::Status recovered = session.recover(1);
    ASSERT_TRUE(recovered.isOk()) << recovered.message();
    talwen::wchat::StoreSummary counts;
    ASSERT_TRUE(session.summary(&counts).isOk());
    EXPECT_TRUE(counts.partialReasons.empty()) << counts.partialReasons.front();

    QFile truthFile(truthDir + "/" + accountDir + ".truth.json");
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly));
    const QJsonArray friends = QJsonDocument::fromJson(truthFile.readAll()).object()["friends"].toArray();
    sqlite3_stmt* find = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(session.storeConnection(),
                                            "SELECT nickName, conRemark FROM WC_Friend WHERE usrName = ?", -1, &find,
                                            nullptr));
    int checked = 0;
    for (const QJsonValue& value : friends) {
        const QJsonObject contact = value.toObject();
        if (contact["deleted"].toBool() || contact["file"].toString() != "WCDB_Contact.sqlite")
            continue;
        const QByteArray name = contact["usrName"].toString().toUtf8();
        sqlite3_reset(find);
        sqlite3_bind_text(find, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(find)) << name.constData();
        const auto text = [find](int column) {
            const unsigned char* bytes = sqlite3_column_text(find, column);
            return QString::fromUtf8(bytes ? reinterpret_cast<const char*>(bytes) : "");
        };
        EXPECT_FALSE(text(0).isEmpty()) << name.constData();
        if (!contact["conRemark"].toString().isEmpty()) {
            EXPECT_EQ(contact["conRemark"].toString(), text(1)) << name.constData();
        }
        ++checked;
    }
    sqlite3_finalize(find);
    EXPECT_GT(checked, 10);
}

// The figures of tools/score_store.py for a kept store, by file ("all" for the sum).
QJsonObject scoreStore(const QString& truth, const QString& store)
{
    const QString command = QStringLiteral("python3 '%1/score_store.py' --json --truth '%2' --store '%3'")
                                .arg(QString::fromUtf8(WCR_TOOLS_DIR), truth, store);
    FILE* pipe = popen(command.toUtf8().constData(), "r");
    if (pipe == nullptr) return {};
    QByteArray out;
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, static_cast<int>(read));
    pclose(pipe);
    return QJsonDocument::fromJson(out).object();
}

// Every file of the account in one store: each live message once, deleted ones
// back under the conversation the files prove and never under another, none
// twice though older copies lie in MM.sqlite's free pages; each message names
// its file, and the report hashes every file read.
TEST(CurrentLayoutScan, readsEveryFileIntoOneStoreAsTheTruthSays)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString backup = temp.path() + "/backup";
    const QString truthDir = temp.path() + "/truth";
    const QJsonObject summary = talwen::backup::test::generateBackup(
        backup, {"--accounts", "1", "--seed", "3", "--profile", "small", "--app-layout", "current", "--wal",
                 "--truth-dir", truthDir});
    const QString accountDir = summary["accounts"].toArray().at(0).toObject()["accountDir"].toString();

    talwen::app::RecoverySession session;
    ASSERT_TRUE(session.openBackup(backup.toStdString()).isOk());
    ASSERT_TRUE(session.chooseAccount("").isOk());
    ASSERT_TRUE(session.setWorkDirectory((temp.path() + "/work").toStdString()).isOk());
    ASSERT_TRUE(session.copySource().isOk());
    const talwen::common::Status recovered = session.recover(2);
    ASSERT_TRUE(recovered.isOk()) << recovered.message();
    const QString store = temp.path() + "/store.sqlite";
    ASSERT_TRUE(session.keepStore(store.toStdString()).isOk());

    const QJsonObject figures = scoreStore(truthDir + "/" + accountDir + ".truth.json", store);
    ASSERT_TRUE(figures.contains("all")) << "the scorer ran";
    for (const QString& file : {"MM.sqlite", "message_1.sqlite", "message_2.sqlite", "message_3.sqlite"}) {
        SCOPED_TRACE(file.toStdString());
        const QJsonObject f = figures[file].toObject();
        EXPECT_GT(f["live"].toInt(), 0);
        EXPECT_EQ(f["live"].toInt(), f["live found"].toInt());
        EXPECT_GT(f["recovered"].toInt(), 0);
        EXPECT_EQ(0, f["wrong"].toInt());
        EXPECT_EQ(0, f["twice"].toInt());
        EXPECT_EQ(0, f["p.untied"].toInt()) << "a tie the files prove was missed";
    }
    const QJsonObject all = figures["all"].toObject();
    EXPECT_GE(all["recovered of whole"].toInt() * 100, all["whole"].toInt() * 99);
    EXPECT_LE(all["false"].toInt() * 100, all["recovered"].toInt());

    const auto count = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(session.storeConnection(), sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            n = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return n;
    };
    // Every message lies in the id range of one file.
    EXPECT_EQ(0, count("SELECT count(*) FROM WC_Chat C WHERE NOT EXISTS (SELECT 1 FROM "
                       "WC_SourceFile S WHERE C.rcChatId BETWEEN S.firstChatId AND S.lastChatId)"));
    // The merged store is counted and indexed as a whole, as a store of one file is.
    EXPECT_EQ(2, count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                       "('Friend_UsrName_Index', 'Chat_CreateTime_Index')"));
    EXPECT_GT(count("SELECT count(*) FROM WC_Friend WHERE chatNum > 0 AND lastChatTime > 0"), 0);
    EXPECT_EQ(0, count("SELECT count(*) FROM WC_Friend F WHERE chatNum IS NOT (SELECT nullif(sum(C.createTime > "
                       "1262304000), 0) FROM WC_Chatroom R JOIN WC_Chat C ON C.rcChatId = R.rcChatId WHERE "
                       "R.rcFriendId = F.rcFriendId) OR lastChatTime IS NOT (SELECT max(C.createTime) FROM "
                       "WC_ChatFriend P JOIN WC_Chat C ON C.rcChatId = P.rcChatId WHERE P.rcFriendId = F.rcFriendId)"));

    const talwen::app::ScanReport& report = session.scanReport();
    QStringList hashed;
    for (const auto& file : report.otherFiles) {
        hashed << file.name;
        EXPECT_TRUE(file.unchanged()) << file.name.toStdString();
    }
    for (const QString& name : {"message_1.sqlite", "message_1.sqlite-wal", "message_3.sqlite", "WCDB_Contact.sqlite"})
        EXPECT_TRUE(hashed.contains(name)) << name.toStdString() << " in " << hashed.join(' ').toStdString();
}

// The backup file of an account database, found through Manifest.db (the "db" layout).
QString backupFileOf(const QString& backup, const QString& accountDir, const QString& name)
{
    sqlite3* manifest = nullptr;
    QString path;
    if (sqlite3_open_v2((backup + "/Manifest.db").toUtf8().constData(), &manifest, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* find = nullptr;
        const QByteArray relative = ("Documents/" + accountDir + "/DB/" + name).toUtf8();
        sqlite3_prepare_v2(manifest, "SELECT fileID FROM Files WHERE relativePath = ?", -1, &find, nullptr);
        sqlite3_bind_text(find, 1, relative.constData(), relative.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(find) == SQLITE_ROW) {
            const QString id = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(find, 0)));
            path = backup + "/" + id.left(2) + "/" + id;
        }
        sqlite3_finalize(find);
    }
    sqlite3_close(manifest);
    return path;
}

bool runSql(const QString& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Each Chat_ table of a database rebuilt with its columns in reverse order and one more.
std::string reorderChatTablesSql(const QString& path)
{
    sqlite3* db = nullptr;
    std::string sql = "BEGIN;";
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'Chat\\_%' ESCAPE '\\'",
                       -1, &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        std::vector<std::string> columns, definitions;
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, ("SELECT name, type, pk FROM pragma_table_info('" + table + "')").c_str(), -1, &info,
                           nullptr);
        while (sqlite3_step(info) == SQLITE_ROW) {
            columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)));
            definitions.push_back(columns.back() + " " + reinterpret_cast<const char*>(sqlite3_column_text(info, 1)) +
                                  (sqlite3_column_int(info, 2) ? " PRIMARY KEY" : ""));
        }
        sqlite3_finalize(info);
        std::string list, defined;
        for (size_t at = columns.size(); at-- > 0;) {
            list += (list.empty() ? "" : ", ") + columns[at];
            defined += ", " + definitions[at];
        }
        sql += "CREATE TABLE \"" + table + "_new\" (Extra TEXT DEFAULT 'x'" + defined + ");" + "INSERT INTO \"" + table +
               "_new\" (" + list + ") SELECT " + list + " FROM \"" + table + "\";" + "DROP TABLE \"" + table + "\";" +
               "ALTER TABLE \"" + table + "_new\" RENAME TO \"" + table + "\";";
    }
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return sql + "COMMIT;";
}

// Files of the new layout as they may come: a message file without conversations, an
// empty or missing contact database, one that is not a database, columns reordered
// and added. None fails the scan; what cannot be read is a reason of a partial
// result, and every other file's live messages are all there.
TEST(CurrentLayoutScan, oddFilesOfTheAccountLoseOnlyWhatTheyHold)
{
    struct Case {
        const char* name;
        const char* file;            // the database changed
        // "sql:" + statement, "drop-chats", "reorder", "garbage", "remove", "unlist" (file
        // and manifest row gone)
        const char* damage;
        const char* reasonStart;     // a partial reason that must be given, or nullptr for none
        bool fileKeepsItsMessages;   // the live messages of `file` are still all found
    };
    const Case cases[] = {
        {"message file without conversations", "message_2.sqlite", "drop-chats", nullptr, false},
        {"empty contact database", "WCDB_Contact.sqlite", "sql:DELETE FROM Friend;", nullptr, true},
        {"missing contact database", "WCDB_Contact.sqlite", "remove",
         "WCDB_Contact.sqlite not read: the backup holds no regular file", true},
        {"message file that is no database", "message_2.sqlite", "garbage", "message_2.sqlite not read", false},
        {"columns reordered and one added", "message_1.sqlite", "reorder", nullptr, true},
        {"no MM.sqlite at all", "MM.sqlite", "unlist", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString backup = temp.path() + "/backup";
        const QString truthDir = temp.path() + "/truth";
        const QJsonObject summary = talwen::backup::test::generateBackup(
            backup, {"--layout", "db", "--accounts", "1", "--seed", "4", "--profile", "tiny", "--app-layout", "current",
                     "--truth-dir", truthDir});
        const QString accountDir = summary["accounts"].toArray().at(0).toObject()["accountDir"].toString();
        const QString target = backupFileOf(backup, accountDir, c.file);
        ASSERT_FALSE(target.isEmpty());
        const std::string damage = c.damage;
        if (damage.rfind("sql:", 0) == 0) {
            ASSERT_TRUE(runSql(target, damage.substr(4)));
        } else if (damage == "drop-chats") {
            // Every conversation table of the file dropped: its rows lie in free pages.
            sqlite3* db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(target.toUtf8().constData(), &db));
            std::vector<std::string> tables;
            sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'Chat%'",
                         [](void* out, int, char** values, char**) {
                             static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
                             return 0;
                         },
                         &tables, nullptr);
            for (const std::string& table : tables)
                ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, ("DROP TABLE \"" + table + "\"").c_str(), nullptr, nullptr, nullptr));
            sqlite3_close(db);
        } else if (damage == "reorder") {
            ASSERT_TRUE(runSql(target, reorderChatTablesSql(target)));
        } else if (damage == "garbage") {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(8192, '\x5a'));
        } else {
            ASSERT_TRUE(QFile::remove(target));
            if (damage == "unlist") {
                ASSERT_TRUE(runSql(backup + "/Manifest.db",
                                   "DELETE FROM Files WHERE relativePath = 'Documents/" + accountDir.toStdString() +
                                       "/DB/" + c.file + "'"));
            }
        }
        talwen::app::RecoverySession session;
        ASSERT_TRUE(session.openBackup(backup.toStdString()).isOk());
        ASSERT_TRUE(session.chooseAccount("").isOk());
        ASSERT_TRUE(session.setWorkDirectory((temp.path() + "/work").toStdString()).isOk());
        const talwen::common::Status copied = session.copySource();
        ASSERT_TRUE(copied.isOk()) << copied.message();
        const talwen::common::Status recovered = session.recover(1);
        ASSERT_TRUE(recovered.isOk()) << recovered.message();
        talwen::wchat::StoreSummary counts;
        ASSERT_TRUE(session.summary(&counts).isOk());
        if (c.reasonStart == nullptr) {
            EXPECT_TRUE(counts.partialReasons.empty()) << counts.partialReasons.front();
        } else {
            bool given = false;
            for (const std::string& reason : counts.partialReasons) given |= reason.rfind(c.reasonStart, 0) == 0;
            EXPECT_TRUE(given) << (counts.partialReasons.empty() ? "no reason" : counts.partialReasons.front());
        }
        const QString store = temp.path() + "/store.sqlite";
        ASSERT_TRUE(session.keepStore(store.toStdString()).isOk());
        const QJsonObject figures = scoreStore(truthDir + "/" + accountDir + ".truth.json", store);
        ASSERT_TRUE(figures.contains("all"));
        for (const QString& file : figures.keys()) {
            if (file == "all" || (file == c.file && !c.fileKeepsItsMessages)) continue;
            const QJsonObject f = figures[file].toObject();
            EXPECT_EQ(f["live"].toInt(), f["live found"].toInt()) << file.toStdString();
            EXPECT_EQ(0, f["wrong"].toInt()) << file.toStdString();
        }
    }
}

}  // namespace


