// Where a carved row lies: a frame of the write-ahead log is judged by its own
// cells and by the table the log proves it was a page of, not by the main file's
// page of the same number.

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlite_recovery/PageMap.h"
#include "sqlite_recovery/Record.h"
#include "sqlite_recovery/WalFile.h"
#include "sqlite_recovery/WalPageOwners.h"
#include "support/TempDir.h"
#include "wchat/MessagePlausibility.h"

using talwen::sqlite::PageMap;
using talwen::sqlite::Record;
using talwen::sqlite::WalFile;
using talwen::sqlite::WalPageOwners;
using talwen::wchat::MessagePlacement;

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void exec(sqlite3* db, const char* sql) {
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sql;
}

}  // namespace

TEST(MessagePlacement, AFrameIsJudgedByItsOwnCellsAndItsProvenTable) {
    wcrtest::TempDir dir("placement");
    const std::string path = dir.file("live.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    // The main file holds both tables empty (roots 2 and 3); their rows are in the log only.
    exec(db, "PRAGMA page_size=1024; CREATE TABLE chat(a INTEGER PRIMARY KEY, b TEXT);"
             "CREATE TABLE other(a INTEGER PRIMARY KEY, b TEXT);");
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    exec(db, "INSERT INTO chat VALUES(1, 'a message long enough to have an inside');");
    exec(db, "INSERT INTO other VALUES(1, 'a row of another table, read as a message');");
    for (const char* suffix : {"", "-wal"}) writeBytes(dir.file("copy.db") + suffix, readBytes(path + suffix));
    sqlite3_close(db);

    const std::vector<uint8_t> main = readBytes(dir.file("copy.db"));
    const uint32_t pages = static_cast<uint32_t>(main.size() / 1024);
    const std::vector<uint32_t> roots{1, 2, 3};
    PageMap map;
    map.build(main.data(), pages, 1024, 1024, roots, 0);
    WalFile wal;
    ASSERT_TRUE(wal.open(dir.file("copy.db-wal"), 1024));
    WalPageOwners owners;
    owners.build(wal, main.data(), pages, 1024, 1024, roots, &map);
    MessagePlacement placement(&map, {2});
    placement.setLog(&wal, &owners.frameOwners(), 1024);

    // The newest frame of each table's root holds its one row.
    uint32_t chatFrame = 0, otherFrame = 0;
    for (const WalFile::Frame& frame : wal.getFrames()) {
        if (frame.pageNumber == 2) chatFrame = frame.index;
        if (frame.pageNumber == 3) otherFrame = frame.index;
    }
    ASSERT_NE(0u, chatFrame);
    ASSERT_NE(0u, otherFrame);
    const auto cellOf = [&](uint32_t frame) {
        const WalFile::Frame& f = wal.getFrames().at(frame - 1);
        const std::vector<PageMap::Cell> cells = PageMap::cellsOfImage(wal.pageImage(f), f.pageNumber, 1024);
        EXPECT_EQ(1u, cells.size());
        return cells.empty() ? PageMap::Cell() : cells[0];
    };
    const PageMap::Cell chatCell = cellOf(chatFrame);
    const PageMap::Cell otherCell = cellOf(otherFrame);
    const Record record;
    struct Case {
        uint32_t page, frame, offset;
        bool misread, ownedElsewhere;
        const char* why;
    };
    const Case cases[] = {
        {2, chatFrame, chatCell.firstSerialType, false, false, "a live row of the chat table where its types start"},
        {2, chatFrame, chatCell.firstSerialType + 6, true, true, "inside that row"},
        {2, chatFrame, 4, false, true, "the frame's page header"},
        {2, chatFrame, chatCell.start - 40, false, false, "the frame's free space"},
        {3, otherFrame, otherCell.firstSerialType, false, true, "a live row of another table"},
        {3, otherFrame, otherCell.start - 40, false, false, "free space of another table's page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.misread, placement.misreadsLiveCell(c.page, c.frame, c.offset)) << c.why;
        EXPECT_EQ(c.ownedElsewhere, placement.ownedElsewhere(c.page, c.frame, c.offset, 2, record)) << c.why;
    }
    // The main file's page 2 is an empty leaf: there the same offset is free space.
    EXPECT_FALSE(placement.misreadsLiveCell(2, 0, chatCell.firstSerialType + 6));
}

TEST(MessagePlacement, SerialTypesReadFromAFreeblockHeaderAreNotARecord) {
    wcrtest::TempDir dir("placement");
    const std::string path = dir.file("main.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    exec(db, "PRAGMA page_size=1024; PRAGMA secure_delete=OFF; CREATE TABLE chat(a INTEGER PRIMARY KEY, b TEXT);"
             "INSERT INTO chat VALUES(1, 'first row'), (2, 'the row that is freed'), (3, 'third row');"
             "DELETE FROM chat WHERE a = 2;");
    sqlite3_close(db);
    const std::vector<uint8_t> main = readBytes(path);
    PageMap map;
    map.build(main.data(), static_cast<uint32_t>(main.size() / 1024), 1024, 1024, {1, 2}, 0);
    const uint8_t* page = main.data() + 1024;
    const uint32_t freeblock = (uint32_t(page[1]) << 8) | page[2];
    ASSERT_NE(0u, freeblock);
    const MessagePlacement placement(&map, {2});
    const Record record;
    for (uint32_t at = freeblock; at < freeblock + 4; ++at)
        EXPECT_TRUE(placement.ownedElsewhere(2, 0, at, 2, record)) << "header byte " << at - freeblock;
    // What follows the header is the freed row's own bytes.
    EXPECT_FALSE(placement.ownedElsewhere(2, 0, freeblock + 4, 2, record));
}
