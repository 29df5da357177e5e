#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sqlite_recovery/Record.h"
#include "sqlite_recovery/Table.h"

namespace talwen {
namespace sqlite {

// The live rows of a file read page by page, for a file the SQLite library
// refuses (a damaged header field, a file cut short): the schema from page 1,
// then each table from its root page, as SQLite itself would walk them.
//
// Nothing from the file is trusted: every page is entered once per walk (a
// loop of child or overflow pointers ends there), the walk goes no deeper than
// kMaxDepth, a cell is read only within its page's usable bytes, and an
// overflow chain only through pages of the file not entered before. A cell
// whose record cannot be read whole (a chain that runs off the file, values
// past the payload) is counted, not handed out. Read-only over the loaded file;
// one object may serve several threads' walks.
class LiveRowReader {
public:
    static constexpr uint32_t kMaxDepth = 64;

    // What one walk met.
    struct Walk {
        uint64_t rows = 0;         // handed out
        uint64_t unreadCells = 0;  // cells whose record was not read whole
        // Pages the tree names that are beyond the file, entered before, not
        // table b-tree pages, or past kMaxDepth: rows below them are missing.
        uint64_t unreadPages = 0;
        bool stopped = false;
        bool complete() const { return unreadCells == 0 && unreadPages == 0; }
    };

    // One row of the schema table (sqlite_master).
    struct SchemaRow {
        std::string type;
        std::string name;
        std::string tableName;
        uint32_t rootPage = 0;  // 0 when absent or not a page number
        std::string sql;
    };

    // `data` holds pages x pageSize bytes. giveBackPages, when given, is called
    // every kPagesBetweenGiveBacks pages read, so a mapped file's pages need not
    // all stay in memory.
    LiveRowReader(const uint8_t* data, uint32_t pages, uint32_t pageSize, uint32_t usableSize,
                  std::function<void()> giveBackPages = nullptr);

    // Hands every row of the table b-tree rooted at `root` to `row` in the
    // tree's order (ascending row id): its row id and its record, whose values
    // carry the names of `table`'s columns (values past them are left out,
    // columns past the record's values are absent) and the number of the leaf
    // page. The column that aliases the row id holds the row id. `row` returns
    // false to end the walk there (Walk::stopped).
    Walk read(uint32_t root, const Table& table,
              const std::function<bool(int64_t rowId, const Record& record)>& row) const;

    // The schema table's rows, read from page 1.
    std::vector<SchemaRow> readSchema(Walk* walk = nullptr) const;

    static constexpr uint32_t kPagesBetweenGiveBacks = 8192;

private:
    // The payload of payloadSize bytes starting at `start` of leaf page
    // pageNumber, its overflow chain included, into `payload` (cleared first);
    // false when it cannot be read whole.
    bool readPayload(uint32_t pageNumber, uint32_t start, uint64_t payloadSize, std::vector<bool>& entered,
                     uint32_t& sinceGiveBack, std::vector<uint8_t>& payload) const;
    // Decodes a whole record into `record` (cleared first); false when its
    // header or a value runs past the payload.
    static bool decode(const std::vector<uint8_t>& payload, uint32_t pageNumber, const Table& table,
                       int64_t rowIdField, int64_t rowId, Record& record);
    const uint8_t* page(uint32_t pageNumber) const { return data_ + uint64_t(pageNumber - 1) * pageSize_; }
    bool valid(uint32_t pageNumber) const { return pageNumber >= 1 && pageNumber <= pages_; }
    void pageRead(uint32_t& sinceGiveBack) const;

    const uint8_t* data_;
    uint32_t pages_;
    uint32_t pageSize_;
    uint32_t usableSize_;
    std::function<void()> giveBack_;
};

}  // namespace sqlite
}  // namespace talwen
