// Messenger databases made to cost a scan (tools/gen_hostile_db.py): what they
// hold that no message can be never reaches the store.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SelectRows.h"
#include "support/TempDir.h"
#include "wchat/MessagePlausibility.h"
#include "wchat/WchatChatToDbSeeker.h"

using talwen::common::ErrorInfo;
using talwen::wchat::MessagePlausibility;
using talwen::wchat::WchatChatToDbSeeker;

namespace {

// Runs the generator into dir and returns its summary line ("" when it failed).
std::string generateHostile(const std::string& dir, const std::string& args) {
    const std::string command = std::string("python3 '") + WCR_TOOLS_DIR + "/gen_hostile_db.py' " + args +
                                " --out '" + dir + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string line;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) line += buffer;
    return ::pclose(pipe) == 0 ? line : "";
}

int64_t count(sqlite3* db, const std::string& sql) {
    const auto rows = wcrtest::selectRows(db, sql);
    return rows.getRowCount() == 1 ? rows.getValue(0, 0u)->getIntegerValue() : -1;
}

}  // namespace

// Free pages filled with records of a conversation table's layout written back to
// back, each with a creation time, type, direction and text a message can have,
// or every other one not, or of the contact table's layout with a user name: none
// becomes a message or a contact, and each message that would have is counted as
// rejected. The file's own deleted messages are still recovered.
TEST(HostileDatabase, RecordsWrittenBackToBackInFreePagesAreNoRows) {
    struct Case {
        const char* records;
        int plausibleOf2;  // of every two records written, the messages whose values pass
    } const cases[] = {{"plausible", 2}, {"mixed", 1}, {"contacts", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        wcrtest::TempDir dir("hostile");
        const std::string summary =
            generateHostile(dir.file("db"), std::string("freepages --free-mb 1 --records ") + c.records);
        ASSERT_FALSE(summary.empty());
        int written = 0;
        ASSERT_EQ(1, std::sscanf(summary.c_str() + summary.find("holding"), "holding %d", &written)) << summary;
        ASSERT_GT(written, 20000);

        WchatChatToDbSeeker seeker(dir.file("db/MM.sqlite"), "", nullptr);
        ErrorInfo error;
        seeker.run(2, WchatChatToDbSeeker::kSeekFriends | WchatChatToDbSeeker::kSeekChatTables, &error);
        ASSERT_TRUE(error.isSuccess()) << error.getMessage();
        sqlite3* store = seeker.getTargetDb();
        EXPECT_EQ(0, count(store, "SELECT count(*) FROM WC_Chat WHERE message GLOB 'q*' AND length(message) <= 3"));
        EXPECT_EQ(0, count(store, "SELECT count(*) FROM WC_Friend WHERE usrName GLOB 'qc*'"));
        EXPECT_GT(count(store, "SELECT count(*) FROM WC_Chat WHERE obtainWay = 2"), 5);
        EXPECT_EQ(uint64_t(c.plausibleOf2 * written / 2 + (c.plausibleOf2 == 1 ? written % 2 : 0)),
                  seeker.getChatScreen().rejected(MessagePlausibility::Verdict::kPacked));
    }
}
