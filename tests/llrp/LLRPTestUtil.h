/*
 * Turns hex text into bytes and bytes into spaced hex text, so that tests can state and show
 * frames readably.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace LLRPTest {

// "04 3E 00 ..." -> bytes; spaces and line breaks are ignored.
inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    // -1 means no digit is waiting. For "3E" the 3 waits here, then E completes 3 * 16 + 14 = 62.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Separating before each byte but the first leaves no trailing space.
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace LLRPTest
