#include "web/json/ChangeMerge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"

namespace ChangeMerge {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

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

// `target`, the set list in force, with what `sent` added to `base` and without what it
// removed; the other side's additions and removals stay.
void mergeSet(rapidjson::Value& target, const rapidjson::Value& sent, const rapidjson::Value& base,
              Allocator& allocator) {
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
    std::sort(kept.begin(), kept.end(),
              [](const rapidjson::Value* a, const rapidjson::Value* b) { return a->GetDouble() < b->GetDouble(); });
    rapidjson::Value merged(rapidjson::kArrayType);
    for (const rapidjson::Value* element : kept) {
        merged.PushBack(rapidjson::Value(*element, allocator), allocator);
    }
    target.Swap(merged);
}

void overlay(const std::string& key, rapidjson::Value& target, const rapidjson::Value& sent,
             const rapidjson::Value& base, Allocator& allocator);

// `target`, the list in force, given what `sent` changed in `base` place by place: changed
// elements changed, added ones set at their place, dropped ones dropped. Where the list in
// force no longer has the place (another change made it shorter), what is made does not
// keep that change, and the conflict check names it.
void mergeByPosition(rapidjson::Value& target, const rapidjson::Value& sent, const rapidjson::Value& base,
                     Allocator& allocator) {
    const rapidjson::SizeType common = std::min(sent.Size(), base.Size());
    for (rapidjson::SizeType i = 0; i < common && i < target.Size(); ++i) {
        if (sent[i] != base[i]) {
            overlay("", target[i], sent[i], base[i], allocator);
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

// `target`, a whole value in force under the member `key`, given what `sent` changed in `base`.
void overlay(const std::string& key, rapidjson::Value& target, const rapidjson::Value& sent,
             const rapidjson::Value& base, Allocator& allocator) {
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
                overlay(std::string(member.name.GetString(), member.name.GetStringLength()), there->value,
                        member.value, *before, allocator);
            }
        }
        return;
    }
    if (sent.IsArray() && base.IsArray() && target.IsArray()) {
        if (FieldPaths::isSetList(key, sent) && FieldPaths::isSetList(key, base) && FieldPaths::isSetList(key, target)) {
            mergeSet(target, sent, base, allocator);
        } else {
            mergeByPosition(target, sent, base, allocator);
        }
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
            rapidjson::Value section;
            sparse(section, member.value, *before, memberOf(inForce, member.name), allocator);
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
            overlay(std::string(member.name.GetString(), member.name.GetStringLength()), list, member.value, *before,
                    allocator);
            change.AddMember(name, list, allocator);
        } else {
            change.AddMember(name, rapidjson::Value(member.value, allocator), allocator);
        }
    }
}

}  // namespace

void changeOnto(rapidjson::Document& change, const rapidjson::Value& sent, const rapidjson::Value& base,
                const rapidjson::Value& inForce) {
    if (!sent.IsObject() || !base.IsObject()) {
        change.CopyFrom(sent, change.GetAllocator());
        return;
    }
    sparse(change, sent, base, &inForce, change.GetAllocator());
}

GLOBAL::ChangeBuild changeOnBase(const rapidjson::Value& sent, const rapidjson::Value& base,
                                 const std::shared_ptr<INTERFACES::IContext>& context,
                                 const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    rapidjson::Document now;
    FieldPaths::contextDocument(now, context, reader);
    rapidjson::Document change;
    changeOnto(change, sent, base, now);
    GLOBAL::ChangeBuild built;
    const DocumentFault fault = applyCheckedConfiguration(change, context, reader);
    if (fault.found()) {
        built.fault = {fault.field, fault.error};
    } else {
        built.context = context;
    }
    return built;
}

}  // namespace ChangeMerge
