/*
 * Packs mask text into bytes and a bit count. Binary text is first rewritten as hexadecimal, so
 * both encodings share hexToBytes for the packing. tagMaskFromText checks alphabet and length,
 * then goes through encodeTagMask, whose copy keeps the caller's text free of the padding that
 * codemaskToBytes writes into its argument. The TagMask gets the count of significant bits, not
 * the padded one.
 */
#include "llrp/TagMask.h"

#include <limits>
#include <stdexcept>

#include "settings/Codemasks.h"

namespace LLRP_Subsystem {

namespace {

constexpr int HEX_ENCODING = 0;

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
}

// The integer division does the rounding: 5 bits give 12 / 8 * 8 = 8, 8 bits give 15 / 8 * 8 = 8,
// and 0 stays 0.
int roundUpToBytes(int bits) { return (bits + 7) / 8 * 8; }

}  // namespace

std::string binaryToHex(std::string bits) {
    const std::size_t rest = bits.size() % 8;
    if (rest != 0) {
        bits.append(8 - rest, '0');
    }
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bits.size() / 4);
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        int nibble = 0;
        for (std::size_t k = i; k < i + 4; ++k) {
            if (bits[k] != '0' && bits[k] != '1') {
                throw std::invalid_argument("not a binary digit");
            }
            nibble = nibble * 2 + (bits[k] - '0');
        }
        hex.push_back(digits[nibble]);
    }
    return hex;
}

std::vector<std::uint8_t> hexToBytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve((hex.size() + 1) / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = hexDigitValue(hex[i]);
        if (i + 1 < hex.size()) {
            value = value * 16 + hexDigitValue(hex[i + 1]);
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::vector<std::uint8_t> codemaskToBytes(int encoding, std::string& mask, int& paddedBits, int& maskBits) {
    if (encoding != HEX_ENCODING) {
        maskBits = static_cast<int>(mask.size());
        paddedBits = roundUpToBytes(maskBits);
        return hexToBytes(binaryToHex(mask));
    }
    maskBits = static_cast<int>(mask.size()) * 4;
    paddedBits = maskBits;
    // An odd number of digits leaves half a byte open. The '0' goes to the end so that the digits
    // stay left-aligned: "abc" has 12 bits, is padded to 16 and gives AB C0, where hexToBytes
    // alone would end in 0C.
    if (maskBits % 8 != 0) {
        paddedBits = maskBits + 4;
        mask.push_back('0');
    }
    return hexToBytes(mask);
}

std::vector<std::uint8_t> encodeTagMask(int encoding, const std::string& mask, int& paddedBits, int& bits) {
    std::string copy = mask;
    return codemaskToBytes(encoding, copy, paddedBits, bits);
}

std::optional<LLRP::BitArray> tagMaskFromText(int encoding, const std::string& mask) {
    const std::size_t bitsPerDigit = encoding == HEX_ENCODING ? 4 : 1;
    // The length limit keeps the 16-bit bitCount below from being cut: 65535 / 4 lets 16383
    // hexadecimal digits (65532 bits) pass, and 65535 binary ones.
    if (!GLOBAL::isCodemaskText(encoding, mask) ||
        mask.size() > std::numeric_limits<std::uint16_t>::max() / bitsPerDigit) {
        return std::nullopt;
    }
    int paddedBits = 0;
    int maskBits = 0;
    LLRP::BitArray tagMask;
    tagMask.bytes = encodeTagMask(encoding, mask, paddedBits, maskBits);
    tagMask.bitCount = static_cast<std::uint16_t>(maskBits);
    return tagMask;
}

}  // namespace LLRP_Subsystem
