#include "wchat/OtherFileCopies.h"

#include <algorithm>
#include <string>

#include "wchat/StoreStatement.h"
#include "wchat/WchatFriendDeducer.h"

#define WCR_UNIT "wchat/OtherFileCopies"

namespace talwen {
namespace wchat {

void OtherFileCopies::load(sqlite3* store, common::ErrorInfo* error) {
    error->clear();
    const size_t before = keys_.size();
    // Integers only: a value of another kind is left to the merge's own comparison.
    StoreStatement live(store,
                        "SELECT C.rcChatId, C.mesSvrId, C.createTime, ifnull(R.rcFriendId, 0) FROM WC_Chat C "
                        "LEFT JOIN WC_Chatroom R ON R.rcChatId = C.rcChatId AND R.deduceType = ? "
                        "WHERE C.rcChatId > ? AND C.obtainWay = 1 AND typeof(C.mesSvrId) = 'integer' "
                        "AND C.mesSvrId != 0 AND typeof(C.createTime) = 'integer' ORDER BY C.rcChatId;",
                        error, WCR_UNIT, "load");
    if (!live) return;
    sqlite3_bind_int(live.get(), 1, WchatFriendDeducer::kRoomLiveOwner);
    sqlite3_bind_int64(live.get(), 2, loadedThrough_);
    int64_t last = loadedThrough_;
    int rc;
    while ((rc = sqlite3_step(live.get())) == SQLITE_ROW) {
        last = sqlite3_column_int64(live.get(), 0);
        add(sqlite3_column_int64(live.get(), 1), sqlite3_column_int64(live.get(), 2),
            sqlite3_column_int64(live.get(), 3));
    }
    if (rc != SQLITE_DONE) {
        WCR_SET_ERROR(error, -1, std::string("sqlite3_step: ") + sqlite3_errmsg(store), "load");
        keys_.clear();
        loadedThrough_ = 0;
        return;
    }
    loadedThrough_ = last;
    // The new keys sorted, then merged with the earlier ones.
    std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(before), keys_.end());
    std::inplace_merge(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(before), keys_.end());
}

void OtherFileCopies::startFile() {
    std::lock_guard<std::mutex> guard(lock_);
    pages_.clear();
    taken_ = 0;
}

void OtherFileCopies::add(int64_t mesSvrId, int64_t createTime, int64_t owner) {
    keys_.push_back({mesSvrId, createTime, owner});
}

void OtherFileCopies::seal() { std::sort(keys_.begin(), keys_.end()); }

bool OtherFileCopies::take(const WchatChat& carved) {
    if (keys_.empty() || !carved.hasValue(WchatChat::kMesSvrIdFlag) || carved.getMesSvrId() == 0 ||
        !carved.hasValue(WchatChat::kCreateTimeFlag))
        return false;
    const Key low{carved.getMesSvrId(), carved.getCreateTime(), INT64_MIN};
    auto match = std::lower_bound(keys_.begin(), keys_.end(), low);
    if (match == keys_.end() || match->mesSvrId != low.mesSvrId || match->createTime != low.createTime) return false;
    std::lock_guard<std::mutex> guard(lock_);
    ++taken_;
    // A row without a page number proves nothing of a page.
    if (!carved.hasValue(WchatChat::kPageNumberFlag)) return true;
    std::set<int64_t>& owners =
        pages_[{carved.getPageNumber(), carved.getWalFrame() >= 0 ? carved.getWalFrame() : 0}];
    for (; match != keys_.end() && match->mesSvrId == low.mesSvrId && match->createTime == low.createTime; ++match)
        owners.insert(match->owner);
    return true;
}

uint64_t OtherFileCopies::taken() const {
    std::lock_guard<std::mutex> guard(lock_);
    return taken_;
}

OtherFileCopies::CopyPages OtherFileCopies::pages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pages_;
}

}  // namespace wchat
}  // namespace talwen
