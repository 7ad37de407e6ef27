#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llrp/LLRPTypes.h"

namespace LLRP_Subsystem {

// Gen2 select masks as the settings hold them (a text of hexadecimal or binary digits)
// turned into the LLRP TagMask bit array: first bit in the most significant bit of the
// first byte, the last byte filled up with zero bits.
//
// The three conversions below fail with std::invalid_argument on a character outside
// their alphabet; callers that take a mask from a configuration use tagMaskFromText,
// which checks the text first and never throws.

// Binary digits to lower-case hexadecimal digits, after padding the text with '0' at the
// end to a multiple of 8 digits ("101" -> "a0").
std::string binaryToHex(std::string bits);
// Two hexadecimal digits per byte; a last single digit makes one more byte ("abc" -> AB 0C).
std::vector<std::uint8_t> hexToBytes(const std::string& hex);
// The mask bytes of a text of the given encoding (0 hexadecimal, any other binary).
// maskBits is the number of significant bits, paddedBits that rounded up to whole bytes.
// A hexadecimal text of odd length gets a '0' appended in place.
std::vector<std::uint8_t> codemaskToBytes(int encoding, std::string& mask, int& paddedBits, int& maskBits);
// The same conversion on a copy of the text.
std::vector<std::uint8_t> encodeTagMask(int encoding, const std::string& mask, int& paddedBits, int& bits);

// The TagMask of a mask text, or nothing when the text holds a character that is not a
// digit of its encoding (or is longer than a TagMask can carry).
std::optional<LLRP::BitArray> tagMaskFromText(int encoding, const std::string& mask);

}  // namespace LLRP_Subsystem
