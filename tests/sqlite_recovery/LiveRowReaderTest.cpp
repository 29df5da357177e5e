// The live rows of a file read page by page, checked against what the SQLite
// library reads of the same file, and the walk's end on damaged pages.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "SeekTestSupport.h"
#include "sqlite_recovery/FieldValue.h"
#include "sqlite_recovery/LiveRowReader.h"
#include "sqlite_recovery/PageMap.h"

using talwen::sqlite::FieldValue;
using talwen::sqlite::LiveRowReader;
using talwen::sqlite::PageMap;
using talwen::sqlite::Record;
using talwen::sqlite::Table;
using namespace enginetest;

namespace {

constexpr uint32_t kPageSize = 512;

// Tables of several levels on 512-byte pages, texts that spill into overflow
// pages, every class of value, and rows written before a column was added.
const char* const kFixtureSql =
    "PRAGMA page_size = 512;"
    "CREATE TABLE Chat_a(TableVer integer default 1, MesLocalID integer primary key autoincrement, "
    "CreateTime integer, Message text, Des integer, Extra blob, Ratio real);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
    "INSERT INTO Chat_a (CreateTime, Message, Des, Extra, Ratio) SELECT 1600000000 + i, "
    "CASE WHEN i % 37 = 0 THEN printf('%.*c', 1500 + i, 'x') ELSE 'message ' || i END, i % 2, "
    "CASE WHEN i % 5 = 0 THEN x'00ff10' END, i / 7.0 FROM n;"
    "DELETE FROM Chat_a WHERE MesLocalID % 9 = 0;"
    "CREATE TABLE Friend(UsrName text primary key, NickName text);"
    "INSERT INTO Friend VALUES ('alice', 'Alice'), ('bob', NULL);"
    "ALTER TABLE Friend ADD COLUMN Remark text;"
    "INSERT INTO Friend VALUES ('carol', 'Carol', 'from work');";

std::string hexOf(const uint8_t* bytes, size_t length) {
    std::string hex = "x";
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) hex += kDigits[bytes[i] >> 4], hex += kDigits[bytes[i] & 15];
    return hex;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string valueText(const FieldValue* value) {
    if (value == nullptr || value->isNull()) return "NULL";
    if (value->isInteger()) return std::to_string(value->getIntegerValue());
    char real[32];
    if (value->isReal()) {
        std::snprintf(real, sizeof real, "%.17g", value->getRealValue());
        return real;
    }
    if (value->isText()) return "'" + value->getTextValue() + "'";
    uint32_t length = 0;
    const auto& blob = value->getBlobValue(length);
    return hexOf(blob.get(), length);
}

// Each row as "rowid|value|value...", as the SQLite library reads it.
std::vector<std::string> rowsBySqlite(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT rowid, * FROM " + table + " ORDER BY rowid";
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr));
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row = std::to_string(sqlite3_column_int64(stmt, 0));
        for (int c = 1; c < sqlite3_column_count(stmt); ++c) {
            row += "|";
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL: row += "NULL"; break;
                case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: {
                    char real[32];
                    std::snprintf(real, sizeof real, "%.17g", sqlite3_column_double(stmt, c));
                    row += real;
                    break;
                }
                case SQLITE_TEXT:
                    row += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))) + "'";
                    break;
                default:
                    row += hexOf(static_cast<const uint8_t*>(sqlite3_column_blob(stmt, c)),
                                 size_t(sqlite3_column_bytes(stmt, c)));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

struct Fixture {
    TempDir dir;
    std::string path = dir.file("live.db");
    std::vector<uint8_t> bytes;
    Fixture() {
        createSqliteDatabase(path, kFixtureSql);
        bytes = seektest::readFileBytes(path);
    }
    uint32_t pages() const { return static_cast<uint32_t>(bytes.size() / kPageSize); }
    uint8_t* page(uint32_t n) { return bytes.data() + size_t(n - 1) * kPageSize; }
};

struct Walked {
    LiveRowReader::Walk walk;
    std::vector<std::string> rows;
};

// The schema row of table `name` as the intact file lists it.
LiveRowReader::SchemaRow schemaOf(const std::vector<uint8_t>& bytes, const std::string& name) {
    for (const auto& row :
         LiveRowReader(bytes.data(), uint32_t(bytes.size() / kPageSize), kPageSize, kPageSize).readSchema())
        if (row.name == name) return row;
    ADD_FAILURE() << "no " << name;
    return {};
}

