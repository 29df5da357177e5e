#include "sqlite_recovery/WalPageOwners.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <unordered_map>

namespace talwen {
namespace sqlite {

namespace {

constexpr uint8_t kIndexInterior = 0x02;
constexpr uint8_t kTableInterior = 0x05;
constexpr uint8_t kTableLeaf = 0x0D;
constexpr uint32_t kNoOwner = 0;
constexpr uint32_t kContested = UINT32_MAX;

uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t bigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// The b-tree page header starts after the file header on page 1.
uint32_t headerStart(uint32_t pageNumber) { return pageNumber == 1 ? 100 : 0; }

// One varint at p, at most `available` bytes; false when it does not fit.
bool readVarint(const uint8_t* p, uint32_t available, uint64_t& value, uint32_t& length) {
    value = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        if (i >= available) return false;
        if (i == 8) {
            value = (value << 8) | p[i];
            length = 9;
            return true;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if ((p[i] & 0x80) == 0) {
            length = i + 1;
            return true;
        }
    }
    return false;
}

uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t fnv1a(uint64_t hash, uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return fnv1a(hash, bytes, sizeof bytes);
}

// The cell pointer array of a b-tree image: its count and first byte, or false
// when the header does not fit the page.
bool cellPointers(const uint8_t* image, uint32_t pageNumber, uint32_t usableSize, uint32_t& count,
                  uint32_t& arrayStart) {
    const uint32_t header = headerStart(pageNumber);
    if (header + 12 > usableSize) return false;
    const uint8_t type = image[header];
    const bool interior = type == kTableInterior || type == kIndexInterior;
    arrayStart = header + (interior ? 12 : 8);
    count = bigEndian16(image + header + 3);
    return uint64_t(arrayStart) + 2ULL * count <= usableSize;
}

// Child pages of an interior image (table or index): each cell's first four
// bytes and the right child.
void childrenOf(const uint8_t* image, uint32_t pageNumber, uint32_t usableSize, std::vector<uint32_t>& children) {
    uint32_t count = 0, array = 0;
    if (!cellPointers(image, pageNumber, usableSize, count, array)) return;
    children.push_back(bigEndian32(image + headerStart(pageNumber) + 8));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t cell = bigEndian16(image + array + 2 * i);
        if (cell < array + 2 * count || uint64_t(cell) + 4 > usableSize) continue;
        children.push_back(bigEndian32(image + cell));
    }
}

// One hash per live cell of a table leaf image: row id, payload size and the
// cell's bytes on the page (the first overflow page number included). Cells that
// do not fit the page are left out.
void tableLeafCells(const uint8_t* image, uint32_t pageNumber, uint32_t usableSize, std::vector<uint64_t>& hashes) {
    uint32_t count = 0, array = 0;
    if (!cellPointers(image, pageNumber, usableSize, count, array)) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t cell = bigEndian16(image + array + 2 * i);
        if (cell < array + 2 * count || cell >= usableSize) continue;
        uint64_t payload = 0, rowId = 0;
        uint32_t payloadLength = 0, rowIdLength = 0;
        if (!readVarint(image + cell, usableSize - cell, payload, payloadLength)) continue;
        const uint32_t rowIdAt = cell + payloadLength;
        if (!readVarint(image + rowIdAt, usableSize - rowIdAt, rowId, rowIdLength)) continue;
        const uint32_t bodyAt = rowIdAt + rowIdLength;
        const uint32_t local = PageMap::localPayloadSize(payload, usableSize, true);
        const uint64_t onPage = uint64_t(local) + (local < payload ? 4 : 0);
        if (bodyAt + onPage > usableSize) continue;
        uint64_t hash = fnv1a(0xcbf29ce484222325ULL, rowId);
        hash = fnv1a(hash, payload);
        hashes.push_back(fnv1a(hash, image + bodyAt, static_cast<size_t>(onPage)));
    }
}

// Union-find over the images of the log's pages.
class ImageSets {
public:
    explicit ImageSets(size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), size_t(0)); }
    size_t find(size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent_[find(a)] = find(b); }

private:
    std::vector<size_t> parent_;
};

}  // namespace

