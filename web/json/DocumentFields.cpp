/*
 * Turns a configuration document into a flat map from value path to JSON text, and carries a
 * change made against one document onto another that may differ by now. contextDocument builds the
 * document by way of its text, and flatten walks it into the map. changeOnto hands over to sparse,
 * which descends section by section, while overlay and overlayList merge what lies inside lists.
 * refusedField builds on the map: it compares two flattened documents, leads each differing path
 * back to its value with stepsOf and valueAt, and tries that value alone on a clone.
 */
#include "web/json/DocumentFields.h"

#include <vector>

#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"
#include "web/json/JsonModel.h"

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// The clock when the document was read: no setting of its own.
bool isClock(const std::string& key) { return key == "system_date" || key == "system_time"; }

// The JSON text keeps the kind of the value: the string "1" comes out with its quotes and the
// number 1 without, so the two differ in a field map.
std::string textOf(const rapidjson::Value& value) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    value.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

std::string indexed(const std::string& path, rapidjson::SizeType index) {
    return path + "[" + std::to_string(index) + "]";
}

// Recurses depth first. An object gets no entry of its own, so an empty one leaves no trace in the
// map. The root has an empty path, which is why its keys get no leading dot.
// {"a":{"b":5},"c":[7,8]} gives a.b=5, c=[2], c[0]=7 and c[1]=8.
void flatten(const rapidjson::Value& value, const std::string& path, GLOBAL::ConfigurationFields& fields) {
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            const std::string key(member.name.GetString(), member.name.GetStringLength());
            if (!isClock(key)) {
                flatten(member.value, path.empty() ? key : path + "." + key, fields);
            }
        }
        return;
    }
    if (value.IsArray()) {
        // The length entry makes a list that grew or shrank differ under its own path, and keeps
        // an empty list visible as "[0]".
        fields[path] = "[" + std::to_string(value.Size()) + "]";
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            flatten(value[i], indexed(path, i), fields);
        }
        return;
    }
    fields[path] = textOf(value);
}

// Takes null and values that are not objects, so that sparse can go on descending where the
// document in force lacks a section: null in gives null out at each deeper level. The result
// points into object.
const rapidjson::Value* memberOf(const rapidjson::Value* object, const rapidjson::Value& name) {
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    const auto found = object->FindMember(name);
    return found == object->MemberEnd() ? nullptr : &found->value;
}

// Declared ahead because overlay and overlayList call each other: a list element may be an object
// that holds further lists.
void overlay(rapidjson::Value& target, const rapidjson::Value& sent, const rapidjson::Value& base, Allocator& allocator);

// `target`, the list in force, given what `sent` changed in `base` element by element; whole
// where `sent` has another length than `base` or the list in force lacks a changed element.
void overlayList(rapidjson::Value& target, const rapidjson::Value& sent, const rapidjson::Value& base,
                 Allocator& allocator) {
    // Elements are matched by position, which works only while both lists have the same length.
    // With base [1,2,3] and sent [1,3] the index does not tell which element went away.
    if (!target.IsArray() || sent.Size() != base.Size()) {
        target.CopyFrom(sent, allocator);
        return;
    }
    for (rapidjson::SizeType i = 0; i < sent.Size(); ++i) {
        // With base [1,2,3], sent [1,9,3] and target [5,2,3] the result is [5,9,3]: the sender
        // left index 0 alone, so the 5 in force stays.
        if (sent[i] == base[i]) {
            continue;
        }
        // The list in force is shorter than the base and has no place for this element. Taking
        // sent whole also overwrites what earlier rounds of the loop merged.
        if (i >= target.Size()) {
            target.CopyFrom(sent, allocator);
            return;
        }
        overlay(target[i], sent[i], base[i], allocator);
    }
}

// `target`, a whole value in force, given what `sent` changed in `base`.
void overlay(rapidjson::Value& target, const rapidjson::Value& sent, const rapidjson::Value& base,
             Allocator& allocator) {
    // Rapidjson compares objects without regard to member order, so keys sent in another order
    // count as no change.
    if (sent == base) {
        return;
    }
    if (sent.IsObject() && base.IsObject() && target.IsObject()) {
        // The loop visits what sent names, so a member that base has and sent leaves out is not
        // removed from target.
        for (const auto& member : sent.GetObject()) {
            const rapidjson::Value* before = memberOf(&base, member.name);
            if (before != nullptr && member.value == *before) {
                continue;
            }
            const auto there = target.FindMember(member.name);
            if (there == target.MemberEnd()) {
                // AddMember takes over the values it is given, hence the deep copies: sent is
                // const and keeps its own.
                target.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                                 allocator);
            } else if (before == nullptr) {
                // Without a base value nothing tells the changed parts from the unchanged ones, so
                // the sent value replaces the one in force.
                there->value.CopyFrom(member.value, allocator);
            } else {
                overlay(there->value, member.value, *before, allocator);
            }
        }
        return;
    }
    // target may be of another kind here; overlayList tests for that and then takes sent whole.
    if (sent.IsArray() && base.IsArray()) {
        overlayList(target, sent, base, allocator);
        return;
    }
    target.CopyFrom(sent, allocator);
}

