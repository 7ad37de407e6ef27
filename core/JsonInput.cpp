#include "core/JsonInput.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace GLOBAL {

namespace {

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
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return document.RawNumber(text, length, copy);
    }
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
        // makes the text no JSON.
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError() && stream.Tell() == size;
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
