#include "common/WireFields.h"

namespace talwen {
namespace common {

const uint8_t* readWireVarint(const uint8_t* p, const uint8_t* limit, uint64_t* value, WireStop* stop) {
    uint64_t result = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (p >= limit) {
            *stop = WireStop::Cut;
            return nullptr;
        }
        const uint8_t byte = *p++;
        // The tenth byte may carry only the top bit of a 64-bit value.
        if (shift == 63 && byte > 1) break;
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return p;
        }
    }
    *stop = WireStop::BadVarint;
    return nullptr;
}

const uint8_t* readWireField(const uint8_t* p, const uint8_t* limit, WireField* field, WireStop* stop) {
    uint64_t key = 0;
    p = readWireVarint(p, limit, &key, stop);
    if (p == nullptr) return nullptr;
    field->number = key >> 3;
    field->wireType = static_cast<unsigned>(key & 7);
    field->value = nullptr;
    field->length = 0;
    switch (field->wireType) {
    case 0: {
        uint64_t ignored = 0;
        return readWireVarint(p, limit, &ignored, stop);
    }
    case 1:
    case 5: {
        const size_t width = field->wireType == 1 ? 8 : 4;
        if (static_cast<size_t>(limit - p) < width) {
            *stop = WireStop::Cut;
            return nullptr;
        }
        return p + width;
    }
    case 2: {
        uint64_t length = 0;
        p = readWireVarint(p, limit, &length, stop);
        if (p == nullptr) return nullptr;
        if (length > static_cast<uint64_t>(limit - p)) {
            *stop = WireStop::Cut;
            return nullptr;
        }
        field->value = p;
        field->length = static_cast<size_t>(length);
        return p + length;
    }
    default:
        *stop = WireStop::UnknownWireType;
        return nullptr;
    }
}

}  // namespace common
}  // namespace talwen
