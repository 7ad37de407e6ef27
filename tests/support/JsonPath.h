#pragma once

// A value of a JSON document by its dotted path, as a test compares it.

#include <rapidjson/document.h>

#include <string>

namespace test_support {

// The text, flag or whole number at the dotted path ("network.hostname") of `json`, as
// text, "null" for a null; "(none)" where the document has nothing there.
inline std::string jsonValueAt(const std::string& json, const std::string& path) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError()) return "(no JSON: " + json + ")";
    const rapidjson::Value* value = &document;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = path.find('.', start);
        const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!value->IsObject() || !value->HasMember(key.c_str())) return "(none)";
        value = &(*value)[key.c_str()];
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (value->IsString()) return value->GetString();
    if (value->IsBool()) return value->GetBool() ? "true" : "false";
    if (value->IsInt64()) return std::to_string(value->GetInt64());
    if (value->IsNull()) return "null";
    return "(not a value)";
}

}  // namespace test_support
