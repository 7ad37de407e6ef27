#include "modes/SubmittedChange.h"

#include <set>

#include "core/CommandsRLLM.h"
#include "modes/IContext.h"
#include "modes/ReaderSystemSteps.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"

namespace GLOBAL {

const char* const kChangedMeanwhile =
    "changed by another request since this change was made; read the configuration again and repeat the change";
const char* const kModeChangedMeanwhile =
    "the operation mode changed since this change was made; read the configuration again and repeat the change";

namespace {
const char* const kModeField = "operating_mode";

// The network settings, which the configuration file does not hold.
std::vector<std::string> networkOf(INTERFACES::IContext& context) {
    const auto network = context.getNetworkSettings();
    if (!network) {
        return {};
    }
    return {std::to_string(network->getNetworkAddressMode()), network->getNetworkIp(), network->getNetworkNetmask(),
            network->getNetworkGateway(),  network->getNetworkBroadcastAddress(),     network->getNetworkStaticDns1(),
            network->getNetworkStaticDns2(), network->getNetworkHostname()};
}

// The whole configuration, values no document shows included: nothing changed since a
// change's base only when this holds.
bool sameConfiguration(INTERFACES::IContext& a, INTERFACES::IContext& b) {
    return a.getOperationMode() == b.getOperationMode() && a.toXML() == b.toXML() && networkOf(a) == networkOf(b);
}

// A field's value in `fields`, or none.
const std::string* valueOf(const ConfigurationFields& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
}

bool same(const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); }

// The field as a way in's document shows it: a set list's element ("gpo[0].antennas{3}") is
// named by its list.
std::string shownField(const std::string& field) {
    const std::size_t open = field.rfind('{');
    return !field.empty() && field.back() == '}' && open != std::string::npos ? field.substr(0, open) : field;
}

ChangeBuild conflictOn(const std::string& field, const char* text) {
    ChangeBuild refused;
    refused.fault = {shownField(field), text, true};
    return refused;
}

// The list a field is an element of, or a member of an element of ("a.list[2].b",
// "a.list{3}": "a.list"); empty when it is in none.
std::string listOf(const std::string& field) {
    const std::string shown = shownField(field);
    if (shown != field) {
        return shown;
    }
    const std::size_t index = field.rfind('[');
    return index == std::string::npos ? std::string() : field.substr(0, index);
}
}  // namespace

ChangeBuild takeChange(const SubmittedChange& change, const std::shared_ptr<INTERFACES::IContext>& submitted,
                       const std::shared_ptr<INTERFACES::IContext>& inForce,
                       const std::shared_ptr<ContextCapabilities>& reader, const FieldsOf& fieldsOf) {
    ChangeBuild taken;
    taken.context = submitted;
    if (change.replacesWhole && change.rebuild && submitted && inForce) {
        return change.rebuild(inForce->clone(), reader);
    }
    if (!change.base || !submitted || !inForce) {
        return taken;
    }
    if (sameConfiguration(*change.base, *inForce)) {
        return taken;
    }
    if (change.modeBound && change.base->getOperationMode() != inForce->getOperationMode()) {
        return conflictOn(kModeField, kModeChangedMeanwhile);
    }
    const ConfigurationFields base = fieldsOf(change.base);
    const ConfigurationFields now = fieldsOf(inForce);
    const ConfigurationFields made = fieldsOf(submitted);
    std::set<std::string> names;
    for (const auto* fields : {&base, &now, &made}) {
        for (const auto& field : *fields) names.insert(field.first);
    }
    // The fields the configuration in force changed and the change left alone: the change
    // made again must keep them as they are now.
    std::vector<std::string> keptFromNow;
    for (const auto& name : names) {
        const std::string* before = valueOf(base, name);
        const std::string* mine = valueOf(made, name);
        const std::string* theirs = valueOf(now, name);
        if (!mine && before) {
            // An element of a list the change keeps is one it dropped, and compared as one it
            // changed. Anything else is not in the configuration the change makes (another
            // mode's field): the change does not set it, and nothing of it is kept.
            const std::string list = listOf(name);
            if (list.empty() || !valueOf(made, list)) {
                continue;
            }
        }
        const bool changedHere = !same(mine, before);
        const bool changedThere = !same(theirs, before);
        if (changedHere && changedThere && !same(mine, theirs)) {
            return conflictOn(name, kChangedMeanwhile);
        }
        if (changedThere && !changedHere) {
            keptFromNow.push_back(name);
        }
    }
    if (!change.rebuild) {
        // Nothing to make it again with: applied whole, it would undo what changed since.
        return conflictOn(keptFromNow.empty() ? std::string(kModeField) : keptFromNow.front(), kChangedMeanwhile);
    }
    ChangeBuild rebuilt = change.rebuild(inForce->clone(), reader);
    if (rebuilt.fault.found() || !rebuilt.context) {
        return rebuilt;
    }
    const ConfigurationFields result = fieldsOf(rebuilt.context);
    for (const auto& name : keptFromNow) {
        if (!same(valueOf(result, name), valueOf(now, name))) {
            return conflictOn(name, kChangedMeanwhile);
        }
    }
    return rebuilt;
}

ModelessChange modelessChange(const std::shared_ptr<INTERFACES::IContext>& base,
                              std::function<ChangeBuild(const std::shared_ptr<INTERFACES::IContext>&)> make) {
    ModelessChange made;
    made.change.base = base;
    made.change.modeBound = false;
    made.firstMade = base ? make(base->clone()) : ChangeBuild();
    made.change.rebuild = [make = std::move(make)](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                                  const std::shared_ptr<ContextCapabilities>&) { return make(inForce); };
    return made;
}

ChangeBuild cloudSwitchedOff(const std::shared_ptr<INTERFACES::IContext>& context) {
    ChangeBuild built;
    const auto system = context ? context->getSystemSettings() : nullptr;
    if (const auto cloud = system ? system->getNimbaraSettings() : nullptr) {
        cloud->setEnableNimbara(false);
    }
    built.context = context;
    return built;
}

bool cloudSwitchedOn(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto system = context ? context->getSystemSettings() : nullptr;
    const auto cloud = system ? system->getNimbaraSettings() : nullptr;
    return cloud && cloud->getEnableNimbara();
}

ReaderShellCommands readerShellChanges(const std::shared_ptr<INTERFACES::IContext>& next,
                                       const std::shared_ptr<INTERFACES::IContext>& previous,
                                       const std::shared_ptr<ContextCapabilities>& reader, bool setsClock) {
    ReaderShellCommands commands;
    for (const ReaderSystemStep& step : readerSystemSteps(next, previous, reader, setsClock)) {
        commands.push_back(step.command);
    }
    return commands;
}

}  // namespace GLOBAL
