// Which b-tree each frame of a write-ahead log was a page of, proven by the log
// itself: checked against what SQLite's dbstat said after every commit, on a log
// where pages leave one table and are taken by another.

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "sqlite_recovery/PageMap.h"
#include "sqlite_recovery/WalFile.h"
#include "sqlite_recovery/WalPageOwners.h"

using enginetest::TempDir;
using talwen::sqlite::PageMap;
using talwen::sqlite::WalFile;
using talwen::sqlite::WalPageOwners;

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    ASSERT_EQ(SQLITE_OK, rc) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
}

// page -> root page of the table b-tree it is a page of, as SQLite sees the database now.
std::map<uint32_t, uint32_t> tablePagesNow(sqlite3* db) {
    std::map<uint32_t, uint32_t> owners;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT d.pageno, m.rootpage FROM dbstat d JOIN sqlite_master m "
                                            "ON m.name = d.name WHERE m.type = 'table' AND d.pagetype <> 'overflow';",
                                            -1, &stmt, nullptr));
    while (sqlite3_step(stmt) == SQLITE_ROW)
        owners[static_cast<uint32_t>(sqlite3_column_int64(stmt, 0))] = static_cast<uint32_t>(sqlite3_column_int64(stmt, 1));
    sqlite3_finalize(stmt);
    return owners;
}

std::string rows(const std::string& table, int from, int to) {
    std::string sql = "BEGIN;";
    for (int i = from; i <= to; ++i)
        sql += "INSERT INTO " + table + "(a, b) VALUES(" + std::to_string(i) + ", '" + table + " row " +
               std::to_string(i) + " " + std::string(80, 'x') + "');";
    return sql + "COMMIT;";
}

}  // namespace

TEST(WalPageOwners, EveryCommittedTablePageFrameGetsTheTableItWasAPageOfThen) {
    TempDir dir;
    const std::string path = dir.file("live.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    // The main file: z over several levels of pages, y one page.
    exec(db, "PRAGMA page_size=1024; PRAGMA secure_delete=OFF; "
             "CREATE TABLE z(a INTEGER PRIMARY KEY, b TEXT); CREATE TABLE y(a INTEGER PRIMARY KEY, b TEXT);");
    exec(db, rows("z", 1, 120));
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    // Then, in the log only: z loses most pages, y takes them, y loses every
    // second row, z grows again.
    const std::vector<std::string> steps = {
        "DELETE FROM z WHERE a BETWEEN 10 AND 110;",
        rows("y", 1, 80),
        "DELETE FROM y WHERE a % 2 = 0;",
        rows("z", 200, 260),
    };
    // Frames each commit wrote, with the table pages SQLite saw after it.
    struct Commit {
        size_t firstFrame, lastFrame;
        std::map<uint32_t, uint32_t> owners;
    };
    std::vector<Commit> commits;
    const auto frameCount = [&] {
        const size_t bytes = readBytes(path + "-wal").size();
        return bytes < 32 ? size_t(0) : (bytes - 32) / (24 + 1024);
    };
    for (const std::string& step : steps) {
        const size_t before = frameCount();
        exec(db, step);
        commits.push_back({before + 1, frameCount(), tablePagesNow(db)});
    }
    for (const char* suffix : {"", "-wal"}) enginetest::writeFile(dir.file("copy.db") + suffix, readBytes(path + suffix));
    sqlite3_close(db);

    const std::vector<uint8_t> main = readBytes(dir.file("copy.db"));
    const uint32_t mainPages = static_cast<uint32_t>(main.size() / 1024);
    std::vector<uint32_t> roots{1};
    for (const auto& entry : commits.back().owners) roots.push_back(entry.second);
    PageMap mainMap;
    mainMap.build(main.data(), mainPages, 1024, 1024, roots, 0);
    WalFile wal;
    ASSERT_TRUE(wal.open(dir.file("copy.db-wal"), 1024));

    WalPageOwners owners;
    owners.build(wal, main.data(), mainPages, 1024, 1024, roots, &mainMap);
    size_t checked = 0, movedPages = 0;
    for (const Commit& commit : commits) {
        for (size_t frame = commit.firstFrame; frame <= commit.lastFrame; ++frame) {
            const uint32_t page = wal.getFrames().at(frame - 1).pageNumber;
            const auto truth = commit.owners.find(page);
            if (truth == commit.owners.end()) continue;  // a free page then
            ++checked;
            EXPECT_EQ(truth->second, owners.ownerRoot(static_cast<uint32_t>(frame)))
                << "frame " << frame << " page " << page;
            if (page <= mainPages && mainMap.getPageKind(page) == PageMap::PageKind::kBtree &&
                mainMap.getOwnerRoot(page) != truth->second)
                ++movedPages;
        }
    }
    // The fixture does what it is for: pages the main file gives to z are y's in the log.
    EXPECT_GT(checked, 10u);
    EXPECT_GT(movedPages, 0u);
    EXPECT_EQ(0u, owners.ownerRoot(0));
    EXPECT_EQ(0u, owners.ownerRoot(100000));

    // The last transaction torn (its commit frame's checksum broken): its frames are
    // off the valid chain. Those sharing a live row with an owned image of their
    // page keep that owner; none gets another.
    std::vector<uint8_t> torn = readBytes(dir.file("copy.db-wal"));
    const size_t lastFrame = commits.back().lastFrame;
    torn[32 + (lastFrame - 1) * (24 + 1024) + 16] ^= 0xff;
    enginetest::writeFile(dir.file("torn.db-wal"), torn);
    WalFile tornWal;
    ASSERT_TRUE(tornWal.open(dir.file("torn.db-wal"), 1024));
    ASSERT_NE(WalFile::FrameState::kCommitted, tornWal.getFrames().at(lastFrame - 1).state);
    WalPageOwners tornOwners;
    tornOwners.build(tornWal, main.data(), mainPages, 1024, 1024, roots, &mainMap);
    size_t kept = 0;
    const Commit& last = commits.back();
    for (size_t frame = last.firstFrame; frame <= last.lastFrame; ++frame) {
        const auto truth = last.owners.find(tornWal.getFrames().at(frame - 1).pageNumber);
        const uint32_t owner = tornOwners.ownerRoot(static_cast<uint32_t>(frame));
        if (truth == last.owners.end() || owner == 0) continue;
        EXPECT_EQ(truth->second, owner) << "frame " << frame;
        ++kept;
    }
    EXPECT_GT(kept, 0u);
}
