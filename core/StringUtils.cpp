/*
 * Splits text at a separator character, and computes a table-driven 16-bit CRC with its four-digit
 * hexadecimal form. The constructor fills the table that crc() then reads, one entry per byte
 * value.
 */
#include "core/StringUtils.h"

#include <cstdio>

namespace GLOBAL {

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    // Only the delimiter's first character counts; an empty delimiter splits at NUL bytes.
    const char separator = delimiter.empty() ? '\0' : delimiter[0];
    std::size_t start = 0;
    // Inner empty parts stay but a trailing one is not added: "a;;b;" at ';' gives "a", "" and
    // "b".
    while (start < text.size()) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.emplace_back(text, start);
            break;
        }
        parts.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return parts;
}

Table::Table() {
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = 0;
        std::uint16_t a = static_cast<std::uint16_t>(i);
        // Bits are taken lowest first, so `polynomial` has to be in bit-reversed form.
        for (int bit = 0; bit < 8; ++bit) {
            if ((c ^ a) & 1u) {
                c = static_cast<std::uint16_t>((c >> 1) ^ polynomial);
            } else {
                c = static_cast<std::uint16_t>(c >> 1);
            }
            a = static_cast<std::uint16_t>(a >> 1);
        }
        table[i] = c;
    }
}

std::uint16_t Table::crc(const std::string& data) const {
    // Empty data gives 0, and leading zero bytes change nothing, since table[0] is 0.
    std::uint16_t value = 0;
    // Bytes, whether char is signed (x86) or not (ARM).
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        value = static_cast<std::uint16_t>(table[(value ^ b) & 0xFFu] ^ (value >> 8));
    }
    return value;
}

std::string Table::toHex4(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFFu);
    return buffer;
}

}  // namespace GLOBAL
