#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include <sqlite3.h>

#include "common/ErrorInfo.h"
#include "wchat/OtherFileCopies.h"
#include "wchat/RecoveryStore.h"

namespace talwen {
namespace wchat {

// Makes the finished stores of several database files of one account (current app
// versions keep messages in message_<N>.sqlite files beside MM.sqlite) one store:
// the first file's store takes in each other file's.
//
// - A contact is one contact across files: by user name (the better found row
//   stands: read, then carved, then made up; found alike, the added file's values
//   with the target's filling what they lack); a made-up owner of a
//   table whose owner is named nowhere is the contact whose user name hashes to
//   that table's name, else the made-up owner of the same table in another file.
//   Other made-up contacts stay apart and are numbered on ("未知联系人-" + n).
// - Messages keep their values; their ids follow the store's own. The file each
//   id range came from is kept in WC_SourceFile, with the number added to that
//   file's page numbers to tell its lost-page groups from another file's.
// - A carved row of one file that is a message live in another file (a copy the
//   app left behind when it moved the conversation) is that live message: it is
//   dropped, as the scan of one file drops carved copies of its live messages.
//
// Runs on the store's connection once the stores are finished; nothing else may
// write meanwhile. Each add is one transaction: a store that cannot be added
// leaves the target as it was.
class StoreMerger {
public:
    // The table hash of each made-up contact that stands for a table whose owner
    // is named nowhere, by rcFriendId.
    using NamelessOwners = std::map<int64_t, std::string>;

    static constexpr const char* kSourceFileTable = "WC_SourceFile";

    // The target's own rows are of the file `name` with `pageCount` pages.
    StoreMerger(sqlite3* target, const std::string& name, uint32_t pageCount, const NamelessOwners& nameless,
                common::ErrorInfo* error);

    // Adds every contact, message, tie, lost-page run and partial reason of the
    // finished store at storePath, made from file `name` of `pageCount` pages.
    // Returns the number of messages added.
    // takenCopies: the pages of copies the file's scan did not store (see
    // OtherFileCopies), with conversations of the target; they tie the pages'
    // other rows as stored copies do.
    int64_t add(const std::string& storePath, const std::string& name, uint32_t pageCount,
                const NamelessOwners& nameless, common::ErrorInfo* error,
                const OtherFileCopies::CopyPages* takenCopies = nullptr);

    // The live messages' links of the file added last (or, before any add, of
    // the target's own), as its scan tallied them with its store's contact ids:
    // the finish then reads only the links of the file's later messages. A file
    // without it has all its links read.
    void addLiveCounts(const RecoveryStore::CountedLinks& counted);

    // Drops carved copies of messages live in another file and counts every
    // contact's messages again. Returns the copies dropped.
    int64_t finish(common::ErrorInfo* error);

    // Adds `reason` to the target's partial reasons.
    void notePartial(const std::string& reason, common::ErrorInfo* error);

private:
    int64_t mapFriend(int64_t partId, common::ErrorInfo* error);
    void completeFriend(int64_t targetId, int64_t partId, common::ErrorInfo* error);
    int64_t copyFriend(int64_t partId, bool renumber, common::ErrorInfo* error);
    void indexTargetFriends(common::ErrorInfo* error);
    void recordSource(const std::string& name, int64_t firstChatId, int64_t lastChatId, int64_t pageOffset,
                      common::ErrorInfo* error);

    sqlite3* db_;
    int64_t pageOffset_ = 0;       // pages of the files added so far
    int64_t lastChatOffset_ = 0;   // what the file added last added to its ids
    std::map<int64_t, int64_t> lastFriendMap_;  // its contact ids -> the target's
    std::map<int64_t, RecoveryStore::FriendTally> liveTallies_;  // target contact -> its counted links
    RecoveryStore::IdRanges uncounted_;  // the messages whose links the finish reads
    uint32_t lastPlaceholder_ = 0;  // the highest n of "未知联系人-" + n in the target
    size_t files_ = 1;
    std::map<std::string, int64_t> byUsrName_;   // target contacts with a user name
    std::map<std::string, int64_t> byUsrHash_;   // the same by the MD5 of the user name
    std::map<std::string, int64_t> namelessByHash_;  // target's made-up owners of nameless tables
    std::set<int64_t> namedByHash_;  // contacts that turned out to own a made-up owner's table
    const NamelessOwners* partNameless_ = nullptr;
    // Each file's carved messages: from its first carved id to its last id.
    std::vector<std::pair<int64_t, int64_t>> carvedRanges_;

    void noteCarvedRange(int64_t firstChatId, int64_t lastChatId, common::ErrorInfo* error);
    void noteTakenCopies(const OtherFileCopies::CopyPages& pages, common::ErrorInfo* error);
};

}  // namespace wchat
}  // namespace talwen
