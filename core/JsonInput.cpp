#include "core/JsonInput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace GLOBAL {

namespace {

// The "C" locale, so a decimal point is a point whatever locale the process runs in.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Puts the number `text` (JSON's grammar, checked by the reader) into the document with the
// type the reader gives it itself: an integer as the narrowest of int, unsigned, int64 and
// uint64 that holds it, anything else as a double. The reader's own conversion to a double
// may be one bit off, so a value written back and read again would drift; its exact one
// does undefined work on some texts (a zero significand with an exponent). strtod reads
// to the last bit. A real that is too big for a double is refused, as the reader refuses
// the ones it finds too big itself: it could not be written back.
bool addNumber(rapidjson::Document& document, const char* text, std::size_t length) {
    const char* const end = text + length;
    const bool integer = std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
    if (integer) {
        if (text[0] == '-') {
            std::int64_t value = 0;
            const auto result = std::from_chars(text, end, value);
            if (result.ec == std::errc() && result.ptr == end) {
                if (value >= std::numeric_limits<std::int32_t>::min()) {
                    return document.Int(static_cast<int>(value));
                }
                return document.Int64(value);
            }
        } else {
            std::uint64_t value = 0;
            const auto result = std::from_chars(text, end, value);
            if (result.ec == std::errc() && result.ptr == end) {
                if (value <= std::numeric_limits<std::uint32_t>::max()) {
                    return document.Uint(static_cast<unsigned>(value));
                }
                return document.Uint64(value);
            }
        }
        // Beyond 64 bits: a double, as the reader makes it.
    }
    char* stop = nullptr;
    const locale_t c = cLocale();
    const double value = c != static_cast<locale_t>(nullptr) ? strtod_l(text, &stop, c) : std::strtod(text, &stop);
    if (stop != end || !std::isfinite(value)) {
        return false;
    }
    return document.Double(value);
}

// Hands every event on to the document being built and stops the parse at the first
// container that opens one level too deep.
class DepthBound {
public:
    explicit DepthBound(rapidjson::Document& document) : document(document) {}

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned u) { return document.Uint(u); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t u) { return document.Uint64(u); }
    bool Double(double d) { return document.Double(d); }
    // Numbers come as their texts (see BoundedParse), NUL-terminated.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return addNumber(document, text, length); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document.Key(text, length, copy); }
    bool StartObject() { return open() && document.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --depth;
        return document.EndObject(members);
    }
    bool StartArray() { return open() && document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth;
        return document.EndArray(elements);
    }

private:
    bool open() { return ++depth <= JSON_MAX_DEPTH; }

    rapidjson::Document& document;
    std::size_t depth = 0;
};

// What Document::Populate runs: the iterative parse of the text into the document.
struct BoundedParse {
    const char* data;
    std::size_t size;
    bool parsed = false;

    bool operator()(rapidjson::Document& document) {
        DepthBound handler(document);
        rapidjson::MemoryStream stream(data, size);
        rapidjson::Reader reader;
        // The reader takes a NUL byte for the end of the text; anything from there on
        // makes the text no JSON. Numbers are handed over as texts and read here (see
        // addNumber).
        constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
        parsed = !reader.Parse<flags>(stream, handler).IsError() && stream.Tell() == size;
        return parsed;
    }
};

}  // namespace

bool parseJson(rapidjson::Document& document, const char* data, std::size_t size) {
    document.SetNull();
    BoundedParse parse{data != nullptr ? data : "", data != nullptr ? size : 0};
    document.Populate(parse);
    if (!parse.parsed) {
        document.SetNull();
    }
    return parse.parsed;
}

}  // namespace GLOBAL
