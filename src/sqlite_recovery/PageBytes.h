#pragma once

#include <cstdint>

namespace talwen {
namespace sqlite {

// The file format's big-endian integers and varints, read from page bytes the
// caller has bounds for.
inline uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A varint read from p with `available` bytes; its length, or 0 when it runs
// past them.
inline uint32_t readVarint(const uint8_t* p, uint64_t available, uint64_t& value) {
    value = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        if (i >= available) return 0;
        if (i == 8) {
            value = (value << 8) | p[8];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

}  // namespace sqlite
}  // namespace talwen
