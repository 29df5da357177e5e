// A database whose schema and rows the fuzzer writes, read through every reader
// of a backup's or a user's database: the manifest (Manifest.db's Files), the
// contact file of current app versions and the messenger pipeline's live read and
// carving. The input is SQL text, run statement by statement on a fresh file by a
// setup connection of our own (bounded in pages, value length and work, and kept
// from reaching any other file); the readers then open the file with the
// application's own settings. Whatever views, triggers, virtual tables, computed
// columns or forged schema rows it holds, no reader may crash or run without end.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "backup/BackupManager.h"
#include "backup/ManifestDb.h"
#include "backup/ManifestReading.h"
#include "backup/MbdbParser.h"
#include "common/ErrorInfo.h"
#include "sqldb/SqliteAssistant.h"
#include "wchat/WcdbContactDao.h"
#include "wchat/WchatChatToDbSeeker.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr int kSetupPages = 128;
constexpr int kSetupValueBytes = 64 * 1024;
constexpr int kSetupTicks = 500;  // of 10,000 steps each

int setupProgress(void* ticks) { return ++*static_cast<int*>(ticks) > kSetupTicks ? 1 : 0; }

// The setup writes the one file only: no other database is attached (VACUUM INTO
// attaches one too) and the page bound cannot be lifted.
int setupAuthorizer(void*, int action, const char* first, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    if (action == SQLITE_PRAGMA && first != nullptr && sqlite3_stricmp(first, "max_page_count") == 0)
        return SQLITE_DENY;
    return SQLITE_OK;
}

void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Runs the statements of text one after another; one that fails is skipped.
void runSetup(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    int ticks = 0;
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kSetupValueBytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(kSetupPages) + ";").c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_set_authorizer(db, &setupAuthorizer, nullptr);
    sqlite3_progress_handler(db, 10000, &setupProgress, &ticks);
    const char* next = text.c_str();
    const char* const end = next + text.size();
    while (next < end && ticks <= kSetupTicks) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &tail);
        if (rc == SQLITE_OK && stmt != nullptr) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
            }
        }
        sqlite3_finalize(stmt);
        if (tail == nullptr || tail <= next) {
            // No statement was taken: go on after the next semicolon.
            const void* semicolon = std::memchr(next, ';', static_cast<size_t>(end - next));
            tail = semicolon ? static_cast<const char*>(semicolon) + 1 : end;
        }
        next = tail;
    }
    sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static const std::string backup = [] {
        const std::string dir = wcrfuzz::scratchDir() + "/backup";
        ::mkdir(dir.c_str(), 0700);
        return dir;
    }();
    const std::string path = backup + "/Manifest.db";
    removeDatabase(path);
    runSetup(path, std::string(reinterpret_cast<const char*>(data), size));

    // The manifest, as a plain backup's and as an encrypted backup's decrypted one is read.
    using talwen::backup::BackupManager;
    const talwen::backup::MbdbParser::Selection selection{BackupManager::kMessengerDomain, 1000,
                                                          &BackupManager::isScanFile, 1000};
    talwen::backup::ManifestReading reading;
    (void)talwen::backup::ManifestDb::readFiles(path, selection, &reading);
    (void)talwen::backup::ManifestDb::readFileRecords(path, talwen::backup::MbdbParser::Selection(), &reading);

    // The contacts of current app versions.
    talwen::common::ErrorInfo error;
    if (sqlite3* db = talwen::sqldb::SqliteAssistant::openDatabaseReadOnly(path, &error)) {
        (void)talwen::wchat::WcdbContactDao::selectFriends(db, &error);
        talwen::sqldb::SqliteAssistant::closeDatabase(db);
    }

    // The messenger's database: its live read and its carving, as for a file of the backup.
    talwen::wchat::WchatChatToDbSeeker seeker(path, "", nullptr);
    seeker.setKnownMessengerFile(true);
    seeker.run(1, talwen::wchat::WchatChatToDbSeeker::kSeekFriends | talwen::wchat::WchatChatToDbSeeker::kSeekChatTables,
               &error);
    removeDatabase(path);
    return 0;
}
