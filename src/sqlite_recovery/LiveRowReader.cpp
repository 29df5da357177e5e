#include "sqlite_recovery/LiveRowReader.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "sqlite_recovery/FieldValue.h"
#include "sqlite_recovery/PageBytes.h"
#include "sqlite_recovery/PageMap.h"

namespace talwen {
namespace sqlite {

namespace {

constexpr uint8_t kTableInterior = 5;
constexpr uint8_t kTableLeaf = 13;
constexpr uint32_t kFileHeaderSize = 100;
constexpr uint32_t kMinUsableSize = 480;
// No record SQLite writes with its default limits comes near this; a larger
// payload length is damage, and offsets into the payload stay 32-bit.
constexpr uint64_t kMaxPayload = 0x7FFFFFFF;

// Bytes of a value of serial type t; -1 for the reserved types 10 and 11.
int64_t valueBytes(uint64_t t) {
    static const int8_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (t < 12) return kFixed[t];
    return static_cast<int64_t>((t - 12) / 2);
}

const Table& schemaTable() {
    static const Table table = Table::parse(
        "CREATE TABLE sqlite_master(type text, name text, tbl_name text, rootpage integer, sql text)");
    return table;
}

std::string textOf(const Record& record, const char* name) {
    const std::shared_ptr<FieldValue> value = record.getFieldValue(name);
    return value && value->isText() ? value->getTextValue() : std::string();
}

}  // namespace

LiveRowReader::LiveRowReader(const uint8_t* data, uint32_t pages, uint32_t pageSize, uint32_t usableSize,
                             std::function<void()> giveBackPages)
    : data_(data), pages_(pages), pageSize_(pageSize), usableSize_(usableSize), giveBack_(std::move(giveBackPages)) {}

void LiveRowReader::pageRead(uint32_t& sinceGiveBack) const {
    if (++sinceGiveBack < kPagesBetweenGiveBacks) return;
    sinceGiveBack = 0;
    if (giveBack_) giveBack_();
}

LiveRowReader::Walk LiveRowReader::read(uint32_t root, const Table& table,
                                        const std::function<bool(int64_t, const Record&)>& row) const {
    Walk walk;
    if (data_ == nullptr || usableSize_ < kMinUsableSize || usableSize_ > pageSize_) {
        ++walk.unreadPages;
        return walk;
    }
    const int64_t rowIdField = table.getRowIdFieldIndex();
    std::vector<bool> entered(size_t(pages_) + 1, false);
    struct Step {
        uint32_t pageNumber;
        uint32_t depth;
    };
    std::vector<Step> stack{{root, 0}};
    std::vector<uint32_t> children;
    std::vector<uint8_t> payload;
    Record record;
    uint32_t sinceGiveBack = 0;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (!valid(step.pageNumber) || entered[step.pageNumber] || step.depth > kMaxDepth) {
            ++walk.unreadPages;
            continue;
        }
        entered[step.pageNumber] = true;
        pageRead(sinceGiveBack);
        const uint8_t* p = page(step.pageNumber);
        const uint32_t h = step.pageNumber == 1 ? kFileHeaderSize : 0;
        const uint8_t type = p[h];
        const uint32_t headerSize = type == kTableInterior ? 12 : 8;
        const uint32_t cellCount = be16(p + h + 3);
        const uint64_t pointerEnd = uint64_t(h) + headerSize + 2ull * cellCount;
        if ((type != kTableInterior && type != kTableLeaf) || pointerEnd > usableSize_) {
            ++walk.unreadPages;
            continue;
        }
        const uint8_t* pointers = p + h + headerSize;
        if (type == kTableInterior) {
            // Children left to right, then the right-most one; the stack takes them reversed.
            children.clear();
            for (uint32_t i = 0; i < cellCount; ++i) {
                const uint32_t cell = be16(pointers + 2 * i);
                if (cell < pointerEnd || uint64_t(cell) + 4 > usableSize_) {
                    ++walk.unreadPages;  // the child it named is lost
                    continue;
                }
                children.push_back(be32(p + cell));
            }
            children.push_back(be32(p + h + 8));
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                stack.push_back({*child, step.depth + 1});
            continue;
        }
        for (uint32_t i = 0; i < cellCount; ++i) {
            const uint32_t cell = be16(pointers + 2 * i);
            uint64_t payloadSize = 0;
            uint64_t rowId = 0;
            const uint32_t lengthBytes =
                cell < pointerEnd || cell >= usableSize_ ? 0 : readVarint(p + cell, usableSize_ - cell, payloadSize);
            const uint32_t rowIdBytes =
                lengthBytes == 0 ? 0
                                 : readVarint(p + cell + lengthBytes, usableSize_ - cell - lengthBytes, rowId);
            if (rowIdBytes == 0 ||
                !readPayload(step.pageNumber, cell + lengthBytes + rowIdBytes, payloadSize, entered, sinceGiveBack,
                             payload) ||
                !decode(payload, step.pageNumber, table, rowIdField, static_cast<int64_t>(rowId), record)) {
                ++walk.unreadCells;
                continue;
            }
            ++walk.rows;
            if (!row(static_cast<int64_t>(rowId), record)) {
                walk.stopped = true;
                stack.clear();
                break;
            }
        }
    }
    if (giveBack_) giveBack_();
    return walk;
}

bool LiveRowReader::readPayload(uint32_t pageNumber, uint32_t start, uint64_t payloadSize, std::vector<bool>& entered,
                                uint32_t& sinceGiveBack, std::vector<uint8_t>& payload) const {
    payload.clear();
    if (payloadSize > kMaxPayload) return false;
    const uint32_t local = PageMap::localPayloadSize(payloadSize, usableSize_, true);
    const bool overflows = local < payloadSize;
    if (uint64_t(start) + local + (overflows ? 4 : 0) > usableSize_) return false;
    const uint8_t* p = page(pageNumber);
    payload.assign(p + start, p + start + local);
    if (!overflows) return true;
    // Each overflow page carries usable - 4 bytes: a chain longer than the file is damage.
    uint64_t remaining = payloadSize - local;
    if (remaining > uint64_t(pages_) * (usableSize_ - 4)) return false;
    uint32_t next = be32(p + start + local);
    while (remaining > 0) {
        if (!valid(next) || entered[next]) return false;
        entered[next] = true;
        pageRead(sinceGiveBack);
        const uint8_t* o = page(next);
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(remaining, usableSize_ - 4));
        payload.insert(payload.end(), o + 4, o + 4 + take);
        remaining -= take;
        next = be32(o);
    }
    return true;
}

