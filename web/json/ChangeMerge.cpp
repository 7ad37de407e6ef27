#include "web/json/ChangeMerge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"
#include "web/json/SetLists.h"

namespace ChangeMerge {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// What carrying a change over found: the first set list that the change and those made
// since it emptied together, neither alone.
struct Carried {
    std::string emptied;
};

std::string join(const std::string& path, const rapidjson::Value& name) {
    const std::string key(name.GetString(), name.GetStringLength());
    return path.empty() ? key : path + "." + key;
}
std::string at(const std::string& path, rapidjson::SizeType index) { return path + "[" + std::to_string(index) + "]"; }

const rapidjson::Value* memberOf(const rapidjson::Value* object, const rapidjson::Value& name) {
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    const auto found = object->FindMember(name);
    return found == object->MemberEnd() ? nullptr : &found->value;
}

bool holds(const rapidjson::Value& list, const rapidjson::Value& element) {
    for (const auto& each : list.GetArray()) {
        if (each == element) return true;
    }
    return false;
}

// `target`, the set list in force at `path`, with what `sent` added to `base` and without what
// it removed; the other side's additions and removals stay. Where this change kept elements
// and the list in force has some, but together they leave none, neither side asked for an
// empty list: that is said, and the list is left as it is.
void mergeSet(const std::string& path, rapidjson::Value& target, const rapidjson::Value& sent,
              const rapidjson::Value& base, Allocator& allocator, Carried& carried) {
    std::vector<const rapidjson::Value*> kept;
    const auto keptAlready = [&kept](const rapidjson::Value& element) {
        return std::any_of(kept.begin(), kept.end(), [&element](const rapidjson::Value* each) { return *each == element; });
    };
    for (const auto& element : target.GetArray()) {
        if (!(holds(base, element) && !holds(sent, element)) && !keptAlready(element)) kept.push_back(&element);
    }
    for (const auto& element : sent.GetArray()) {
        if (!holds(base, element) && !keptAlready(element)) kept.push_back(&element);
    }
    if (kept.empty() && !sent.Empty() && !target.Empty()) {
        if (carried.emptied.empty()) carried.emptied = path;
        return;
    }
    std::sort(kept.begin(), kept.end(),
              [](const rapidjson::Value* a, const rapidjson::Value* b) { return a->GetDouble() < b->GetDouble(); });
    rapidjson::Value merged(rapidjson::kArrayType);
    for (const rapidjson::Value* element : kept) {
        merged.PushBack(rapidjson::Value(*element, allocator), allocator);
    }
    target.Swap(merged);
}

void overlay(const std::string& path, rapidjson::Value& target, const rapidjson::Value& sent,
             const rapidjson::Value& base, Allocator& allocator, Carried& carried);

// `target`, the list in force, given what `sent` changed in `base` place by place: changed
// elements changed, added ones set at their place, dropped ones dropped. Where the list in
// force no longer has the place (another change made it shorter), what is made does not
// keep that change, and the conflict check names it.
void mergeByPosition(const std::string& path, rapidjson::Value& target, const rapidjson::Value& sent,
                     const rapidjson::Value& base, Allocator& allocator, Carried& carried) {
    const rapidjson::SizeType common = std::min(sent.Size(), base.Size());
    for (rapidjson::SizeType i = 0; i < common && i < target.Size(); ++i) {
        if (sent[i] != base[i]) {
            overlay(at(path, i), target[i], sent[i], base[i], allocator, carried);
        }
    }
    if (sent.Size() < base.Size()) {
        // Dropped from the end of the base, whatever the other side added after it.
        const rapidjson::SizeType end = std::min(base.Size(), target.Size());
        if (sent.Size() < end) {
            target.Erase(target.Begin() + sent.Size(), target.Begin() + end);
        }
        return;
    }
    for (rapidjson::SizeType i = base.Size(); i < sent.Size(); ++i) {
        if (i < target.Size()) {
            target[i].CopyFrom(sent[i], allocator);
        } else {
            target.PushBack(rapidjson::Value(sent[i], allocator), allocator);
        }
    }
}

// `target`, a whole value in force at `path`, given what `sent` changed in `base`.
void overlay(const std::string& path, rapidjson::Value& target, const rapidjson::Value& sent,
             const rapidjson::Value& base, Allocator& allocator, Carried& carried) {
    if (sent == base) {
        return;
    }
    if (sent.IsObject() && base.IsObject() && target.IsObject()) {
        for (const auto& member : sent.GetObject()) {
            const rapidjson::Value* before = memberOf(&base, member.name);
            if (before != nullptr && member.value == *before) {
                continue;
            }
            const auto there = target.FindMember(member.name);
            if (there == target.MemberEnd()) {
                target.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                                 allocator);
            } else if (before == nullptr) {
                there->value.CopyFrom(member.value, allocator);
            } else {
                overlay(join(path, member.name), there->value, member.value, *before, allocator, carried);
            }
        }
        return;
    }
    if (sent.IsArray() && base.IsArray() && target.IsArray()) {
        if (FieldPaths::isSetList(path, sent) && FieldPaths::isSetList(path, base) &&
            FieldPaths::isSetList(path, target)) {
            mergeSet(path, target, sent, base, allocator, carried);
        } else {
            mergeByPosition(path, target, sent, base, allocator, carried);
        }
        return;
    }
    target.CopyFrom(sent, allocator);
}

