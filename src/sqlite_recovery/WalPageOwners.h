#pragma once

#include <cstdint>
#include <vector>

#include "sqlite_recovery/PageMap.h"
#include "sqlite_recovery/WalFile.h"

namespace talwen {
namespace sqlite {

// Which b-tree each frame of a write-ahead log was a page of, as the log itself
// proves it. The main file's page map says nothing about a frame: between the two
// a page may have been freed and taken by another table. So:
// - the newest committed image of every page (or the main file's, where the log
//   has none) is the database as the log leaves it; its b-trees, walked from the
//   given roots, own the newest committed frame of each page they reach;
// - the main file's image of a page is owned as the main file's map says;
// - any other image of a page (an older or uncommitted frame) is the same
//   b-tree's as an owned image of that page with which it shares a live table
//   cell (same row id, same payload): a row is live in one table only.
// Images that share cells with images of two b-trees, or with none that is
// owned, stay without owner. Everything read is bounded by the page and by
// what the log and the file hold; each page is entered once in the walk.
class WalPageOwners {
public:
    // mainData holds mainPages x pageSize bytes (the main file) and stays readable
    // during the build only; mainMap (may be null) is the main file's map; roots
    // are the b-trees' root pages of the schema as the log leaves it.
    void build(const WalFile& wal, const uint8_t* mainData, uint32_t mainPages, uint32_t pageSize,
               uint32_t usableSize, const std::vector<uint32_t>& roots, const PageMap* mainMap);

    // Root page of the b-tree frame `frameIndex` (from 1) was a page of; 0 when
    // the log does not prove one.
    uint32_t ownerRoot(uint32_t frameIndex) const {
        return frameIndex < frameOwners_.size() ? frameOwners_[frameIndex] : 0;
    }
    // The same for every frame at once, by frame index (slot 0 unused).
    const std::vector<uint32_t>& frameOwners() const { return frameOwners_; }

private:
    std::vector<uint32_t> frameOwners_;
};

}  // namespace sqlite
}  // namespace talwen
