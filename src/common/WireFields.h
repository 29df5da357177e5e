#pragma once

#include <cstddef>
#include <cstdint>

namespace talwen {
namespace common {

// The protobuf-style wire format of small records in the messenger's files (the
// login record, contact blobs), read defensively: nothing past `limit` is read, a
// length is checked against the bytes left before it is used, and a varint longer
// than ten bytes or beyond 64 bits ends the reading.
enum class WireStop {
    None,
    Cut,             // a varint, length or value runs past the end
    BadVarint,       // longer than ten bytes or beyond 64 bits
    UnknownWireType  // a group (3, 4) or a type protobuf does not define (6, 7): nothing to skip by
};

struct WireField {
    uint64_t number = 0;
    unsigned wireType = 0;
    const uint8_t* value = nullptr;  // length-delimited fields (type 2) only
    size_t length = 0;
};

// The varint at p before limit: its end, or null with `stop` saying why.
const uint8_t* readWireVarint(const uint8_t* p, const uint8_t* limit, uint64_t* value, WireStop* stop);
// The field at p before limit (varint, 64-bit, 32-bit or length-delimited): its
// end, or null with `stop` saying why. A value cut short is not given in part.
const uint8_t* readWireField(const uint8_t* p, const uint8_t* limit, WireField* field, WireStop* stop);

}  // namespace common
}  // namespace talwen
