#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talwen::backup {

// Documents/LoginInfo2.dat of current app versions: protobuf-style records of the
// accounts logged in on the phone, each a field 1 whose value holds the user name
// (its field 1) and display name (its field 2). Nothing else of the file is known,
// so everything else is stepped over.
//
// Every reader here stops at the end of its input, at a length past that end, at a
// varint longer than ten bytes and at a wire type that has no length (groups);
// nothing is read past the given bytes and no size from the file drives an
// allocation beyond those bytes.
struct LoginInfo {
    struct Account {
        std::string userName;    // bytes as stored (UTF-8)
        std::string displayName; // empty when the record has none
    };

    // At most this many accounts are taken from one file.
    static constexpr std::size_t kMaxAccounts = 64;
    // A longer file is not read (a real one is a few hundred bytes).
    static constexpr std::int64_t kMaxFileBytes = 1LL << 20;

    // The accounts of the file's content, in file order; those whose user name is
    // empty or not printable ASCII are left out. The records may also follow one
    // varint that gives the length of the rest.
    static std::vector<Account> parse(const std::uint8_t* data, std::size_t size);

    // The value of the first length-delimited field `number` at the top level of a
    // protobuf-style message; nothing when the message ends, breaks or lacks it first.
    static std::optional<std::string> firstBytesField(const std::uint8_t* data, std::size_t size,
                                                      std::uint64_t number);
};

} // namespace talwen::backup