void WalPageOwners::build(const WalFile& wal, const uint8_t* mainData, uint32_t mainPages, uint32_t pageSize,
                          uint32_t usableSize, const std::vector<uint32_t>& roots, const PageMap* mainMap) {
    const std::vector<WalFile::Frame>& frames = wal.getFrames();
    uint32_t lastIndex = 0;
    for (const WalFile::Frame& frame : frames) lastIndex = std::max(lastIndex, frame.index);
    frameOwners_.assign(size_t(lastIndex) + 1, kNoOwner);
    if (frames.empty() || wal.getPageSize() != pageSize || usableSize > pageSize || usableSize < 480) return;
    if (mainData == nullptr) mainPages = 0;

    // The valid chain's frames by page, and the commits that made them visible.
    std::unordered_map<uint32_t, std::vector<size_t>> committedOf;  // page -> frame positions, in order
    std::vector<size_t> commits;                                    // positions of commit frames
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].state != WalFile::FrameState::kCommitted) continue;
        committedOf[frames[i].pageNumber].push_back(i);
        if (frames[i].commitSize != 0) commits.push_back(i);
    }
    // Committed interior images by the child pages they list.
    std::unordered_map<uint32_t, std::vector<size_t>> parentsOf;
    std::vector<uint32_t> children;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].state != WalFile::FrameState::kCommitted) continue;
        const uint8_t* image = wal.pageImage(frames[i]);
        const uint32_t header = headerStart(frames[i].pageNumber);
        const bool interior = header < usableSize && (image[header] == kTableInterior || image[header] == kIndexInterior);
        children.clear();
        if (interior) childrenOf(image, frames[i].pageNumber, usableSize, children);
        // Each image is read once here and once below: a long log stays resident a frame at a time.
        wal.releaseFrame(frames[i]);
        if (!interior) continue;
        std::sort(children.begin(), children.end());
        children.erase(std::unique(children.begin(), children.end()), children.end());
        for (const uint32_t child : children) parentsOf[child].push_back(i);
    }
    const std::unordered_map<uint32_t, bool> isRoot = [&] {
        std::unordered_map<uint32_t, bool> set;
        for (const uint32_t root : roots) set.emplace(root, true);
        return set;
    }();
    // Whether frame position g is the newest committed image of its page as of commit position c.
    const auto visibleAt = [&](size_t g, size_t c) {
        if (g > c) return false;
        const std::vector<size_t>& versions = committedOf[frames[g].pageNumber];
        const auto after = std::upper_bound(versions.begin(), versions.end(), c);
        return after != versions.begin() && *(after - 1) == g;
    };
    // The b-tree page `page` belonged to as of commit position c: through the
    // interior images visible then that list it, up to a root; where the log never
    // linked it up to then, the main file's map (a page moved to another b-tree
    // needs its new parent written, which the log would hold).
    const std::function<uint32_t(uint32_t, size_t, int)> ownerAt = [&](uint32_t page, size_t c, int depth) {
        if (depth > 64) return kNoOwner;
        uint32_t owner = kNoOwner;
        bool linked = false;
        const auto parents = parentsOf.find(page);
        if (parents != parentsOf.end()) {
            for (const size_t g : parents->second) {
                if (g > c) break;
                linked = true;
                if (!visibleAt(g, c)) continue;
                const uint32_t parentOwner = ownerAt(frames[g].pageNumber, c, depth + 1);
                if (parentOwner == kNoOwner || (owner != kNoOwner && owner != parentOwner)) return kNoOwner;
                owner = parentOwner;
            }
        }
        if (owner != kNoOwner) return owner;
        if (isRoot.count(page) != 0) return page;
        if (linked || mainMap == nullptr || page > mainPages ||
            mainMap->getPageKind(page) != PageMap::PageKind::kBtree)
            return kNoOwner;
        return mainMap->getOwnerRoot(page);
    };

    // Every image of a page the log holds: its frames, then the main file's.
    struct Image {
        uint32_t page = 0;
        const uint8_t* bytes = nullptr;
        uint32_t anchor = kNoOwner;  // owner known without the cells
    };
    std::vector<Image> images;
    images.reserve(frames.size() * 2);
    for (size_t i = 0; i < frames.size(); ++i) {
        Image image{frames[i].pageNumber, wal.pageImage(frames[i]), kNoOwner};
        if (frames[i].state == WalFile::FrameState::kCommitted) {
            // Visible from the first commit at or after it.
            const auto commit = std::lower_bound(commits.begin(), commits.end(), i);
            if (commit != commits.end()) image.anchor = ownerAt(image.page, *commit, 0);
        }
        images.push_back(image);
    }
    std::unordered_map<uint32_t, bool> mainImageAdded;
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t page = frames[i].pageNumber;
        if (page == 0 || page > mainPages || !mainImageAdded.emplace(page, true).second) continue;
        Image image{page, mainData + uint64_t(page - 1) * pageSize, kNoOwner};
        if (mainMap != nullptr && mainMap->getPageKind(page) == PageMap::PageKind::kBtree)
            image.anchor = mainMap->getOwnerRoot(page);
        images.push_back(image);
    }

    // Images of one page sharing a live row are of one b-tree.
    ImageSets sets(images.size());
    std::unordered_map<uint64_t, size_t> firstWithCell;
    std::vector<uint64_t> hashes;
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& image = images[i];
        const bool leaf = headerStart(image.page) < usableSize && image.bytes[headerStart(image.page)] == kTableLeaf;
        hashes.clear();
        if (leaf) tableLeafCells(image.bytes, image.page, usableSize, hashes);
        if (i < frames.size()) wal.releaseFrame(frames[i]);
        if (!leaf) continue;
        for (const uint64_t hash : hashes) {
            const uint64_t key = hash ^ (uint64_t(image.page) * 0x9E3779B97F4A7C15ULL);
            const auto found = firstWithCell.emplace(key, i);
            if (!found.second) sets.join(i, found.first->second);
        }
    }
    std::vector<uint32_t> setOwner(images.size(), kNoOwner);
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].anchor == kNoOwner) continue;
        uint32_t& owner = setOwner[sets.find(i)];
        if (owner == kNoOwner) {
            owner = images[i].anchor;
        } else if (owner != images[i].anchor) {
            owner = kContested;
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t owner = setOwner[sets.find(i)];
        frameOwners_[frames[i].index] = owner == kContested ? kNoOwner : owner;
    }
}

}  // namespace sqlite
}  // namespace talwen
