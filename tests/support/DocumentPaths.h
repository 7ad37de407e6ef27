#pragma once

// A configuration document's values by their path as the program names fields
// ("system.tcpip.port", "gpo[1].pulse_width", "rfid_settings.expert.antenna[0].tx_power"):
// read one, or set one in a document's text, as a client that reads, changes and saves does.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <string>

#include "core/JsonInput.h"

namespace test_support {

// The value at `path` in `document`, null when there is none.
inline rapidjson::Value* valueAtPath(rapidjson::Value& document, const std::string& path) {
    rapidjson::Value* value = &document;
    std::size_t at = 0;
    while (value && at < path.size()) {
        if (path[at] == '.') {
            ++at;
        } else if (path[at] == '[') {
            const std::size_t end = path.find(']', at);
            if (end == std::string::npos) return nullptr;
            const auto index = static_cast<rapidjson::SizeType>(std::stoul(path.substr(at + 1, end - at - 1)));
            value = value->IsArray() && index < value->Size() ? &(*value)[index] : nullptr;
            at = end + 1;
        } else {
            const std::size_t end = std::min(path.find_first_of(".[", at), path.size());
            const std::string key = path.substr(at, end - at);
            if (!value->IsObject()) return nullptr;
            const auto found = value->FindMember(key.c_str());
            value = found != value->MemberEnd() ? &found->value : nullptr;
            at = end;
        }
    }
    return value;
}

inline std::string jsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

// The JSON text of the value at `path` in the document `text`; "(none)" when there is none.
inline std::string valueText(const std::string& text, const std::string& path) {
    rapidjson::Document document;
    if (!GLOBAL::parseJson(document, text)) return "(no document: " + text + ")";
    const rapidjson::Value* value = valueAtPath(document, path);
    return value ? jsonText(*value) : "(none)";
}

// The document `text` with the value at `path` set to the JSON text `json`; empty when the
// document has no such value.
inline std::string withValueText(const std::string& text, const std::string& path, const std::string& json) {
    rapidjson::Document document;
    rapidjson::Document value;
    if (!GLOBAL::parseJson(document, text) || !GLOBAL::parseJson(value, json)) return {};
    rapidjson::Value* target = valueAtPath(document, path);
    if (target == nullptr) return {};
    target->CopyFrom(value, document.GetAllocator());
    return jsonText(document);
}

// The document that sets the value at `path` ("a.b") to the JSON text `json` and names
// nothing else: {"a":{"b":json}}.
inline std::string documentSetting(const std::string& path, const std::string& json) {
    std::string open;
    std::string close;
    std::size_t start = 0;
    for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        open += "{\"" + path.substr(start, dot - start) + "\":";
        close += "}";
        start = dot + 1;
    }
    return open + "{\"" + path.substr(start) + "\":" + json + "}" + close;
}

}  // namespace test_support
