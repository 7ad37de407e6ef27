#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GLOBAL {

// Splits at the first character of `delimiter` the way repeated std::getline would:
// consecutive delimiters give empty parts, a trailing delimiter gives no empty last part,
// and an empty text gives no parts.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// CRC-16/ARC table (reflected polynomial 0xA001).
class Table {
public:
    Table();
    virtual ~Table() = default;
    std::uint16_t crc(const std::string& data) const;
    static std::string toHex4(unsigned value);

private:
    std::uint16_t polynomial = 0xA001;
    std::uint16_t table[256];
};

}  // namespace GLOBAL
