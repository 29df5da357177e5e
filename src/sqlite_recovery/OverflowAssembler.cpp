#include "sqlite_recovery/OverflowAssembler.h"

#include <algorithm>

namespace talwen {
namespace sqlite {

namespace {
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
}  // namespace

bool OverflowAssembler::assemble(uint32_t pageNumber, uint32_t payloadStart, uint64_t payloadSize,
                                 std::vector<uint8_t>& payload, uint32_t liveOwner,
                                 std::vector<std::pair<uint64_t, uint64_t>>* lost) const {
    payload.clear();
    if (lost != nullptr) lost->clear();
    if (pageNumber == 0 || pageNumber > pages_ || usableSize_ <= 4) return false;
    const uint32_t local = PageMap::localPayloadSize(payloadSize, usableSize_, true);
    const bool spills = local < payloadSize;
    if (uint64_t(payloadStart) + local + (spills ? 4 : 0) > usableSize_) return false;
    const uint8_t* page = data_ + uint64_t(pageNumber - 1) * pageSize_;
    payload.assign(page + payloadStart, page + payloadStart + local);
    if (!spills) return true;

    // Each page a payload needs, at most; a chain that asks for more, loops or
    // leaves the free pages is not this payload's any more.
    const bool throughTrunks = liveOwner == 0 && lost != nullptr && usableSize_ > 8;
    uint64_t remaining = payloadSize - local;
    std::vector<bool> visited(pages_ + 1, false);
    uint32_t next = be32(page + payloadStart + local);
    while (remaining > 0) {
        if (next == 0 || next > pages_ || visited[next]) return false;
        const PageMap::PageKind kind = map_->getPageKind(next);
        const bool trunk = throughTrunks && kind == PageMap::PageKind::kFreelistTrunk;
        const bool ours = liveOwner != 0 ? kind == PageMap::PageKind::kOverflow && map_->getOwnerRoot(next) == liveOwner
                                         : kind == PageMap::PageKind::kFreelistLeaf ||
                                               kind == PageMap::PageKind::kUnreached || trunk;
        if (!ours) return false;
        visited[next] = true;
        const uint8_t* overflow = data_ + uint64_t(next - 1) * pageSize_;
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining, usableSize_ - 4));
        const size_t at = payload.size();
        payload.insert(payload.end(), overflow + 4, overflow + 4 + take);
        remaining -= take;
        if (!trunk) {
            next = be32(overflow);
            continue;
        }
        const uint32_t overwritten = std::min<uint32_t>(take, trunkListEnd(overflow) - 4);
        std::fill(payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + overwritten), uint8_t(0));
        if (overwritten > 0) lost->emplace_back(at, at + overwritten);
        if (remaining > 0) next = trunkContinuation(overflow, remaining, visited);
    }
    return true;
}

uint32_t OverflowAssembler::trunkListEnd(const uint8_t* trunk) const {
    const uint32_t leaves = std::min<uint32_t>(be32(trunk + 4), (usableSize_ - 8) / 4);
    uint32_t end = 8 + 4 * leaves;
    while (end + 4 <= usableSize_) {
        const uint32_t word = be32(trunk + end);
        if (word == 0 || word > pages_) break;
        end += 4;
    }
    return end;
}

uint32_t OverflowAssembler::trunkContinuation(const uint8_t* trunk, uint64_t remaining,
                                              const std::vector<bool>& visited) const {
    const uint64_t needed = (remaining + usableSize_ - 5) / (usableSize_ - 4);
    const uint32_t leaves = std::min<uint32_t>(be32(trunk + 4), (usableSize_ - 8) / 4);
    if (needed == 0 || needed > leaves) return 0;
    for (uint32_t i = 0; i < needed; ++i) {
        const uint32_t leaf = be32(trunk + 8 + 4 * i);
        if (leaf == 0 || leaf > pages_ || visited[leaf] ||
            map_->getPageKind(leaf) != PageMap::PageKind::kFreelistLeaf) {
            return 0;
        }
        const uint32_t expected = i + 1 < needed ? be32(trunk + 8 + 4 * (i + 1)) : 0;
        if (be32(data_ + uint64_t(leaf - 1) * pageSize_) != expected) return 0;
    }
    return be32(trunk + 8);
}

}  // namespace sqlite
}  // namespace talwen
