// The recovery session over a generated backup: the steps every front end takes,
// what the observer is told, and the steps taken out of order.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "app/session/RecoverySession.h"
#include "app/support/TestFiles.h"
#include "backup/BackupTestSupport.h"

using talwen::app::ExportOutcome;
using talwen::app::ExportProgress;
using talwen::app::ProgressReport;
using talwen::app::RecoveryObserver;
using talwen::app::RecoverySession;
using talwen::common::Status;
using talwen::wchat::Stage;
using talwen::wchat::StageReport;
using talwen::wchat::StoreSummary;
using talwen::wchat::stageName;
namespace bt = talwen::backup::test;

using talwen::app::test::readFile;

namespace {

// Records what a session reports; seek progress arrives on watcher threads.
struct RecordingObserver : RecoveryObserver {
    std::vector<std::string> stages;
    std::mutex lock;
    std::set<int> seeksCompleted;  // seeks reported at 100 %
    int exportReports = 0;
    bool exportFinished = false;

    void onStageBegin(Stage stage, const StageReport&) override { stages.push_back(std::string("+") + stageName(stage)); }
    void onStageEnd(Stage stage, const StageReport&) override { stages.push_back(stageName(stage)); }
    void onSeekProgress(Seek seek, const ProgressReport& report) override {
        std::lock_guard<std::mutex> guard(lock);
        if (report.showIndicator && report.percent == 100) seeksCompleted.insert(seek);
    }
    void onExportProgress(const ExportProgress& progress) override {
        ++exportReports;
        exportFinished = exportFinished || progress.finished;
    }
};

class RecoverySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        backupDir = root.path() + "/backup";
        bt::generateBackup(backupDir, {"--layout", "db", "--accounts", "1", "--profile", "tiny", "--seed", "3"});
    }
    QTemporaryDir root;
    QString backupDir;
};

}  // namespace