// The table's rows read from the first `pages` pages of bytes, by the root and
// definition the intact file has (the schema's own pages may be damaged).
Walked readRows(const std::vector<uint8_t>& bytes, uint32_t pages, const LiveRowReader::SchemaRow& schema,
                const std::function<bool(size_t)>& more = nullptr) {
    const LiveRowReader reader(bytes.data(), pages, kPageSize, kPageSize);
    const Table table = Table::parse(schema.sql);
    Walked walked;
    walked.walk = reader.read(schema.rootPage, table, [&](int64_t rowId, const Record& record) {
        std::string row = std::to_string(rowId);
        for (const auto& field : table.getFields())
            row += "|" + valueText(record.getFieldValue(field.getFieldName()).get());
        walked.rows.push_back(row);
        return !more || more(walked.rows.size());
    });
    return walked;
}

// The page number of the first leaf cell of `root`'s tree whose record spills
// over, and the offset of its overflow pointer on that page.
std::pair<uint32_t, uint32_t> firstOverflowPointer(Fixture& f, uint32_t root) {
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        const uint32_t n = stack.back();
        stack.pop_back();
        const uint8_t* p = f.page(n);
        if (p[0] == 5) {
            stack.push_back(be32(p + 8));
            for (uint32_t i = 0; i < uint32_t((p[3] << 8) | p[4]); ++i)
                stack.push_back(be32(p + ((p[12 + 2 * i] << 8) | p[13 + 2 * i])));
            continue;
        }
        for (const PageMap::Cell& cell : PageMap::cellsOfImage(p, n, kPageSize))
            if (cell.overflows) return {n, cell.end - 4};
    }
    return {0, 0};
}

uint32_t rootOf(const std::vector<uint8_t>& bytes, const std::string& name) { return schemaOf(bytes, name).rootPage; }

}  // namespace

// Every live row, in row id order, with every class of value, overflowing texts,
// the row id alias and columns added later, as the library reads them; the
// schema as sqlite_master lists it.
TEST(LiveRowReader, ReadsWhatTheLibraryReads) {
    Fixture f;
    const LiveRowReader reader(f.bytes.data(), f.pages(), kPageSize, kPageSize);
    LiveRowReader::Walk schemaWalk;
    const std::vector<LiveRowReader::SchemaRow> schema = reader.readSchema(&schemaWalk);
    EXPECT_TRUE(schemaWalk.complete());
    std::vector<std::string> listed;
    for (const auto& row : schema) listed.push_back(row.type + " " + row.name + " " + std::to_string(row.rootPage));
    std::vector<std::string> expected;
    for (const std::string& row : rowsBySqlite(f.path, "sqlite_master")) {
        // rowid|type|name|tbl_name|rootpage|sql
        std::vector<std::string> parts;
        size_t at = 0;
        for (int i = 0; i < 5; ++i) {
            const size_t bar = row.find('|', at);
            parts.push_back(row.substr(at, bar - at));
            at = bar + 1;
        }
        const auto unquoted = [](const std::string& text) { return text.substr(1, text.size() - 2); };
        expected.push_back(unquoted(parts[1]) + " " + unquoted(parts[2]) + " " + parts[4]);
    }
    EXPECT_EQ(expected, listed);

    for (const char* table : {"Chat_a", "Friend"}) {
        const Walked walked = readRows(f.bytes, f.pages(), schemaOf(f.bytes, table));
        EXPECT_TRUE(walked.walk.complete()) << table;
        EXPECT_FALSE(walked.walk.stopped) << table;
        EXPECT_EQ(rowsBySqlite(f.path, table), walked.rows) << table;
        EXPECT_EQ(walked.rows.size(), walked.walk.rows) << table;
    }
    EXPECT_GT(readRows(f.bytes, f.pages(), schemaOf(f.bytes, "Chat_a")).rows.size(), 300u)
        << "the fixture spans several levels";
}