// The sections of a document: only what changed, so that what a section does not name stays
// as it is in force.
void sparse(rapidjson::Value& change, const rapidjson::Value& sent, const rapidjson::Value& base,
            const rapidjson::Value* inForce, Allocator& allocator) {
    change.SetObject();
    for (const auto& member : sent.GetObject()) {
        rapidjson::Value name(member.name, allocator);
        const rapidjson::Value* before = memberOf(&base, member.name);
        if (before == nullptr) {
            change.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
        } else if (member.value.IsObject() && before->IsObject()) {
            // The section is added even if nothing in it changed, as {}. This branch must come
            // before the test for equality, which would drop it.
            rapidjson::Value section;
            sparse(section, member.value, *before, memberOf(inForce, member.name), allocator);
            change.AddMember(name, section, allocator);
        } else if (member.value == *before) {
            continue;
        } else if (member.value.IsArray() && before->IsArray()) {
            // MemberReader clears a list before filling it, so the change has to carry the full
            // list: a copy of the one in force with the sent edits merged in. With none in force
            // the copy starts empty, and overlayList takes sent whole.
            rapidjson::Value list(rapidjson::kArrayType);
            if (const rapidjson::Value* now = memberOf(inForce, member.name)) {
                list.CopyFrom(*now, allocator);
            }
            overlayList(list, member.value, *before, allocator);
            change.AddMember(name, list, allocator);
        } else {
            change.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
        }
    }
}

// A path of documentFields as its steps: a member's name, or a list's index.
struct PathStep {
    std::string key;
    // -1 marks a step by name; valueAt tells the two kinds apart by index >= 0.
    long index = -1;
};

// "gpo[0].pulse_width" becomes the name gpo, the index 0 and the name pulse_width. An opening
// bracket without a closing one gives no steps.
std::vector<PathStep> stepsOf(const std::string& path) {
    std::vector<PathStep> steps;
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '.') {
            ++at;
        } else if (path[at] == '[') {
            const std::size_t end = path.find(']', at);
            if (end == std::string::npos) {
                return {};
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

// The pointer leads into document, so writing through it changes the document in place, as
// refusedField does with its trial. A missing key, an index past the end or a value of the wrong
// kind gives null.
rapidjson::Value* valueAt(rapidjson::Value& document, const std::vector<PathStep>& steps) {
    rapidjson::Value* value = &document;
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

// The character after the prefix must be a dot or a bracket, so section "gpo" covers "gpo[1].mode"
// but not "gpo_extra". Equality is tested first, so a path that then passes the prefix comparison
// is longer than section and the index stays in range.
bool inSection(const std::string& path, const std::string& section) {
    return section.empty() || path == section ||
           (path.compare(0, section.size(), section) == 0 &&
            (path[section.size()] == '.' || path[section.size()] == '['));
}

}  // namespace

// The ordinary writer would put U+FFFD for bytes that are not valid UTF-8, hence the one that
// keeps them. A null context or a failed parse leaves an empty object, so callers can look up
// members without testing the kind.
void contextDocument(rapidjson::Document& document, const std::shared_ptr<INTERFACES::IContext>& context,
                const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto configuration = context ? contextToConfiguration(context, capabilities) : nullptr;
    if (!configuration || !JsonModel::parse(document, JsonModel::toTextKeepingBytes(*configuration))) {
        document.SetObject();
    }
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

void changeOnto(rapidjson::Document& change, const rapidjson::Value& sent, const rapidjson::Value& base,
                const rapidjson::Value& inForce) {
    if (!sent.IsObject() || !base.IsObject()) {
        change.CopyFrom(sent, change.GetAllocator());
        return;
    }
    // inForce serves as the starting point for lists; other values come from sent.
    sparse(change, sent, base, &inForce, change.GetAllocator());
}

std::string refusedField(const std::shared_ptr<INTERFACES::IContext>& refused,
                         const std::shared_ptr<INTERFACES::IContext>& inForce,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, int section,
                         const std::function<bool(const std::shared_ptr<INTERFACES::IContext>&)>& refusedStill) {
    const std::string sectionName = sectionPath(section);
    // Documents of two operation modes can have different sections, so comparing them value by
    // value would not single out one setting.
    if (!refused || !inForce || refused->getOperationMode() != inForce->getOperationMode()) {
        return sectionName;
    }
    rapidjson::Document mine;
    rapidjson::Document now;
    contextDocument(mine, refused, capabilities);
    contextDocument(now, inForce, capabilities);
    // A configuration in force that is refused so already names no value of the change.
    if (refusedStill(inForce->clone())) {
        return sectionName;
    }
    const GLOBAL::ConfigurationFields made = documentFields(mine);
    const GLOBAL::ConfigurationFields there = documentFields(now);
    for (const auto& field : made) {
        const auto before = there.find(field.first);
        // A field that the document in force lacks counts as changed.
        if (!inSection(field.first, sectionName) || (before != there.end() && before->second == field.second)) {
            continue;
        }
        const std::vector<PathStep> steps = stepsOf(field.first);
        const rapidjson::Value* value = steps.empty() ? nullptr : valueAt(mine, steps);
        if (value == nullptr || steps.front().index >= 0 || !now.HasMember(steps.front().key.c_str())) {
            continue;
        }
        // The section in force with this one value as the refused configuration has it.
        rapidjson::Document trial(rapidjson::kObjectType);
        auto& allocator = trial.GetAllocator();
        rapidjson::Value top(now[steps.front().key.c_str()], allocator);
        if (top.IsObject()) {
            top.RemoveMember("system_date");
            top.RemoveMember("system_time");
        }
        trial.AddMember(rapidjson::Value(steps.front().key.c_str(), allocator), top, allocator);
        // Null for an element past the end of the list in force. A list that grew is still tried:
        // its length entry differs, and the value at that path is the whole list.
        rapidjson::Value* target = valueAt(trial, steps);
        if (target == nullptr) {
            continue;
        }
        target->CopyFrom(*value, allocator);
        // Each value gets a fresh clone, so that earlier trials do not add up.
        const auto alone = inForce->clone();
        configurationToContext(std::make_shared<Configuration>(Configuration::fromJson(trial)), alone, capabilities);
        if (refusedStill(alone)) {
            return field.first;
        }
    }
    // Reached when no value is refused alone, for instance when two of them clash only together.
    return sectionName;
}
