#pragma once

#include <memory>
#include <vector>

#include <sqlite3.h>

#include "common/ErrorInfo.h"
#include "wchat/WchatFriend.h"

namespace talwen {
namespace wchat {

// Reads the contacts of a WCDB_Contact.sqlite (current app versions) through a
// read-only connection into WchatFriend objects (obtain way 1): userName -> usrName,
// type -> type, and from the dbContactRemark blob nickname -> nickName and remark ->
// conRemark. Columns are found by name (letter case ignored), so added or reordered
// columns do no harm. A row without a text userName is skipped: nothing ties it to a
// conversation.
class WcdbContactDao {
public:
    WcdbContactDao() = delete;

    // Error codes besides the library's own (negative) ones.
    static constexpr int64_t kNoFriendTable = -10;
    static constexpr int64_t kNoUserNameColumn = -11;

    // Every contact of table Friend. Without the table (or when Friend is a view or
    // anything else but a plain table) or its userName column: an empty list and the
    // error set (kNoFriendTable, kNoUserNameColumn); a failed query: an empty list
    // with its report.
    static std::vector<std::shared_ptr<WchatFriend>> selectFriends(sqlite3* db, common::ErrorInfo* error);

    static const char* const kSelectFriendsSql;
};

}  // namespace wchat
}  // namespace talwen