bool LiveRowReader::decode(const std::vector<uint8_t>& payload, uint32_t pageNumber, const Table& table,
                           int64_t rowIdField, int64_t rowId, Record& record) {
    record.clear();
    const uint8_t* bytes = payload.data();
    const uint32_t size = static_cast<uint32_t>(payload.size());
    uint64_t headerLength = 0;
    const uint32_t lengthBytes = readVarint(bytes, size, headerLength);
    if (lengthBytes == 0 || headerLength < lengthBytes || headerLength > size) return false;
    const std::vector<schema::Field>& fields = table.getFields();
    uint32_t at = lengthBytes;
    uint64_t valueAt = headerLength;
    for (uint32_t index = 0; at < headerLength; ++index) {
        uint64_t serialType = 0;
        const uint32_t typeBytes = readVarint(bytes + at, headerLength - at, serialType);
        if (typeBytes == 0) return false;
        at += typeBytes;
        const int64_t width = valueBytes(serialType);
        if (width < 0 || valueAt + uint64_t(width) > size) return false;
        if (index < fields.size()) {
            const std::string& name = fields[index].getFieldName();
            std::shared_ptr<FieldValue> value;
            if (int64_t(index) == rowIdField && serialType == 0) {
                // The row id alias is stored as NULL: its value is the cell's row id.
                value = std::make_shared<FieldValue>(pageNumber, index, name, 6, 0, 0, rowId);
            } else {
                uint32_t consumed = 0;
                common::ErrorInfo error;
                value = FieldValue::parseFieldValue(pageNumber, bytes, static_cast<uint32_t>(valueAt), size, index,
                                                    name, static_cast<int64_t>(serialType), consumed, &error);
                if (!value) return false;
            }
            record.addFieldValue(value);
        }
        valueAt += uint64_t(width);
    }
    return true;
}

std::vector<LiveRowReader::SchemaRow> LiveRowReader::readSchema(Walk* walk) const {
    std::vector<SchemaRow> rows;
    const Walk done = read(1, schemaTable(), [&rows](int64_t, const Record& record) {
        SchemaRow row;
        row.type = textOf(record, "type");
        row.name = textOf(record, "name");
        row.tableName = textOf(record, "tbl_name");
        row.sql = textOf(record, "sql");
        const std::shared_ptr<FieldValue> root = record.getFieldValue("rootpage");
        if (root && root->isInteger() && root->getIntegerValue() > 0 && root->getIntegerValue() <= int64_t(UINT32_MAX))
            row.rootPage = static_cast<uint32_t>(root->getIntegerValue());
        rows.push_back(std::move(row));
        return true;
    });
    if (walk != nullptr) *walk = done;
    return rows;
}

}  // namespace sqlite
}  // namespace talwen
