#include "sqlite_recovery/Database.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#define WCR_UNIT "sqlite_recovery/Database"

namespace talwen {
namespace sqlite {

using common::ErrorInfo;

namespace {

constexpr size_t kHeaderSize = 100;
const char kMagic[16] = "SQLite format 3";  // with its terminating zero byte

std::string invalid(const std::string& prefix, int64_t value, const char* suffix = "] invalid!") {
    return "SqliteDB: " + prefix + "[" + std::to_string(value) + suffix;
}

bool validPageSize(uint32_t raw) { return raw == 1 || (raw >= 512 && raw % 512 == 0); }

// The least usable size of a page the file format allows.
constexpr uint32_t kMinUsableSize = 480;

}  // namespace

bool Database::pageOneFits(uint32_t pageSize, uint32_t usableSize) {
    // Page 1 is the schema's b-tree page after the 100-byte header: its cell
    // content area and cell pointers say where its usable bytes end.
    uint8_t head[12] = {};
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(kHeaderSize));
    file_.read(reinterpret_cast<char*>(head), sizeof head);
    const bool read = file_.gcount() == static_cast<std::streamsize>(sizeof head);
    file_.clear();
    if (!read || (head[0] != 5 && head[0] != 13)) return true;  // nothing to tell by
    uint32_t contentStart = static_cast<uint32_t>(readBigEndian(head + 5, 2));
    if (contentStart == 0) contentStart = 65536;
    if (contentStart > usableSize && contentStart <= pageSize) return false;
    // Offsets past the page are garbage of another kind; only those inside the
    // reserved bytes say anything about them.
    const uint32_t pointers = kHeaderSize + (head[0] == 5 ? 12 : 8);
    const uint32_t cells = std::min<uint32_t>(static_cast<uint32_t>(readBigEndian(head + 3, 2)),
                                              (pageSize - pointers) / 2);
    std::vector<uint8_t> array(2 * size_t(cells));
    file_.seekg(static_cast<std::streamoff>(pointers));
    file_.read(reinterpret_cast<char*>(array.data()), static_cast<std::streamsize>(array.size()));
    const size_t got = static_cast<size_t>(std::max<std::streamsize>(0, file_.gcount()));
    file_.clear();
    for (size_t at = 0; at + 1 < got; at += 2) {
        const uint32_t cell = static_cast<uint32_t>(readBigEndian(array.data() + at, 2));
        if (cell >= usableSize && cell < pageSize) return false;
    }
    return true;
}

void Database::open(const std::string& path, ErrorInfo* error) {
    error->clear();
    close();
    file_.clear();
    file_.open(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!file_.is_open()) {
        WCR_SET_ERROR(error, -1, "SqliteDB: open[" + path + "] fail!", "open");
        return;
    }

    // A file shorter than the header reads as zeros past its end; such a header
    // fails on the magic number or, at the latest, on the page size.
    uint8_t header[kHeaderSize] = {};
    file_.read(reinterpret_cast<char*>(header), kHeaderSize);
    const std::streamsize got = file_.gcount();
    file_.clear();
    if (got < static_cast<std::streamsize>(sizeof kMagic) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        WCR_SET_ERROR(error, -1, "SqliteDB: magic number invalid!", "open");
        return;
    }

    const uint32_t rawPageSize = static_cast<uint32_t>(readBigEndian(header + 16, 2));
    const int32_t writeVersion = header[18];
    const int32_t readVersion = header[19];
    const int32_t reserved = header[20];
    const int32_t maxFraction = header[21];
    const int32_t minFraction = header[22];
    const int32_t leafFraction = header[23];
    const uint32_t pageCount = static_cast<uint32_t>(readBigEndian(header + 28, 4));
    const uint32_t firstTrunk = static_cast<uint32_t>(readBigEndian(header + 32, 4));
    const uint32_t freelistPages = static_cast<uint32_t>(readBigEndian(header + 36, 4));
    const uint32_t schemaFormat = static_cast<uint32_t>(readBigEndian(header + 44, 4));
    const uint32_t largestRoot = static_cast<uint32_t>(readBigEndian(header + 52, 4));
    const uint32_t encoding = static_cast<uint32_t>(readBigEndian(header + 56, 4));

    // Without a page size no page can be found, and UTF-16 text needs a reader
    // that converts it: these refuse the file.
    std::string message;
    if (!validPageSize(rawPageSize)) {
        message = invalid("page size", rawPageSize);
    } else if ((encoding == 2 || encoding == 3) && !acceptUtf16_) {
        message = invalid("The database text encoding", encoding, "] not supported!");
    }
    if (!message.empty()) {
        WCR_SET_ERROR(error, -1, message, "open");
        return;
    }
    const uint32_t pageSize = rawPageSize == 1 ? 65536u : rawPageSize;

    // Any other field, damaged, must not cost the file's intact pages: one the
    // page reader goes by is replaced by what the file allows, the others are
    // only noted.
    std::vector<std::string> notes;
    const std::string ofPages = " the header's " + std::to_string(pageCount) + " pages";
    if (writeVersion != 1 && writeVersion != 2)
        notes.push_back("file format write version " + std::to_string(writeVersion) + " is not 1 or 2; ignored");
    if (readVersion != 1 && readVersion != 2)
        notes.push_back("file format read version " + std::to_string(readVersion) + " is not 1 or 2; ignored");
    uint16_t usedReserved = static_cast<uint16_t>(reserved);
    if (pageSize - uint32_t(reserved) < kMinUsableSize) {
        usedReserved = 0;
        notes.push_back("reserved space " + std::to_string(reserved) + " leaves fewer usable bytes per page than the " +
                        std::to_string(kMinUsableSize) + " the format requires; read as 0");
    } else if (reserved > 0 && !pageOneFits(pageSize, pageSize - uint32_t(reserved))) {
        // The messenger's files reserve nothing at the page end.
        usedReserved = 0;
        notes.push_back("reserved space " + std::to_string(reserved) +
                        " holds cells of page 1, so it is not reserved; read as 0");
    }
    if (maxFraction != 64 || minFraction != 32 || leafFraction != 32) {
        notes.push_back("payload fractions " + std::to_string(maxFraction) + "/" + std::to_string(minFraction) + "/" +
                        std::to_string(leafFraction) + " are not the format's 64/32/32; ignored");
    }
    uint32_t usedFirstTrunk = firstTrunk;
    if (firstTrunk > pageCount) {
        usedFirstTrunk = 0;
        notes.push_back("first freelist trunk page " + std::to_string(firstTrunk) + " is beyond" + ofPages +
                        "; the freelist is not followed");
    }
    if (freelistPages > pageCount)
        notes.push_back("freelist count " + std::to_string(freelistPages) + " is more than" + ofPages + "; ignored");
    if (schemaFormat < 1 || schemaFormat > 4)
        notes.push_back("schema format number " + std::to_string(schemaFormat) + " is not 1 to 4; ignored");
    if (largestRoot > pageCount)
        notes.push_back("largest root page " + std::to_string(largestRoot) + " is beyond" + ofPages + "; ignored");
    uint32_t usedEncoding = encoding;
    if (encoding < 1 || encoding > 3) {
        usedEncoding = 1;
        notes.push_back("text encoding " + std::to_string(encoding) + " is not 1 to 3; read as UTF-8");
    }

    pageSize_ = pageSize;
    reservedSpace_ = usedReserved;
    headerReservedSpace_ = static_cast<uint16_t>(reserved);
    pages_ = pageCount;
    firstFreelistTrunk_ = usedFirstTrunk;
    textEncoding_ = static_cast<int32_t>(usedEncoding);
    headerNotes_.clear();
    for (const std::string& note : notes) headerNotes_.push_back("header: " + note);
    fileName_ = path;
}

void Database::close() {
    if (file_.is_open()) file_.close();
    fileName_.clear();
}

void Database::readPages(uint32_t pageNumberStart, uint32_t readPageNum, uint8_t* buffer,
                         ErrorInfo* error) {
    if (pageNumberStart == 0) {
        WCR_SET_ERROR(error, -2, "pageNumberStart[0] is invalid!", "readPages");
        return;
    }
    if (uint64_t(pageNumberStart) + readPageNum - 1 > pages_) {
        WCR_SET_ERROR(error, -2,
                      "pageNumberStart[" + std::to_string(pageNumberStart) + "], readPageNum[" +
                          std::to_string(readPageNum) + "] is beyond pages[" +
                          std::to_string(pages_) + "]!",
                      "readPages");
        return;
    }
    if (!file_.is_open()) {
        WCR_SET_ERROR(error, -1, "Database unopened!", "readPages");
        return;
    }
    const uint64_t offset = uint64_t(pageNumberStart - 1) * pageSize_;
    const uint64_t length = uint64_t(readPageNum) * pageSize_;
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    if (!file_) {
        WCR_SET_ERROR(error, -1, "Database read fail!", "readPages");
        return;
    }
    error->clear();
}

uint32_t Database::keepWholePages() {
    const uint32_t claimed = pages_;
    if (!file_.is_open() || pageSize_ == 0) return claimed;
    file_.clear();
    file_.seekg(0, std::ios::end);
    const std::streamoff fileLength = file_.tellg();
    file_.clear();
    if (fileLength < 0) return claimed;
    const uint64_t whole = uint64_t(fileLength) / pageSize_;
    if (whole < pages_) pages_ = static_cast<uint32_t>(whole);
    return claimed;
}

ByteArray Database::readAllPages(ErrorInfo* error) {
    error->clear();
    if (data_) return data_;

    // The page count comes from an untrusted header: the map checks the bytes it
    // claims against the file's real length before mapping them.
    const uint64_t total = uint64_t(pageSize_) * pages_;
    if (!file_.is_open()) {
        WCR_SET_ERROR(error, -1, "Database unopened!", "readAllPages");
        return ByteArray();
    }
    // No pages: nothing to map, and nothing will be read.
    if (total == 0) {
        data_ = ByteArray(new uint8_t[1]());
        return data_;
    }
    auto map = std::make_shared<MappedFile>();
    std::string reason;
    if (!map->open(fileName_, total, &reason)) {
        WCR_SET_ERROR(error, -1, "Database read fail!", "readAllPages");
        return ByteArray();
    }
    map_ = map;
    // The pointer shares the map's lifetime: the bytes stay mapped while any copy lives.
    data_ = ByteArray(map, const_cast<uint8_t*>(map->data()));
    return data_;
}

void Database::releasePages(uint32_t firstPage, uint32_t count) const {
    if (!map_ || firstPage == 0 || count == 0) return;
    map_->release(uint64_t(firstPage - 1) * pageSize_, uint64_t(count) * pageSize_);
}

}  // namespace sqlite
}  // namespace talwen
