/*
 * Checks, counts and rewrites UTF-8 text, with sequenceAt() as the single decoder beneath it.
 * Callers move on by the length it returns; on 0 they stop or step over one byte, so malformed
 * input cannot stall a loop. rewritten() serves the two replacing functions with a predicate on
 * code points, while peerTextForLog() walks the text itself because it escapes bytes instead of
 * replacing them.
 */
#include "core/TextRules.h"

namespace GLOBAL {

namespace {

const char* const REPLACEMENT = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i` and its code point; 0 when there is none.
std::size_t sequenceAt(const char* text, std::size_t size, std::size_t i, unsigned long& value) {
    // The lead-byte ranges leave out C0 and C1, which could start only overlong forms, F5 and
    // above, which would pass U+10FFFF, and bare continuation bytes.
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
        value = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
    } else {
        return 0;
    }
    // `i + extra` is the index of the last byte, so a sequence cut off by the end is refused
    // before the loop reads past it.
    if (i + extra >= size) {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Two-byte forms need no check, since C2 already yields at least 0x80. E0 80 80 decodes to 0
    // and is refused as overlong, ED A0 80 to 0xD800 as a surrogate.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF))) {
        return 0;
    }
    return extra + 1;
}

template <class Keep>
std::string rewritten(const std::string& text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned long value = 0;
        const std::size_t length = sequenceAt(text.data(), text.size(), i, value);
        if (length == 0) {
            out += REPLACEMENT;
            // One byte at a time: E2 82 41 becomes two U+FFFD and then "A", so a good character
            // after a broken sequence survives.
            ++i;
            continue;
        }
        if (keep(value)) {
            out.append(text, i, length);
        } else {
            out += REPLACEMENT;
        }
        i += length;
    }
    return out;
}

}  // namespace

std::size_t firstInvalidUtf8(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        unsigned long value = 0;
        const std::size_t length = sequenceAt(text, size, i, value);
        if (length == 0) return i;
        i += length;
    }
    return size;
}

bool isValidUtf8(const char* text, std::size_t size) { return firstInvalidUtf8(text, size) == size; }

std::size_t characterCount(const char* text, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++count) {
        unsigned long value = 0;
        const std::size_t length = sequenceAt(text, size, i, value);
        i += length == 0 ? 1 : length;
    }
    return count;
}

std::string textFault(const char* text, std::size_t size, std::size_t maxLength) {
    // Control bytes can be sought without decoding, because bytes below 0x80 never occur inside a
    // well-formed multi-byte sequence.
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return "control characters are not allowed";
        }
    }
    if (!isValidUtf8(text, size)) {
        return "not valid UTF-8";
    }
    if (characterCount(text, size) > maxLength) {
        return "longer than " + std::to_string(maxLength) + " characters";
    }
    return {};
}

bool isXmlCharacter(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string asValidUtf8(const std::string& text) {
    if (isValidUtf8(text.data(), text.size())) {
        return text;
    }
    return rewritten(text, [](unsigned long) { return true; });
}

std::string asXmlCharacters(const std::string& text) {
    return rewritten(text, [](unsigned long value) { return isXmlCharacter(value); });
}

std::string peerTextForLog(const std::string& text, std::size_t maxBytes) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    // `maxBytes` limits the bytes read, not those written: with 4, "abc" followed by a three-byte
    // character stops at 3 and gives "abc... (6 bytes)".
    while (i < text.size()) {
        unsigned long value = 0;
        const std::size_t length = sequenceAt(text.data(), text.size(), i, value);
        // A character is carried whole or not at all.
        if (i + (length == 0 ? 1 : length) > maxBytes) {
            break;
        }
        const bool control = value < 0x20 || value == 0x7F || (value >= 0x80 && value <= 0x9F);
        // `length` is tested because a failed decode may leave a partial `value`. The backslash is
        // escaped so that a typed "\n" differs from a real line end.
        const bool plain = length > 0 && !control && value != '\\';
        if (plain) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Escaped byte by byte: a C1 character's two bytes, a byte that starts no character.
        const std::size_t bytes = length == 0 ? 1 : length;
        for (std::size_t k = 0; k < bytes; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            switch (byte) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\\': out += "\\\\"; break;
                default:
                    out += "\\x";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 0x0F];
            }
        }
        i += bytes;
    }
    if (i < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace GLOBAL
