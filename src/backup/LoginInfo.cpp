#include "backup/LoginInfo.h"

#include "common/WireFields.h"

namespace talwen::backup {

namespace {

using common::WireField;
using common::WireStop;

// The field at p: its end, or null when the message breaks there.
const std::uint8_t* readField(const std::uint8_t* p, const std::uint8_t* limit, WireField* field)
{
    WireStop stop = WireStop::None;
    return common::readWireField(p, limit, field, &stop);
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
        WireField field;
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
        WireField field;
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
    WireStop stop = WireStop::None;
    const std::uint8_t* rest = common::readWireVarint(data, limit, &length, &stop);
    if (rest && length == std::uint64_t(limit - rest))
        return readRecords(rest, limit);
    return {};
}

} // namespace talwen::backup
