// Generated messenger databases with a damaged header field or cut short: the
// recovery gives what the intact file gives where the bytes are intact, live
// rows stay live, and the result says why it is partial.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "wchat/WchatChatToDbSeeker.h"

using talwen::common::ErrorInfo;
using talwen::wchat::WchatChatToDbSeeker;

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

void putBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) bytes[at + i] = static_cast<uint8_t>(value);
}

// What a recovery stored: each message and contact as one line, sorted; the
// obtain way first, so a live row counted as carved shows.
struct Recovered {
    std::vector<std::string> messages;
    std::vector<std::string> contacts;
    std::vector<std::string> reasons;
    int64_t liveMessages = 0;
};

Recovered recover(const std::string& path) {
    Recovered result;
    WchatChatToDbSeeker seeker(path, "", nullptr);
    ErrorInfo error;
    seeker.run(1, WchatChatToDbSeeker::kSeekFriends | WchatChatToDbSeeker::kSeekChatTables, &error);
    EXPECT_TRUE(error.isSuccess()) << error.getMessage();
    if (seeker.getTargetDb() == nullptr) return result;
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"SELECT obtainWay || '|' || ifnull(mesSvrId, '') || '|' || ifnull(createTime, '') || '|' || "
         "ifnull(message, '') FROM WC_Chat",
         &result.messages},
        {"SELECT obtainWay || '|' || ifnull(usrName, '') || '|' || ifnull(nickName, '') || '|' || "
         "ifnull(conRemark, '') FROM WC_Friend WHERE obtainWay <> 101",
         &result.contacts},
    };
    for (const auto& [sql, into] : lists) {
        const auto rows = wcrtest::selectRows(seeker.getTargetDb(), sql);
        for (uint32_t r = 0; r < rows.getRowCount(); ++r) into->push_back(rows.getValue(r, 0u)->getTextValue());
        std::sort(into->begin(), into->end());
    }
    result.liveMessages = std::count_if(result.messages.begin(), result.messages.end(),
                                        [](const std::string& m) { return m.compare(0, 2, "1|") == 0; });
    result.reasons = seeker.getPartialReasons();
    return result;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

}  // namespace

// One damaged field of the header: the whole file is recovered as it is intact,
// through the SQLite library or, where it refuses the file, page by page, with
// the damage as the reason.
TEST(DamagedFile, AHeaderFieldDamagedLosesNothing) {
    wcrtest::TempDir dir("damaged-header");
    ASSERT_TRUE(wcrtest::generateMessengerDb(dir.path(), "tiny", 1));
    const std::string intactPath = dir.file("MM.sqlite");
    const std::vector<uint8_t> intact = readBytes(intactPath);
    const uint32_t pageSize = (uint32_t(intact[16]) << 8) | intact[17];
    ASSERT_NE(0u, be32(intact, 32)) << "the fixture has a freelist";

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"freelist count 5000", [](std::vector<uint8_t>& b) { putBe32(b, 36, 5000); },
         "header: freelist count 5000 is more than the header's "},
        {"reserved bytes 255", [](std::vector<uint8_t>& b) { b[20] = 255; },
         "header: reserved space 255 holds cells of page 1, so it is not reserved; read as 0"},
        {"freelist loop",
         [pageSize](std::vector<uint8_t>& b) {
             // The last trunk names the first as the next one.
             const uint32_t first = be32(b, 32);
             uint32_t last = first;
             for (uint32_t next = be32(b, size_t(last - 1) * pageSize); next != 0;
                  next = be32(b, size_t(last - 1) * pageSize))
                 last = next;
             putBe32(b, size_t(last - 1) * pageSize, first);
         },
         "the freelist's trunk chain leads back to its trunk page "},
        // The library refuses the file: every live row is read page by page.
        {"maximum payload fraction 63", [](std::vector<uint8_t>& b) { b[21] = 63; },
         "header: payload fractions 63/32/32 are not the format's 64/32/32; ignored"},
    };
    const Recovered expected = recover(intactPath);
    ASSERT_GT(expected.liveMessages, 0);
    ASSERT_GT(expected.messages.size(), size_t(expected.liveMessages)) << "the fixture has deleted messages";
    EXPECT_TRUE(expected.reasons.empty()) << joined(expected.reasons);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = intact;
        c.damage(bytes);
        const std::string path = dir.file(std::string("damaged-") + std::to_string(&c - cases) + ".sqlite");
        writeBytes(path, bytes);
        const Recovered got = recover(path);
        EXPECT_EQ(expected.liveMessages, got.liveMessages);
        EXPECT_EQ(expected.messages, got.messages);
        EXPECT_EQ(expected.contacts, got.contacts);
        EXPECT_NE(std::string::npos, (got.reasons.empty() ? std::string() : got.reasons.front()).find(c.reason))
            << joined(got.reasons);
        EXPECT_EQ(bytes, readBytes(path)) << "the scanned file is only read";
    }
}

