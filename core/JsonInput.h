#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

// The one way text from outside (REST bodies, cloud messages, uploaded documents, answers of
// servers) becomes a JSON document. The grammar is strict (one root value, whitespace after
// it, NUL bytes counted in the length). The parser keeps its nesting on the heap, and a
// document nested deeper than JSON_MAX_DEPTH is refused like malformed text: no document
// this system reads comes near it, while everything that walks a value later (copying,
// writing, mapping) recurses per level and would run out of stack on a deep one.
namespace GLOBAL {

constexpr std::size_t JSON_MAX_DEPTH = 64;

// True when `size` bytes at `data` are one JSON value nested at most JSON_MAX_DEPTH deep;
// it is then the document's root. Otherwise false and the root is null.
bool parseJson(rapidjson::Document& document, const char* data, std::size_t size);

inline bool parseJson(rapidjson::Document& document, const std::string& text) {
    return parseJson(document, text.data(), text.size());
}

}  // namespace GLOBAL
