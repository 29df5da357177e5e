#include "wchat/ContactRemark.h"

#include "common/WireFields.h"

namespace talwen {
namespace wchat {

namespace {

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
        common::WireField field;
        common::WireStop stop = common::WireStop::None;
        const uint8_t* next = common::readWireField(p, limit, &field, &stop);
        if (next == nullptr) {
            // The fields before the break are kept.
            remark.outcome = stop == common::WireStop::BadVarint         ? Outcome::BadVarint
                             : stop == common::WireStop::UnknownWireType ? Outcome::UnknownWireType
                                                                         : Outcome::Cut;
            return remark;
        }
        // Varint and fixed-size fields, and numbers of no known field, are skipped.
        if (field.wireType == 2) {
            if (Text* text = fieldText(remark, field.number)) {
                text->present = true;
                text->value.assign(reinterpret_cast<const char*>(field.value), field.length);
            }
        }
        p = next;
    }
    return remark;
}

}  // namespace wchat
}  // namespace talwen