// The sections of a document: only what changed, so that what a section does not name stays
// as it is in force.
void sparse(const std::string& path, rapidjson::Value& change, const rapidjson::Value& sent,
            const rapidjson::Value& base, const rapidjson::Value* inForce, Allocator& allocator, Carried& carried) {
    change.SetObject();
    for (const auto& member : sent.GetObject()) {
        rapidjson::Value name(member.name, allocator);
        const rapidjson::Value* before = memberOf(&base, member.name);
        if (before == nullptr) {
            change.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
        } else if (member.value.IsObject() && before->IsObject()) {
            rapidjson::Value section;
            sparse(join(path, member.name), section, member.value, *before, memberOf(inForce, member.name), allocator,
                   carried);
            change.AddMember(name, section, allocator);
        } else if (member.value == *before) {
            continue;
        } else if (member.value.IsArray() && before->IsArray()) {
            rapidjson::Value list(rapidjson::kArrayType);
            const rapidjson::Value* now = memberOf(inForce, member.name);
            if (now != nullptr && now->IsArray()) {
                list.CopyFrom(*now, allocator);
            } else {
                list.CopyFrom(*before, allocator);
            }
            overlay(join(path, member.name), list, member.value, *before, allocator, carried);
            change.AddMember(name, list, allocator);
        } else {
            change.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
        }
    }
}

}  // namespace

std::string changeOnto(rapidjson::Document& change, const rapidjson::Value& sent, const rapidjson::Value& base,
                       const rapidjson::Value& inForce) {
    if (!sent.IsObject() || !base.IsObject()) {
        change.CopyFrom(sent, change.GetAllocator());
        return std::string();
    }
    Carried carried;
    sparse("", change, sent, base, &inForce, change.GetAllocator(), carried);
    return carried.emptied;
}

const char* const kEmptiedTogether =
    "this change and another made since it removed every element of this list between them; read the "
    "configuration again and repeat the change";

GLOBAL::ChangeBuild changeOnBase(const rapidjson::Value& sent, const rapidjson::Value& base,
                                 const std::shared_ptr<INTERFACES::IContext>& context,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    GLOBAL::ChangeBuild built;
    // Its set lists as sent: the change made of them keeps each number once.
    const DocumentFault numbers =
        context ? SetLists::checkNumbers(sent, reader, context->getOperationMode()) : DocumentFault{};
    if (numbers.found()) {
        built.fault = {numbers.field, numbers.error};
        return built;
    }
    rapidjson::Document now;
    FieldPaths::contextDocument(now, context, reader);
    rapidjson::Document change;
    const std::string emptied = changeOnto(change, sent, base, now);
    if (!emptied.empty()) {
        built.fault = {emptied, kEmptiedTogether, true};
        return built;
    }
    const DocumentFault fault = applyCheckedConfiguration(change, context, reader);
    if (fault.found()) {
        built.fault = {fault.field, fault.error};
    } else {
        built.context = context;
    }
    return built;
}

}  // namespace ChangeMerge
