#include "web/json/RefusedField.h"

#include <set>
#include <vector>

#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"

namespace RefusedField {

namespace {

// The paths whose values differ between `made` and `there`, as the document can set them: a
// set list's element as its list, an element `made` lacks as the list that lost it.
std::set<std::string> differingPaths(const GLOBAL::ConfigurationFields& made, const GLOBAL::ConfigurationFields& there) {
    std::set<std::string> paths;
    for (const auto& field : made) {
        const auto before = there.find(field.first);
        if (before == there.end() || before->second != field.second) paths.insert(FieldPaths::shownPath(field.first));
    }
    for (const auto& field : there) {
        if (made.count(field.first) == 0) {
            const std::string path = FieldPaths::shownPath(field.first);
            const std::size_t index = path.rfind('[');
            paths.insert(path != field.first || index == std::string::npos ? path : path.substr(0, index));
        }
    }
    return paths;
}

// The first of `paths` (within the section `sectionName`, or without it) that, set alone
// on `inForce` as `mine` has it, is refused as the refused configuration was; empty when none.
std::string blameAmong(const std::set<std::string>& paths, bool inOwnSection, const rapidjson::Document& mine,
                       const rapidjson::Document& now, const std::shared_ptr<INTERFACES::IContext>& inForce,
                       const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, const std::string& sectionName,
                       const std::function<bool(const std::shared_ptr<INTERFACES::IContext>&)>& refusedStill) {
    for (const std::string& path : paths) {
        if (FieldPaths::inSection(path, sectionName) != inOwnSection) {
            continue;
        }
        const std::vector<FieldPaths::PathStep> steps = FieldPaths::stepsOf(path);
        const rapidjson::Value* value = steps.empty() ? nullptr : FieldPaths::valueAt(mine, steps);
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
        rapidjson::Value* target = FieldPaths::valueAt(trial, steps);
        if (target == nullptr) {
            continue;
        }
        target->CopyFrom(*value, allocator);
        const auto alone = inForce->clone();
        configurationToContext(std::make_shared<Configuration>(Configuration::fromJson(trial)), alone, capabilities);
        if (refusedStill(alone)) {
            return path;
        }
    }
    return std::string();
}

}  // namespace

std::string blame(const std::shared_ptr<INTERFACES::IContext>& refused,
                  const std::shared_ptr<INTERFACES::IContext>& inForce,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, int section,
                  const std::function<bool(const std::shared_ptr<INTERFACES::IContext>&)>& refusedStill) {
    const std::string sectionName = sectionPath(section);
    if (!refused || !inForce || refused->getOperationMode() != inForce->getOperationMode()) {
        return sectionName;
    }
    rapidjson::Document mine;
    rapidjson::Document now;
    FieldPaths::contextDocument(mine, refused, capabilities);
    FieldPaths::contextDocument(now, inForce, capabilities);
    // A configuration in force that is refused so already names no value of the change.
    if (refusedStill(inForce->clone())) {
        return sectionName;
    }
    // The section's own values first; a rule that judges one section by another (a Gen2
    // filter is not sent with tag groups) may be met by a value of that other.
    const std::set<std::string> paths = differingPaths(FieldPaths::documentFields(mine), FieldPaths::documentFields(now));
    for (const bool own : {true, false}) {
        const std::string found = blameAmong(paths, own, mine, now, inForce, capabilities, sectionName, refusedStill);
        if (!found.empty()) {
            return found;
        }
    }
    return sectionName;
}

}  // namespace RefusedField
