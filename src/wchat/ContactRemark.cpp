#include "wchat/ContactRemark.h"

namespace talwen {
namespace wchat {

namespace {

// The varint at p, before limit: its end, or null when it runs past limit or past
// ten bytes (64 bits).
const uint8_t* readVarint(const uint8_t* p, const uint8_t* limit, uint64_t* value, bool* tooLong) {
    uint64_t result = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (p >= limit) return nullptr;
        const uint8_t byte = *p++;
        // The tenth byte may carry only the top bit of a 64-bit value.
        if (shift == 63 && byte > 1) break;
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return p;
        }
    }
    *tooLong = true;
    return nullptr;
}

ContactRemark::Text* fieldText(ContactRemark& remark, uint64_t number) {
    switch (number) {
    case 1: return &remark.nickName;
    case 2: return &remark.alias;
    case 3: return &remark.remark;
    case 4: return &remark.remarkPinyin;
    case 5: return &remark.remarkInitials;
    case 6: return &remark.nickNameInitials;
    case 8: return &remark.labelIds;
    default: return nullptr;
    }
}

}  // namespace

ContactRemark ContactRemark::decode(const uint8_t* data, size_t size) {
    ContactRemark remark;
    if (data == nullptr) return remark;
    const uint8_t* p = data;
    const uint8_t* const limit = data + size;
    // Each field takes at least one byte, so the loop ends.
    while (p < limit) {
        uint64_t key = 0;
        bool tooLong = false;
        const uint8_t* next = readVarint(p, limit, &key, &tooLong);
        if (next == nullptr) {
            remark.outcome = tooLong ? Outcome::BadVarint : Outcome::Cut;
            return remark;
        }
        p = next;
        const uint64_t number = key >> 3;
        switch (key & 7) {
        case 0: {  // varint
            uint64_t ignored = 0;
            next = readVarint(p, limit, &ignored, &tooLong);
            if (next == nullptr) {
                remark.outcome = tooLong ? Outcome::BadVarint : Outcome::Cut;
                return remark;
            }
            p = next;
            break;
        }
        case 1:  // 64-bit
        case 5: {  // 32-bit
            const size_t width = (key & 7) == 1 ? 8 : 4;
            if (static_cast<size_t>(limit - p) < width) {
                remark.outcome = Outcome::Cut;
                return remark;
            }
            p += width;
            break;
        }
        case 2: {  // length-delimited
            uint64_t length = 0;
            next = readVarint(p, limit, &length, &tooLong);
            if (next == nullptr) {
                remark.outcome = tooLong ? Outcome::BadVarint : Outcome::Cut;
                return remark;
            }
            p = next;
            if (length > static_cast<uint64_t>(limit - p)) {
                // A value cut short is not given back in part: its end is unknown.
                remark.outcome = Outcome::Cut;
                return remark;
            }
            if (Text* text = fieldText(remark, number)) {
                text->present = true;
                text->value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
            }
            p += length;
            break;
        }
        default:
            // Groups (3, 4) have no length to skip by; 6 and 7 are not defined.
            remark.outcome = Outcome::UnknownWireType;
            return remark;
        }
    }
    return remark;
}

}  // namespace wchat
}  // namespace talwen