TEST_F(RecoverySessionTest, RecoversExportsAndLeavesTheBackupAlone) {
    const bt::DirectorySnapshot before = bt::snapshot(backupDir);
    RecordingObserver observer;
    RecoverySession session(&observer);
    ASSERT_TRUE(session.openBackup(backupDir.toStdString()).isOk());
    ASSERT_TRUE(session.chooseAccount("").isOk());
    EXPECT_EQ(32u, session.accountDirectory().size());
    ASSERT_TRUE(session.setWorkDirectory((root.path() + "/work").toStdString()).isOk());
    ASSERT_TRUE(session.copySource().isOk());
    const Status recovered = session.recover(2);
    ASSERT_TRUE(recovered.isOk()) << recovered.message();

    // Every stage of the pipeline reached the observer, in order, begin before end.
    ASSERT_EQ(32u, observer.stages.size());
    EXPECT_EQ("+openSourceDb", observer.stages.front());
    EXPECT_EQ("finishTargetDb", observer.stages.back());
    // However quickly a seek ends, the observer hears that it completed.
    EXPECT_EQ((std::set<int>{RecoveryObserver::kFriendSeek, RecoveryObserver::kChatTableSeek,
                             RecoveryObserver::kChatSeek}),
              observer.seeksCompleted);

    ASSERT_TRUE(session.loadResults().isOk());
    StoreSummary summary;
    ASSERT_TRUE(session.summary(&summary).isOk());
    EXPECT_GT(summary.liveChats, 0);
    EXPECT_EQ(summary.carvedChats, session.results().recoveredCount());
    // Both are what the store holds, read once.
    sqlite3_stmt* carved = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(session.storeConnection(),
                                            "SELECT count(*) FROM WC_Chat WHERE obtainWay = 2", -1, &carved, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(carved));
    EXPECT_EQ(sqlite3_column_int64(carved, 0), summary.carvedChats);
    sqlite3_finalize(carved);
    EXPECT_GT(summary.carvedChats, 0);

    const ExportOutcome exported = session.exportAll((root.path() + "/export").toStdString());
    ASSERT_TRUE(exported.status.isOk()) << exported.status.message();
    EXPECT_EQ(0, exported.failed);
    EXPECT_GT(exported.written, 0);
    EXPECT_TRUE(observer.exportFinished);
    // The conversation pages, the index and the scan report.
    EXPECT_EQ(static_cast<size_t>(exported.written) + 2,
              QDir(QString::fromStdString(exported.directory)).entryList({"*.html"}, QDir::Files).size());

    EXPECT_TRUE(before == bt::snapshot(backupDir));

    // The report's digests are those of the scanned file and of the working copy,
    // before and after the scan alike.
    const QString exportDir = QString::fromStdString(exported.directory);
    QFile reportFile(exportDir + "/report.json");
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
    const QJsonObject source = report["source"].toObject();
    const QString sourceFile = source["databaseFile"].toString();
    ASSERT_TRUE(sourceFile.startsWith(QDir(backupDir).absolutePath())) << sourceFile.toStdString();
    const QByteArray bytes = readFile(sourceFile);
    const QString sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(sha256, source["before"].toObject()["sha256"].toString());
    EXPECT_EQ(sha256, source["after"].toObject()["sha256"].toString());
    EXPECT_EQ(bytes.size(), source["before"].toObject()["size"].toInt());
    EXPECT_TRUE(source["unchanged"].toBool());
    EXPECT_EQ(sha256, report["workingCopy"].toObject()["sha256"].toString());
    EXPECT_EQ(sha256, QString(QCryptographicHash::hash(readFile(root.path() + "/work/MM.sqlite"),
                                                       QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(summary.rejectedChats, report["rejections"].toObject()["plausibility"].toInt(-1));
    EXPECT_EQ(summary.liveChats, report["recovery"].toObject()["messages"].toObject()["liveRow"].toInt());
    EXPECT_FALSE(report["tool"].toObject()["version"].toString().isEmpty());
    EXPECT_LE(QDateTime::fromString(report["started"].toString(), Qt::ISODate),
              QDateTime::fromString(report["finished"].toString(), Qt::ISODate));
    for (const char* file : {"index.html", "report.html", "messages.csv", "messages.jsonl", "contacts.csv"}) {
        EXPECT_TRUE(QFile::exists(exportDir + "/" + file)) << file;
    }
}

TEST_F(RecoverySessionTest, StepsOutOfOrderAndACancelledRunSaySo) {
    RecoverySession session;
    struct Case {
        Status status;
        const char* message;
    } const cases[] = {
        {session.chooseAccount(""), "no backup is open"},
        {session.copySource(), "no database was chosen"},
        {session.recover(1), "the database was not copied"},
        {session.loadResults(), "there is no recovery store to read"},
        {session.keepStore((root.path() + "/kept.sqlite").toStdString()), "there is no recovery store to keep"},
        {session.exportAll((root.path() + "/export").toStdString()).status, "there is no recovery store to export"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.status.isOk()) << c.message;
        EXPECT_EQ(c.message, c.status.message());
    }

    // A cancel asked before the run stops it at its first boundary, as "cancelled".
    RecoverySession cancelled;
    ASSERT_TRUE(cancelled.openBackup(backupDir.toStdString()).isOk());
    ASSERT_TRUE(cancelled.chooseAccount("").isOk());
    ASSERT_TRUE(cancelled.copySource().isOk());
    cancelled.requestCancel();
    const Status stopped = cancelled.recover(1);
    EXPECT_EQ(Status::Kind::Cancelled, stopped.kind());
    EXPECT_EQ("recovery cancelled", stopped.message());
    EXPECT_FALSE(cancelled.recover(1).isOk());  // one session, one recovery
}

// The stop button at the start of each stage in turn: the stages left are
// skipped, the store is finished with what was found, and the result is marked
// partial but readable and can be kept. During the message seek the seek ends
// within a page after the live copy.
TEST_F(RecoverySessionTest, AStopAtAnyStageGivesAPartialResultThatCanBeKept) {
    for (int index = 0; index < talwen::wchat::kStageCount; ++index) {
        const Stage at = static_cast<Stage>(index);
        SCOPED_TRACE(stageName(at));
        struct StopAt : RecoveryObserver {
            RecoverySession* session = nullptr;
            Stage at = Stage::OpenSourceDb;
            void onStageBegin(Stage stage, const StageReport&) override {
                if (stage == at) session->requestCancel();
            }
        } observer;
        RecoverySession session(&observer);
        observer.session = &session;
        observer.at = at;
        ASSERT_TRUE(session.openBackup(backupDir.toStdString()).isOk());
        ASSERT_TRUE(session.chooseAccount("").isOk());
        ASSERT_TRUE(session.setWorkDirectory((root.path() + "/work-" + QString::number(index)).toStdString()).isOk());
        ASSERT_TRUE(session.copySource().isOk());
        const Status stopped = session.recover(2);
        // A stop as the store is being finished comes too late to skip anything.
        EXPECT_EQ(at == Stage::FinishTargetDb ? Status::Kind::Ok : Status::Kind::Cancelled, stopped.kind())
            << stopped.message();
        EXPECT_EQ(at != Stage::FinishTargetDb, session.resultIsPartial());
        ASSERT_TRUE(session.loadResults().isOk());
        StoreSummary summary;
        ASSERT_TRUE(session.summary(&summary).isOk());
        if (at == Stage::SeekChats) {
            EXPECT_GT(summary.liveChats, 0);    // the live copy had finished
            EXPECT_EQ(0, summary.carvedChats);  // the seek stopped before its first page
            EXPECT_FALSE(session.results().friendList().empty());
        }
        const QString kept = root.path() + "/kept-" + QString::number(index) + ".sqlite";
        ASSERT_TRUE(session.keepStore(kept.toStdString()).isOk());
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(kept.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM WC_Chat", -1, &count, nullptr));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(count));
        EXPECT_EQ(summary.liveChats + summary.carvedChats, sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
}

// A link planted in place of the account's database is never opened, not even to
// check its header: the copy is refused as if the file were missing.
TEST_F(RecoverySessionTest, ALinkInPlaceOfTheDatabaseIsNotRead) {
    RecoverySession session;
    ASSERT_TRUE(session.openBackup(backupDir.toStdString()).isOk());
    ASSERT_TRUE(session.chooseAccount("").isOk());
    const std::string stored = session.backup().databaseFiles().begin()->second;
    const QString storedPath = backupDir + "/" + QString::fromStdString(stored);
    const QString outside = root.path() + "/outside.sqlite";
    ASSERT_TRUE(QFile::rename(storedPath, outside));
    ASSERT_TRUE(QFile::link(outside, storedPath));
    const Status copied = session.copySource();
    EXPECT_FALSE(copied.isOk());
    EXPECT_EQ(0u, copied.message().rfind("the backup lacks the file of ", 0)) << copied.message();
}

// A working directory given by the user may hold files of someone else (here an
// earlier copy with its -wal and -shm, where our copy would go): the session
// works in a directory of its own inside it and removes only that.
TEST_F(RecoverySessionTest, AWorkingDirectoryKeepsWhatItHeld) {
    const QString work = root.path() + "/work";
    std::string ours;
    {
        RecoverySession session;
        ASSERT_TRUE(session.openBackup(backupDir.toStdString()).isOk());
        ASSERT_TRUE(session.chooseAccount("").isOk());
        const QString accountDir = work + "/" + QString::fromStdString(session.accountDirectory());
        ASSERT_TRUE(QDir().mkpath(accountDir));
        for (const QString& dir : {work, accountDir}) {
            for (const char* name : {"MM.sqlite", "MM.sqlite-wal", "MM.sqlite-shm"}) {
                QFile file(dir + "/" + name);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not ours");
            }
        }
        ASSERT_TRUE(session.setWorkDirectory(work.toStdString(), true).isOk());
        ours = session.workDirectory();
        EXPECT_EQ(work, QFileInfo(QString::fromStdString(ours)).path());
        ASSERT_TRUE(session.copySource().isOk());
        ASSERT_TRUE(session.recover(1).isOk());
        EXPECT_FALSE(QDir(QString::fromStdString(ours)).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ours))) << "our directory goes with the session";
    const QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(4, left.size()) << left.join(' ').toStdString();
    for (const QString& dir : left) {
        const QFileInfo info(work + "/" + dir);
        if (!info.isDir()) {
            QFile file(info.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ("not ours", file.readAll().toStdString());
        } else {
            EXPECT_EQ(3u, QDir(info.filePath()).entryList(QDir::Files | QDir::Hidden).size());
        }
    }
}

namespace {

// A session whose recovery of the tiny backup is loaded and ready to export.
void recoverForExport(RecoverySession& session, const QString& backupDir, const QString& work) {
    ASSERT_TRUE(session.openBackup(backupDir.toStdString()).isOk());
    ASSERT_TRUE(session.chooseAccount("").isOk());
    ASSERT_TRUE(session.setWorkDirectory(work.toStdString()).isOk());
    ASSERT_TRUE(session.copySource().isOk());
    ASSERT_TRUE(session.recover(1).isOk());
    ASSERT_TRUE(session.loadResults().isOk());
}

}  // namespace

// Writes that fail part way: a file where the media directory must be made fails
// every contact page, a directory in place of messages.csv fails that file. The
// rest is still written, and the outcome, its message and the index say which.
TEST_F(RecoverySessionTest, AnExportThatCannotWriteEverythingSaysWhatWasWritten) {
    RecoverySession session;
    recoverForExport(session, backupDir, root.path() + "/work");
    const QString exportDir = root.path() + "/export/" + QString::fromUtf8(talwen::app::ChatExporter::kExportDirName);
    ASSERT_TRUE(QDir().mkpath(exportDir + "/messages.csv"));
    QFile inTheWay(exportDir + "/files");
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();

    const ExportOutcome exported = session.exportAll((root.path() + "/export").toStdString());
    EXPECT_EQ(Status::Kind::IoError, exported.status.kind());
    ASSERT_GT(exported.failed, 0);
    EXPECT_EQ(exported.total, exported.written + exported.failed);
    EXPECT_TRUE(QString::fromStdString(exported.firstFailure).startsWith(exportDir + "/")) << exported.firstFailure;
    const std::string& message = exported.status.message();
    EXPECT_NE(std::string::npos,
              message.find(std::to_string(exported.failed) + " of " + std::to_string(exported.total) +
                           " conversation pages could not be written, first: " + exported.firstFailure))
        << message;
    EXPECT_NE(std::string::npos, message.find("messages.csv")) << message;
    EXPECT_EQ((std::vector<std::string>{(exportDir + "/messages.csv").toStdString()}), exported.failedFiles);
    // The files after the one that failed are there, and the index counts the pages it could not link.
    EXPECT_TRUE(QFileInfo(exportDir + "/messages.jsonl").isFile());
    EXPECT_TRUE(QFileInfo(exportDir + "/contacts.csv").isFile());
    const QString index = QString::fromUtf8(readFile(exportDir + "/index.html"));
    EXPECT_TRUE(index.contains(QStringLiteral("；%1 个会话的页面未能写入").arg(exported.failed))) << index.toStdString();
    EXPECT_EQ(exported.failed, index.count(QStringLiteral("index-failed\">")));
    EXPECT_TRUE(index.contains(QStringLiteral("会话</dt><dd>%1 个").arg(exported.total))) << index.toStdString();
}

// A stop asked while the last page is written ends the export as stopped, before
// the index and the files that would list every page.
TEST_F(RecoverySessionTest, AStopDuringTheLastPageEndsTheExportAsStopped) {
    struct StopOnPage : RecoveryObserver {
        RecoverySession* session = nullptr;
        void onExportProgress(const ExportProgress& progress) override {
            if (!progress.finished && progress.done == progress.total) session->requestCancel();
        }
    } observer;
    RecoverySession session(&observer);
    observer.session = &session;
    recoverForExport(session, backupDir, root.path() + "/work");
    const ExportOutcome exported = session.exportAll((root.path() + "/export").toStdString());
    EXPECT_TRUE(exported.cancelled);
    EXPECT_EQ(Status::Kind::Cancelled, exported.status.kind()) << exported.status.message();
    EXPECT_EQ(exported.total, exported.written);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(exported.directory) + "/messages.csv"));
}
