/*
 * Flattens a configuration document into a map from path to JSON text, and leads such paths back
 * to values. Lists that isSetList accepts are keyed by their elements, other lists by position.
 * contextFields chains contextDocument and documentFields, with flatten doing the walk. stepsOf
 * and valueAt go the other way, but the braces of a set element must first be cut off with
 * shownPath, as stepsOf would take them for part of a name.
 */
#include "web/json/FieldPaths.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>

#include "web/json/ConfigurationMapping.h"
#include "web/json/JsonModel.h"
#include "web/json/SetLists.h"

namespace FieldPaths {

namespace {

// The clock when the document was read: no setting of its own.
bool isClock(const std::string& key) { return key == "system_date" || key == "system_time"; }

std::string valueText(const rapidjson::Value& value) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

std::string indexed(const std::string& path, rapidjson::SizeType index) {
    return path + "[" + std::to_string(index) + "]";
}

void flatten(const rapidjson::Value& value, const std::string& path, GLOBAL::ConfigurationFields& fields) {
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            const std::string name(member.name.GetString(), member.name.GetStringLength());
            if (!isClock(name)) {
                flatten(member.value, path.empty() ? name : path + "." + name, fields);
            }
        }
        return;
    }
    // Must come before the branch for lists by position, which would take a set list too.
    if (value.IsArray() && isSetList(path, value)) {
        // The text is the same whatever the set holds, so this entry does not differ when elements
        // come or go.
        fields[path] = "{}";
        for (const auto& element : value.GetArray()) {
            // antennas [1,3] gives antennas{1}=1 and antennas{3}=3; a change to [3] takes away
            // just antennas{1}. A number listed twice falls on one entry.
            const std::string text = valueText(element);
            fields[path + "{" + text + "}"] = text;
        }
        return;
    }
    if (value.IsArray()) {
        fields[path] = "[" + std::to_string(value.Size()) + "]";
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            flatten(value[i], indexed(path, i), fields);
        }
        return;
    }
    fields[path] = valueText(value);
}

}  // namespace

void contextDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto configuration = context ? contextToConfiguration(context, capabilities) : nullptr;
    if (!configuration || !JsonModel::parse(document, JsonModel::toTextKeepingBytes(*configuration))) {
        document.SetObject();
    }
}

// One element that is not a number sends the whole list back to going by position. An empty list
// at a set path counts as a set.
bool isSetList(const std::string& path, const rapidjson::Value& list) {
    if (!list.IsArray() || !SetLists::isSetPath(path)) {
        return false;
    }
    for (const auto& element : list.GetArray()) {
        if (!element.IsNumber()) {
            return false;
        }
    }
    return true;
}

GLOBAL::ConfigurationFields documentFields(const rapidjson::Value& document) {
    GLOBAL::ConfigurationFields fields;
    flatten(document, "", fields);
    return fields;
}

GLOBAL::ConfigurationFields contextFields(const std::shared_ptr<INTERFACES::IContext>& context,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    rapidjson::Document document;
    contextDocument(document, context, capabilities);
    return documentFields(document);
}

// "gpo[0].antennas{3}" becomes "gpo[0].antennas"; a field that does not end in a closing brace
// comes back unchanged.
std::string shownPath(const std::string& field) {
    if (!field.empty() && field.back() == '}') {
        const std::size_t open = field.rfind('{');
        if (open != std::string::npos) {
            return field.substr(0, open);
        }
    }
    return field;
}

// An empty path gives no steps, just like an unreadable one, and valueAt answers no steps with the
// whole document. Test for an empty result before going on.
std::vector<PathStep> stepsOf(const std::string& path) {
    std::vector<PathStep> steps;
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '.') {
            ++at;
        } else if (path[at] == '[') {
            const std::size_t end = path.find(']', at);
            // end - at counts the opening bracket and the digits, so at most nine digits pass.
            // 999999999 fits a 32-bit long, which keeps std::stol from overflowing.
            if (end == std::string::npos || end == at + 1 || end - at > 10) {
                return {};
            }
            for (std::size_t digit = at + 1; digit < end; ++digit) {
                // std::stol would accept a sign, and "[-1]" would then look like a step by name to
                // valueAt.
                if (!std::isdigit(static_cast<unsigned char>(path[digit]))) return {};
            }
            steps.push_back({"", std::stol(path.substr(at + 1, end - at - 1))});
            at = end + 1;
        } else {
            const std::size_t end = path.find_first_of(".[", at);
            steps.push_back({path.substr(at, end == std::string::npos ? std::string::npos : end - at)});
            at = end == std::string::npos ? path.size() : end;
        }
    }
    return steps;
}

rapidjson::Value* valueAt(rapidjson::Value& document, const std::vector<PathStep>& steps) {
    // The cast to const picks the other overload; without it this function would call itself
    // without end. Casting const away again is sound because document came in as non-const.
    return const_cast<rapidjson::Value*>(valueAt(static_cast<const rapidjson::Value&>(document), steps));
}

const rapidjson::Value* valueAt(const rapidjson::Value& document, const std::vector<PathStep>& steps) {
    const rapidjson::Value* value = &document;
    for (const PathStep& step : steps) {
        if (step.index >= 0) {
            if (!value->IsArray() || static_cast<rapidjson::SizeType>(step.index) >= value->Size()) return nullptr;
            value = &(*value)[static_cast<rapidjson::SizeType>(step.index)];
        } else {
            if (!value->IsObject()) return nullptr;
            const auto found = value->FindMember(step.key.c_str());
            if (found == value->MemberEnd()) return nullptr;
            value = &found->value;
        }
    }
    return value;
}

// An equal path is accepted before the character behind the prefix is read, so that read stays
// inside path. It keeps "gpo_extra" out of section "gpo".
bool inSection(const std::string& path, const std::string& section) {
    return section.empty() || path == section ||
           (path.compare(0, section.size(), section) == 0 &&
            (path[section.size()] == '.' || path[section.size()] == '['));
}

}  // namespace FieldPaths