// A file cut in half, which the SQLite library refuses: the live rows on the
// pages that are left are read page by page and stay live, exactly those the
// library still reads whole of the file with the lost pages zeroed; nothing
// else is taken for live.
TEST(DamagedFile, ACutFileKeepsItsLiveRowsLive) {
    wcrtest::TempDir dir("cut-file");
    // Pages of 8 KiB keep the schema on page 1, in the half that is left.
    ASSERT_TRUE(wcrtest::generateMessengerDb(dir.path(), "tiny", 1, 8192));
    const std::vector<uint8_t> intact = readBytes(dir.file("MM.sqlite"));
    const size_t pageSize = 8192;
    const size_t kept = intact.size() / pageSize / 2 * pageSize;
    writeBytes(dir.file("cut.sqlite"), std::vector<uint8_t>(intact.begin(), intact.begin() + long(kept)));
    std::vector<uint8_t> zeroed = intact;
    std::fill(zeroed.begin() + long(kept), zeroed.end(), 0);
    writeBytes(dir.file("zeroed.sqlite"), zeroed);

    // What the library reads of each live row of the intact file in the zeroed one.
    std::vector<std::string> readable;
    size_t intactLive = 0;
    sqlite3* whole = nullptr;
    sqlite3* lost = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dir.file("MM.sqlite").c_str(), &whole, SQLITE_OPEN_READONLY, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dir.file("zeroed.sqlite").c_str(), &lost, SQLITE_OPEN_READONLY, nullptr));
    const auto tables = wcrtest::selectRows(whole, "SELECT name FROM sqlite_master WHERE name LIKE 'Chat\\_%' ESCAPE "
                                                   "'\\' AND type = 'table'");
    for (uint32_t t = 0; t < tables.getRowCount(); ++t) {
        const std::string table = tables.getValue(t, 0u)->getTextValue();
        const auto ids = wcrtest::selectRows(whole, "SELECT rowid FROM " + table);
        intactLive += ids.getRowCount();
        for (uint32_t r = 0; r < ids.getRowCount(); ++r) {
            const std::string sql = "SELECT '1|' || ifnull(MesSvrID, '') || '|' || ifnull(CreateTime, '') || '|' || "
                                    "ifnull(Message, '') FROM " + table + " WHERE rowid = " +
                                    std::to_string(ids.getValue(r, 0u)->getIntegerValue());
            const auto row = [&sql](sqlite3* db) {
                sqlite3_stmt* stmt = nullptr;
                std::string text;
                if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_ROW)
                    text.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                size_t(sqlite3_column_bytes(stmt, 0)));
                sqlite3_finalize(stmt);
                return text;
            };
            // A text that ran into a zeroed overflow page reads, but not as it was.
            const std::string text = row(lost);
            if (!text.empty() && text == row(whole)) readable.push_back(text);
        }
    }
    sqlite3_close(whole);
    sqlite3_close(lost);
    std::sort(readable.begin(), readable.end());
    ASSERT_GT(readable.size(), 0u);
    ASSERT_LT(readable.size(), intactLive) << "the cut costs live rows";

    const Recovered got = recover(dir.file("cut.sqlite"));
    std::vector<std::string> live;
    std::copy_if(got.messages.begin(), got.messages.end(), std::back_inserter(live),
                 [](const std::string& m) { return m.compare(0, 2, "1|") == 0; });
    EXPECT_EQ(readable, live);
    const std::string reasons = joined(got.reasons);
    EXPECT_NE(std::string::npos, reasons.find("the SQLite library cannot read the file (")) << reasons;
    EXPECT_NE(std::string::npos, reasons.find(" whole pages of the ")) << reasons;
    // The contacts' page is in the half that is left: all of them are live.
    EXPECT_EQ(recover(dir.file("MM.sqlite")).contacts, got.contacts);
}
