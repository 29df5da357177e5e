#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/ErrorInfo.h"
#include "wchat/WchatChat.h"

namespace talwen {
namespace wchat {

// Carved copies of messages that are live in another file of the account. When
// the app moves a conversation to a message file, the pages of its old table in
// MM.sqlite are freed with every row on them: hundreds of thousands of copies,
// each of which would be stored, tied and then dropped again once the files'
// results are one. The file scanned last is checked against the live messages
// of the files already in the store: a carved row with the server id and time of
// one of them is such a copy (the rule the merge of the files applies to every
// row) and is not stored; what its page proves is kept instead: the conversation
// of the live message, for the page's other rows.
//
// Threads: filled before the seek; take() is called by the seek threads.
class OtherFileCopies {
public:
    // The pages that held copies, with the conversations (rcFriendId in the store
    // the keys came from; 0 for a live message tied to none) of the live messages
    // they copied. The key: page number and log frame (0 for the main file).
    using CopyPages = std::map<std::pair<int64_t, int64_t>, std::set<int64_t>>;

    // Reads the keys of the store's live messages with a server id and a time,
    // each with its conversation (WC_Chatroom's live-owner tie). Called again
    // before each later file, it reads only the messages added since: those
    // already read keep their key (a file added later changes no earlier row).
    // A failed read leaves no key, and the next call reads the whole store.
    void load(sqlite3* store, common::ErrorInfo* error);
    // Forgets the pages and the count of the file scanned last; the keys stay.
    void startFile();
    // Adds one live message's key (for tests and load).
    void add(int64_t mesSvrId, int64_t createTime, int64_t owner);
    // Sorts the keys; call once after the last add().
    void seal();
    size_t size() const { return keys_.size(); }

    // True when the carved message is a copy of a live message of another file;
    // its page and the copied message's conversations are noted.
    bool take(const WchatChat& carved);

    uint64_t taken() const;
    CopyPages pages() const;

private:
    struct Key {
        int64_t mesSvrId;
        int64_t createTime;
        int64_t owner;
        bool operator<(const Key& other) const {
            if (mesSvrId != other.mesSvrId) return mesSvrId < other.mesSvrId;
            if (createTime != other.createTime) return createTime < other.createTime;
            return owner < other.owner;
        }
    };
    std::vector<Key> keys_;  // sorted: one entry per live message
    int64_t loadedThrough_ = 0;  // the last rcChatId load() has read
    mutable std::mutex lock_;
    CopyPages pages_;
    uint64_t taken_ = 0;
};

}  // namespace wchat
}  // namespace talwen
