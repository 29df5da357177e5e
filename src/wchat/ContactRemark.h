#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talwen {
namespace wchat {

// The fields of a WCDB_Contact.sqlite Friend row's dbContactRemark blob, a sequence
// of protobuf-style fields. Field numbers (tag byte): 1 (0A) nickname, 2 (12) alias,
// 3 (1A) remark, 4 (22) remark in full pinyin, 5 (2A) remark initials, 6 (32)
// nickname initials, 8 (42) label ids. Texts are the stored bytes (UTF-8 as the
// messenger writes them); a field the blob does not hold stays absent.
struct ContactRemark {
    // How far the blob could be read.
    enum class Outcome {
        Whole,          // every byte belongs to a field
        Cut,            // a length or value runs past the end: the fields before it are kept
        BadVarint,      // a varint longer than ten bytes or beyond 64 bits
        UnknownWireType // a group or a wire type protobuf does not define: reading stops there
    };

    struct Text {
        bool present = false;
        std::string value;
    };

    Text nickName;
    Text alias;
    Text remark;
    Text remarkPinyin;
    Text remarkInitials;
    Text nickNameInitials;
    Text labelIds;
    Outcome outcome = Outcome::Whole;

    // Reads the fields from data[0, size); never reads past it. Fields of other
    // numbers and varint or fixed-size fields are skipped; a field given twice keeps
    // its last value, as protobuf does.
    static ContactRemark decode(const uint8_t* data, size_t size);
};

}  // namespace wchat
}  // namespace talwen
