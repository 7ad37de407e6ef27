#include "modes/SubmittedChange.h"

#include <tinyxml2.h>

#include <set>

#include "core/CommandsRLLM.h"
#include "modes/IContext.h"
#include "modes/ReaderSystemSteps.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

const char* const kChangedMeanwhile =
    "changed by another request since this change was made; read the configuration again and repeat the change";
const char* const kModeChangedMeanwhile =
    "the operation mode changed since this change was made; read the configuration again and repeat the change";

namespace {
const char* const kModeField = "operating_mode";

// The sections of the configuration document under the names the web API gives them.
std::string sectionName(const std::string& element) {
    static const std::map<std::string, std::string> names = {
        {"RFIDSettings", "rfid_settings"}, {"DataFilterSettings", "data_filtering"},
        {"DataOutputSettings", "data_output"}, {"ComboSettings", "combo"},
        {"GPOSettings", "gpo"},           {"SystemSettings", "system"},
        {CONFIG_MODE_ELEMENT, kModeField},
    };
    const auto found = names.find(element);
    return found == names.end() ? element : found->second;
}

// Every element without element children, under its path: the section's name, then the
// names of the elements below it, each numbered where its parent holds more than one of
// that name.
void collectFields(const tinyxml2::XMLElement* element, const std::string& path, ConfigurationFields& fields) {
    if (element->FirstChildElement() == nullptr) {
        const char* text = element->GetText();
        fields[path] = text ? text : "";
        return;
    }
    std::map<std::string, int> seen;
    std::map<std::string, int> count;
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        ++count[child->Name()];
    }
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string name = child->Name();
        std::string childPath = path.empty() ? sectionName(name) : path + "." + name;
        if (count[name] > 1) {
            childPath += "[" + std::to_string(seen[name]++) + "]";
        }
        collectFields(child, childPath, fields);
    }
}

void addNetworkFields(INTERFACES::INetworkSettings& network, ConfigurationFields& fields) {
    fields["network.address_mode"] = std::to_string(network.getNetworkAddressMode());
    fields["network.ip"] = network.getNetworkIp();
    fields["network.netmask"] = network.getNetworkNetmask();
    fields["network.gateway"] = network.getNetworkGateway();
    fields["network.broadcast"] = network.getNetworkBroadcastAddress();
    fields["network.dns1"] = network.getNetworkStaticDns1();
    fields["network.dns2"] = network.getNetworkStaticDns2();
    fields["network.hostname"] = network.getNetworkHostname();
}

// A field's value in `fields`, or none.
const std::string* valueOf(const ConfigurationFields& fields, const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : &found->second;
}

bool same(const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); }

ChangeBuild conflictOn(const std::string& field, const char* text) {
    ChangeBuild refused;
    refused.fault = {field, text, true};
    return refused;
}
}  // namespace

ConfigurationFields configurationFields(INTERFACES::IContext& context) {
    ConfigurationFields fields;
    tinyxml2::XMLDocument document;
    if (document.Parse(context.toXML().c_str()) == tinyxml2::XML_SUCCESS) {
        if (const auto* root = document.RootElement()) {
            collectFields(root, "", fields);
        }
    }
    // Written by every mode, so a change of mode always shows, whatever the sections.
    fields[kModeField] = std::to_string(context.getOperationMode());
    if (const auto network = context.getNetworkSettings()) {
        addNetworkFields(*network, fields);
    }
    return fields;
}

ChangeBuild takeChange(const SubmittedChange& change, const std::shared_ptr<INTERFACES::IContext>& submitted,
                       const std::shared_ptr<INTERFACES::IContext>& inForce,
                       const std::shared_ptr<ContextCapabilities>& reader) {
    ChangeBuild taken;
    taken.context = submitted;
    if (change.replacesWhole && change.rebuild && submitted && inForce) {
        return change.rebuild(inForce->clone(), reader);
    }
    if (!change.base || !submitted || !inForce) {
        return taken;
    }
    const ConfigurationFields base = configurationFields(*change.base);
    const ConfigurationFields now = configurationFields(*inForce);
    if (base == now) {
        return taken;
    }
    if (change.modeBound && !same(valueOf(base, kModeField), valueOf(now, kModeField))) {
        return conflictOn(kModeField, kModeChangedMeanwhile);
    }
    const ConfigurationFields made = configurationFields(*submitted);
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
            // Not in the configuration the change makes (another mode's field): the change
            // does not set it, and nothing of it is kept.
            continue;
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
    const ConfigurationFields result = configurationFields(*rebuilt.context);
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
