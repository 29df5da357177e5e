#include "backup/ManifestDb.h"

#include "backup/InputLimits.h"
#include "backup/ReadOnlyFile.h"
#include "sqldb/SqliteAssistant.h"


#include <sqlite3.h>

#include <atomic>
#include <memory>

namespace talwen::backup {

namespace {

constexpr int kFileFlag = 1;

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), std::size_t(sqlite3_column_bytes(stmt, column)));
}

} // namespace

bool ManifestDb::isFileId(const std::string& fileId)
{
    if (fileId.size() != 40)
        return false;
    for (char c : fileId) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::vector<MbdbRecord> ManifestDb::readFiles(const std::string& manifestPath)
{
    return readFiles(manifestPath, MbdbParser::Selection(), nullptr);
}

std::vector<MbdbRecord> ManifestDb::readFiles(const std::string& manifestPath, const MbdbParser::Selection& selection,
                                              ManifestReading* reading, const std::atomic<bool>* stop)
{
    return readRows(manifestPath, selection, reading, nullptr, stop);
}

std::map<std::string, FileRecord> ManifestDb::readFileRecords(const std::string& manifestPath,
                                                              const MbdbParser::Selection& selection,
                                                              ManifestReading* reading, const std::atomic<bool>* stop)
{
    std::map<std::string, FileRecord> fileRecords;
    readRows(manifestPath, selection, reading, &fileRecords, stop);
    return fileRecords;
}

std::vector<MbdbRecord> ManifestDb::readRows(const std::string& manifestPath, const MbdbParser::Selection& selection,
                                             ManifestReading* reading,
                                             std::map<std::string, FileRecord>* fileRecords,
                                             const std::atomic<bool>* stop)
{
    using Ending = ManifestReading::Ending;
    ManifestReading ignored;
    ManifestReading& result = reading ? *reading : ignored;
    result = ManifestReading();
    auto end = [&result](Ending ending, const std::string& why) {
        result.ending = ending;
        result.why = why;
    };
    std::vector<MbdbRecord> records;
    const QString path = QString::fromStdString(manifestPath);
    if (!ReadOnlyFile::isRegularFile(path)) {
        end(Ending::Unreadable, "a link or not a regular file");
        return records;
    }

    sqlite3* rawDb = nullptr;
    const int openRc = sqlite3_open_v2(sqldb::SqliteAssistant::immutableUri(manifestPath).c_str(), &rawDb,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, CloseDb> db(rawDb);
    if (openRc != SQLITE_OK) {
        end(Ending::Unreadable, sqlite3_errmsg(db.get()));
        return records;
    }
    // The backup's author wrote this file: only a plain Files table is read, never
    // a view or anything else that would run the author's SQL. The schema is read
    // here first: a file that is no database fails on it.
    sqldb::SqliteAssistant::guardUntrusted(db.get(), stop);
    std::string why;
    if (!sqldb::SqliteAssistant::isPlainTable(db.get(), "Files", &why)) {
        end(Ending::Unreadable, why);
        return records;
    }

    sqlite3_stmt* rawStmt = nullptr;
    const std::string sql = std::string("SELECT fileID, domain, relativePath, flags") +
                            (fileRecords ? ", file" : "") + " FROM Files" +
                            (selection.domain.empty() ? "" : " WHERE domain = ?1");
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStmt, nullptr) != SQLITE_OK) {
        end(Ending::Unreadable, sqlite3_errmsg(db.get()));
        return records;
    }
    std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(rawStmt);
    if (!selection.domain.empty() &&
        sqlite3_bind_text(stmt.get(), 1, selection.domain.data(), int(selection.domain.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
        end(Ending::Unreadable, sqlite3_errmsg(db.get()));
        return records;
    }

    // A damaged page ends the walk with an error code; the rows before it stay.
    MbdbParser::Selection::Counts counts;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt.get(), 3) != SQLITE_INTEGER ||
            sqlite3_column_int64(stmt.get(), 3) != kFileFlag)
            continue;
        std::string fileId = columnText(stmt.get(), 0);
        if (!isFileId(fileId))
            continue;
        std::string relativePath = columnText(stmt.get(), 2);
        const MbdbParser::Selection::Verdict verdict = selection.next(relativePath, &counts);
        if (verdict != MbdbParser::Selection::Verdict::Keep) {
            result.overLimit = true;
            if (verdict == MbdbParser::Selection::Verdict::Stop)
                break;
            continue;
        }
        MbdbRecord record;
        record.domain = columnText(stmt.get(), 1);
        record.path = std::move(relativePath);
        record.fileName = fileId.substr(0, 2) + "/" + fileId;
        if (fileRecords && sqlite3_column_type(stmt.get(), 4) == SQLITE_BLOB) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt.get(), 4));
            const int bytes = sqlite3_column_bytes(stmt.get(), 4);
            if (blob && bytes > 0 && bytes <= InputLimits::kMaxFileRecordBytes) {
                if (auto file = FileRecord::fromArchive(QByteArray(blob, bytes)))
                    fileRecords->emplace(record.fileName, std::move(*file));
            }
        }
        records.push_back(std::move(record));
    }
    if (rc == SQLITE_INTERRUPT && stop != nullptr && stop->load())
        end(Ending::Stopped, "stopped");
    else if (rc == SQLITE_INTERRUPT)
        end(Ending::Damaged, "its reading took more work than a file of its size needs");
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        end(Ending::Damaged, sqlite3_errmsg(db.get()));
    return records;
}

} // namespace talwen::backup
