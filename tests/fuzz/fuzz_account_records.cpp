// The small records of current app versions over arbitrary bytes: the login
// record (Documents/LoginInfo2.dat) and a contact's remark blob (dbContactRemark).
// Both must stop at the end of what they are given, whatever a length says.
#include <cstdint>
#include <vector>

#include "backup/LoginInfo.h"
#include "wchat/ContactRemark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact-size copy: a read past the end lands outside the heap block.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* start = bytes.empty() ? nullptr : bytes.data();
    (void)talwen::backup::LoginInfo::parse(start, bytes.size());
    (void)talwen::backup::LoginInfo::firstBytesField(start, bytes.size(), 1);
    (void)talwen::wchat::ContactRemark::decode(start, bytes.size());
    return 0;
}