// Damaged pointers end the walk where they lead; the rows the rest of the tree
// holds are still read, and what was missed is counted.
TEST(LiveRowReader, DamageEndsTheWalkAndIsCounted) {
    struct Case {
        const char* name;
        std::function<uint32_t(Fixture&)> damage;  // returns the pages the file keeps
        int pagesMissed;  // 1 yes, 0 no, -1 either
        int cellsMissed;
    };
    const Case cases[] = {
        {"an interior page's right child is its root", [](Fixture& f) {
             const uint32_t root = rootOf(f.bytes, "Chat_a");
             putBigEndian(f.bytes, size_t(root - 1) * kPageSize + 8, root, 4);
             return f.pages();
         }, 1, 0},
        {"a child beyond the file", [](Fixture& f) {
             const uint32_t root = rootOf(f.bytes, "Chat_a");
             putBigEndian(f.bytes, size_t(root - 1) * kPageSize + 8, 0x7FFFFFFF, 4);
             return f.pages();
         }, 1, 0},
        {"an overflow chain that names itself", [](Fixture& f) {
             const auto [pageNumber, pointer] = firstOverflowPointer(f, rootOf(f.bytes, "Chat_a"));
             const uint32_t first = be32(f.page(pageNumber) + pointer);
             putBigEndian(f.bytes, size_t(first - 1) * kPageSize, first, 4);
             return f.pages();
         }, 0, 1},
        {"a cell pointer into the page header", [](Fixture& f) {
             const auto [pageNumber, pointer] = firstOverflowPointer(f, rootOf(f.bytes, "Chat_a"));
             (void)pointer;
             putBigEndian(f.bytes, size_t(pageNumber - 1) * kPageSize + 8, 3, 2);
             return f.pages();
         }, 0, 1},
        {"a page that is not a table page", [](Fixture& f) {
             const auto [pageNumber, pointer] = firstOverflowPointer(f, rootOf(f.bytes, "Chat_a"));
             (void)pointer;
             f.page(pageNumber)[0] = 10;
             return f.pages();
         }, 1, 0},
        {"the file cut in half", [](Fixture& f) { return f.pages() / 2; }, 1, -1},
    };
    Fixture intact;
    const std::vector<std::string> all = rowsBySqlite(intact.path, "Chat_a");
    const LiveRowReader::SchemaRow chats = schemaOf(intact.bytes, "Chat_a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const uint32_t pages = c.damage(f);
        const Walked walked = readRows(f.bytes, pages, chats);
        if (c.pagesMissed >= 0) {
            EXPECT_EQ(c.pagesMissed == 1, walked.walk.unreadPages > 0) << c.name;
        }
        if (c.cellsMissed >= 0) {
            EXPECT_EQ(c.cellsMissed == 1, walked.walk.unreadCells > 0) << c.name;
        }
        EXPECT_FALSE(walked.rows.empty()) << c.name;
        EXPECT_LT(walked.rows.size(), all.size()) << c.name;
        // What is read is read right.
        for (const std::string& row : walked.rows)
            EXPECT_NE(all.end(), std::find(all.begin(), all.end(), row)) << c.name << ": " << row;
    }
}

// Interior pages each naming the next as their right-most child: a chain deeper
// than any SQLite tree ends at the depth bound instead of running on.
TEST(LiveRowReader, DeepChainsEndAtTheDepthBound) {
    const uint32_t pages = LiveRowReader::kMaxDepth + 10;
    std::vector<uint8_t> bytes = makeDatabaseBytes(pages, kPageSize);
    for (uint32_t n = 2; n <= pages; ++n) {
        uint8_t* p = bytes.data() + size_t(n - 1) * kPageSize;
        p[0] = 5;
        putBigEndian(bytes, size_t(n - 1) * kPageSize + 5, kPageSize, 2);
        putBigEndian(bytes, size_t(n - 1) * kPageSize + 8, n < pages ? n + 1 : 2, 4);
    }
    const LiveRowReader reader(bytes.data(), pages, kPageSize, kPageSize);
    const LiveRowReader::Walk walk =
        reader.read(2, Table::parse("CREATE TABLE t(a integer)"), [](int64_t, const Record&) { return true; });
    EXPECT_EQ(0u, walk.rows);
    EXPECT_EQ(1u, walk.unreadPages);
}

// The caller can stop a walk; it then says so.
TEST(LiveRowReader, AStoppedWalkSaysSo) {
    Fixture f;
    const Walked walked =
        readRows(f.bytes, f.pages(), schemaOf(f.bytes, "Chat_a"), [](size_t read) { return read < 10; });
    EXPECT_TRUE(walked.walk.stopped);
    EXPECT_EQ(10u, walked.rows.size());
    EXPECT_EQ(10u, walked.walk.rows);
}
