#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sqlite_recovery/PageMap.h"

namespace talwen {
namespace sqlite {

// Puts back together the payload of a deleted table-leaf cell that spilled
// into overflow pages. A deleted record's overflow pages go to the freelist
// (or are left unreached) with their contents; the chain is followed from the
// page number after the cell's local part while it still reads as this
// payload's: every page a freelist leaf or unreached (never a page a live
// b-tree, a live payload or the freelist's own trunk holds), each entered once,
// and no more pages than the payload needs. Read-only over the loaded file.
//
// A caller that takes payloads with holes (`lost`) also gets the pages that
// became freelist trunks. SQLite frees a chain page by page in order, so the
// page that became a trunk then takes the chain's next pages as its first
// leaves: its own chain pointer is gone, but its leaf list continues the chain
// where the leaves' pointers say the same. Its leaf count and list overwrote
// the payload's bytes under them; the rest of the page is still the payload's.
class OverflowAssembler {
public:
    OverflowAssembler(const uint8_t* data, uint32_t pages, uint32_t pageSize, uint32_t usableSize, const PageMap* map)
        : data_(data), pages_(pages), pageSize_(pageSize), usableSize_(usableSize), map_(map) {}

    // The payload of `payloadSize` bytes whose first byte (the record's header
    // length) is at payloadStart of page pageNumber. `payload` receives what is
    // still there: the local part and as much of the chain as survives; the
    // result is true when that is the whole payload. False with an empty
    // payload when the local part itself does not fit on the page.
    // liveOwner: for a live cell, the root of its b-tree, whose overflow pages
    // the chain then runs through instead of free ones.
    // lost (deleted payloads only): when given, the chain also runs through
    // freelist trunk pages, and `lost` receives the [begin, end) ranges of
    // `payload` that a trunk's list overwrote, in ascending order; those bytes
    // are zero in `payload`.
    bool assemble(uint32_t pageNumber, uint32_t payloadStart, uint64_t payloadSize, std::vector<uint8_t>& payload,
                  uint32_t liveOwner = 0, std::vector<std::pair<uint64_t, uint64_t>>* lost = nullptr) const;

private:
    // Where the stale bytes of trunk page `trunk` begin: after its leaf list and
    // the words right after it that read as page numbers, which a longer list
    // left there before leaves were taken off it.
    uint32_t trunkListEnd(const uint8_t* trunk) const;
    // The chain's page after trunk page `trunk` when its first leaves are the
    // rest of the chain, each leaf's pointer naming the next and the last's none,
    // for `remaining` payload bytes; 0 otherwise.
    uint32_t trunkContinuation(const uint8_t* trunk, uint64_t remaining, const std::vector<bool>& visited) const;

    const uint8_t* data_;
    uint32_t pages_;
    uint32_t pageSize_;
    uint32_t usableSize_;
    const PageMap* map_;
};

}  // namespace sqlite
}  // namespace talwen
