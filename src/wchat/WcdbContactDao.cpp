#include "wchat/WcdbContactDao.h"

#include <optional>

#include "sqldb/ColValue.h"
#include "sqldb/ResultSet.h"
#include "sqldb/SqliteAssistant.h"
#include "wchat/ContactRemark.h"

#define WCR_UNIT "wchat/WcdbContactDao"

namespace talwen {
namespace wchat {

const char* const WcdbContactDao::kSelectFriendsSql = "SELECT * FROM Friend;";

namespace {

// The blob (or text: a writer may have bound it as one) of a cell.
std::string cellBytes(const sqldb::ColValue& value) {
    if (value.isText()) return value.getTextValue();
    if (!value.isBlob()) return std::string();
    std::string bytes(value.getBlobLength(), '\0');
    value.copyBlob(reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

void applyRemark(const std::string& blob, WchatFriend& contact) {
    const ContactRemark remark =
        ContactRemark::decode(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    if (remark.nickName.present) contact.setNickName(remark.nickName.value);
    if (remark.remark.present && !remark.remark.value.empty()) contact.setConRemark(remark.remark.value);
    // The alias has no field in WchatFriend (the old Friend table has no alias column
    // either); an empty alias means people see the user name, which usrName holds.
    // The pinyin fields are of the remark, not of the nickname fullPY means.
}

}  // namespace

std::vector<std::shared_ptr<WchatFriend>> WcdbContactDao::selectFriends(sqlite3* db, common::ErrorInfo* error) {
    error->clear();
    // Only a plain table's rows: a view or a computed column would run the file's SQL.
    std::string why;
    const sqldb::SqliteAssistant::TableKind kind = sqldb::SqliteAssistant::tableKind(db, "Friend", &why);
    if (kind == sqldb::SqliteAssistant::TableKind::Missing) {
        WCR_SET_ERROR(error, kNoFriendTable, "Table 'Friend' not found in the contact database (" + why + ")!",
                      "selectFriends");
        return {};
    }
    if (kind == sqldb::SqliteAssistant::TableKind::Other) {
        WCR_SET_ERROR(error, kNoFriendTable, "Table 'Friend' of the contact database not read: " + why + "!",
                      "selectFriends");
        return {};
    }
    sqldb::ResultSet rows;
    sqldb::SqliteAssistant::query(db, 0, kSelectFriendsSql, rows, error);
    if (!error->isSuccess()) return {};
    const std::optional<uint32_t> userName = rows.lookupColIndex("userName");
    if (!userName) {
        WCR_SET_ERROR(error, kNoUserNameColumn, "Table 'Friend' has no column 'userName'!", "selectFriends");
        return {};
    }
    const std::optional<uint32_t> type = rows.lookupColIndex("type");
    const std::optional<uint32_t> remark = rows.lookupColIndex("dbContactRemark");

    std::vector<std::shared_ptr<WchatFriend>> friends;
    friends.reserve(rows.getRowCount());
    for (uint32_t r = 0; r < rows.getRowCount(); ++r) {
        const sqldb::ResultSet::Row& cells = rows.getRow(r);
        const sqldb::ColValue& name = *cells[*userName];
        if (!name.isText() || name.getTextValue().empty()) continue;
        auto contact = std::make_shared<WchatFriend>(common::EntityBase::kObtainBySqlite);
        contact->setUsrName(name.getTextValue());
        if (type && cells[*type]->isInteger())
            contact->setType(static_cast<int32_t>(cells[*type]->getIntegerValue()));
        if (remark) applyRemark(cellBytes(*cells[*remark]), *contact);
        friends.push_back(std::move(contact));
    }
    return friends;
}

}  // namespace wchat
}  // namespace talwen
