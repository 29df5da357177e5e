#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "sqlite_recovery/Database.h"
#include "sqlite_recovery/PageMap.h"
#include "sqlite_recovery/RecordFilter.h"
#include "wchat/MessagePlausibility.h"
#include "wchat/SavedChatIndex.h"

namespace talwen {
namespace wchat {

// What stands between a carved row and the store in the message seek: the page
// map of the file (built from every b-tree the schema names), the placement and
// plausibility tests over it, and the count of rows they turned away.
class CarvedChatScreen {
public:
    // sourceDb: the messenger database read through the library (for the root
    // pages); data: the loaded file of `database`; path: the file, for its time.
    // Without readable root pages only the plausibility test is applied.
    void prepare(sqlite3* sourceDb, const sqlite::Database& database, const uint8_t* data, const std::string& path,
                 const SavedChatIndex* savedChats);
    // The same with the schema's (name, root page) pairs read otherwise (page by
    // page, when the library cannot read the file); null: no root pages known.
    void prepare(const std::vector<std::pair<std::string, int64_t>>* namedRoots, const sqlite::Database& database,
                 const uint8_t* data, const std::string& path, const SavedChatIndex* savedChats);

    // The write-ahead log's frames are placed by their own cells and proven owners
    // (see MessagePlacement::setLog); without a page map they are not placed at all.
    void setLog(const sqlite::WalFile* wal, const std::vector<uint32_t>* frameOwnerRoots, uint32_t usableSize) {
        if (placement_) placement_->setLog(wal, frameOwnerRoots, usableSize);
    }

    // The filter for the seek: inner first, then this screen. Valid while this lives.
    sqlite::RecordFilter* wrap(sqlite::RecordFilter* inner);

    // Rows turned away, in total and by verdict.
    uint64_t rejected() const { return filter_ ? filter_->rejected() : 0; }
    uint64_t rejected(MessagePlausibility::Verdict verdict) const {
        return filter_ ? filter_->rejected(verdict) : 0;
    }
    const sqlite::PageMap* pageMap() const { return mapped_ ? &map_ : nullptr; }
    // Root pages (sorted) of the live conversation tables, and of the table named
    // `name` (empty when it has none), as the schema gives them.
    const std::vector<uint32_t>& chatRoots() const { return chatRootList_; }
    std::vector<uint32_t> rootsOf(const std::string& name) const;

private:
    sqlite::PageMap map_;
    bool mapped_ = false;
    std::vector<uint32_t> chatRootList_;
    std::vector<std::pair<std::string, uint32_t>> roots_;  // name, root page
    std::unique_ptr<MessagePlausibility> plausibility_;
    std::unique_ptr<MessagePlacement> placement_;
    std::unique_ptr<PlausibleChatRecordFilter> filter_;
    const SavedChatIndex* savedChats_ = nullptr;
};

}  // namespace wchat
}  // namespace talwen
