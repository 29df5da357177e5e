#include "wchat/CarvedChatScreen.h"

#include <algorithm>
#include <set>
#include <vector>

#include "sqldb/ResultSet.h"
#include "sqldb/SqliteAssistant.h"

namespace talwen {
namespace wchat {

namespace {

bool isLiveCopy(const void* context, const sqlite::Record& record) {
    return static_cast<const SavedChatIndex*>(context)->containsCarved(record);
}

}  // namespace

void CarvedChatScreen::prepare(sqlite3* sourceDb, const sqlite::Database& database, const uint8_t* data,
                               const std::string& path, const SavedChatIndex* savedChats) {
    std::vector<std::pair<std::string, int64_t>> roots;
    sqldb::ResultSet rows;
    common::ErrorInfo error;
    if (sourceDb != nullptr) {
        sqldb::SqliteAssistant::query(sourceDb, 0, "SELECT name, rootpage FROM sqlite_master WHERE rootpage > 0;",
                                      rows, &error);
    }
    for (uint32_t row = 0; sourceDb != nullptr && error.isSuccess() && row < rows.getRowCount(); ++row) {
        const auto name = rows.getValue(row, 0u);
        const auto root = rows.getValue(row, 1u);
        if (!root->isInteger()) continue;
        roots.emplace_back(name->isText() ? name->getTextValue() : std::string(), root->getIntegerValue());
    }
    // Without readable root pages there is no map.
    prepare(sourceDb != nullptr && error.isSuccess() ? &roots : nullptr, database, data, path, savedChats);
}

void CarvedChatScreen::prepare(const std::vector<std::pair<std::string, int64_t>>* namedRoots,
                               const sqlite::Database& database, const uint8_t* data, const std::string& path,
                               const SavedChatIndex* savedChats) {
    savedChats_ = savedChats;
    plausibility_ = std::make_unique<MessagePlausibility>(MessagePlausibility::fileTime(path));
    if (namedRoots == nullptr || data == nullptr || database.getPages() == 0) return;
    std::vector<uint32_t> roots;
    std::set<uint32_t> chatRoots;
    for (const auto& [name, root] : *namedRoots) {
        if (root <= 0 || root > database.getPages()) continue;
        roots.push_back(static_cast<uint32_t>(root));
        if (!name.empty()) roots_.emplace_back(name, roots.back());
        if (name.compare(0, 5, "Chat_") == 0) chatRoots.insert(roots.back());
    }
    const uint32_t firstTrunk = database.getFirstFreelistTrunk();
    // The walk reads pages all over the file: they are given back as it goes.
    map_.build(data, database.getPages(), database.getPageSize(), database.getUsableSize(), roots, firstTrunk,
               [&database] { database.releaseAllPages(); });
    mapped_ = true;
    chatRootList_.assign(chatRoots.begin(), chatRoots.end());
    placement_ = std::make_unique<MessagePlacement>(&map_, std::move(chatRoots));
}

std::vector<uint32_t> CarvedChatScreen::rootsOf(const std::string& name) const {
    std::vector<uint32_t> found;
    for (const auto& [table, root] : roots_)
        if (table == name) found.push_back(root);
    std::sort(found.begin(), found.end());
    return found;
}

sqlite::RecordFilter* CarvedChatScreen::wrap(sqlite::RecordFilter* inner) {
    if (!plausibility_) plausibility_ = std::make_unique<MessagePlausibility>(MessagePlausibility::fileTime(""));
    filter_ = std::make_unique<PlausibleChatRecordFilter>(inner, plausibility_.get(), placement_.get(),
                                                          savedChats_ ? &isLiveCopy : nullptr, savedChats_);
    return filter_.get();
}

}  // namespace wchat
}  // namespace talwen
