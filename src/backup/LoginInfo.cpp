#include "backup/LoginInfo.h"

namespace talwen::backup {

namespace {

// The varint at p before limit: its end, or null when it runs past limit or
// beyond 64 bits.
const std::uint8_t* readVarint(const std::uint8_t* p, const std::uint8_t* limit, std::uint64_t* value)
{
    std::uint64_t result = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (p >= limit)
            return nullptr;
        const std::uint8_t byte = *p++;
        if (shift == 63 && byte > 1)
            return nullptr;
        result |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            *value = result;
            return p;
        }
    }
    return nullptr;
}

struct Field {
    std::uint64_t number = 0;
    unsigned wireType = 0;
    const std::uint8_t* value = nullptr; // length-delimited fields only
    std::size_t length = 0;
};

// The field at p: its end, or null when the message breaks there.
const std::uint8_t* readField(const std::uint8_t* p, const std::uint8_t* limit, Field* field)
{
    std::uint64_t key = 0;
    p = readVarint(p, limit, &key);
    if (!p)
        return nullptr;
    field->number = key >> 3;
    field->wireType = unsigned(key & 7);
    switch (field->wireType) {
    case 0: {
        std::uint64_t ignored = 0;
        return readVarint(p, limit, &ignored);
    }
    case 1:
        return limit - p >= 8 ? p + 8 : nullptr;
    case 5:
        return limit - p >= 4 ? p + 4 : nullptr;
    case 2: {
        std::uint64_t length = 0;
        p = readVarint(p, limit, &length);
        if (!p || length > std::uint64_t(limit - p))
            return nullptr;
        field->value = p;
        field->length = std::size_t(length);
        return p + length;
    }
    default:
        return nullptr;
    }
}

bool printableAscii(const std::string& text)
{
    if (text.empty() || text.size() > 256)
        return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

std::vector<LoginInfo::Account> readRecords(const std::uint8_t* p, const std::uint8_t* limit)
{
    std::vector<LoginInfo::Account> accounts;
    while (p < limit && accounts.size() < LoginInfo::kMaxAccounts) {
        Field field;
        p = readField(p, limit, &field);
        if (!p)
            break; // what was read before the break stays
        if (field.number != 1 || field.wireType != 2)
            continue;
        LoginInfo::Account account;
        if (auto name = LoginInfo::firstBytesField(field.value, field.length, 1))
            account.userName = std::move(*name);
        if (auto display = LoginInfo::firstBytesField(field.value, field.length, 2))
            account.displayName = std::move(*display);
        if (printableAscii(account.userName))
            accounts.push_back(std::move(account));
    }
    return accounts;
}

} // namespace

std::optional<std::string> LoginInfo::firstBytesField(const std::uint8_t* data, std::size_t size,
                                                      std::uint64_t number)
{
    if (!data)
        return std::nullopt;
    const std::uint8_t* p = data;
    const std::uint8_t* const limit = data + size;
    while (p < limit) {
        Field field;
        p = readField(p, limit, &field);
        if (!p)
            return std::nullopt;
        if (field.number == number && field.wireType == 2)
            return std::string(reinterpret_cast<const char*>(field.value), field.length);
    }
    return std::nullopt;
}

std::vector<LoginInfo::Account> LoginInfo::parse(const std::uint8_t* data, std::size_t size)
{
    if (!data)
        return {};
    const std::uint8_t* const limit = data + size;
    std::vector<Account> accounts = readRecords(data, limit);
    if (!accounts.empty())
        return accounts;
    // Some writers put the length of the whole record first.
    std::uint64_t length = 0;
    const std::uint8_t* rest = readVarint(data, limit, &length);
    if (rest && length == std::uint64_t(limit - rest))
        return readRecords(rest, limit);
    return {};
}

} // namespace talwen::backup
