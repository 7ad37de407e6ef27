#include "web/ShownConfigurations.h"

#include "core/Sha256.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"

namespace WEB_Subsystem {

std::string configurationHash(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) {
        return {};
    }
    // The configuration file holds no network section, yet a change can set it: its fields
    // are hashed after the XML text, so that a change of the network alone is a change of
    // the hash, and is applied rather than acknowledged as in force.
    std::string text = context->toXML();
    if (const auto network = context->getNetworkSettings()) {
        text += "\nnetwork";
        for (const std::string& field :
             {std::to_string(network->getNetworkAddressMode()), network->getNetworkIp(), network->getNetworkNetmask(),
              network->getNetworkGateway(), network->getNetworkStaticDns1(), network->getNetworkStaticDns2(),
              network->getNetworkHostname(), network->getNetworkBroadcastAddress(), network->getNetworkMacAddress()}) {
            // Length-prefixed, so that no two different sets of fields give the same text.
            text += "\n" + std::to_string(field.size()) + ":" + field;
        }
    }
    return GLOBAL::sha256Hex(text);
}

void ShownConfigurations::remember(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) {
        return;
    }
    std::string hash = configurationHash(context);
    std::lock_guard<std::mutex> lock(mutex);
    if (!shown.empty() && shown.back().first == hash) {
        return;  // shown again as it was: read twice, or a configuration and its acknowledgement
    }
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (it->first == hash) {
            shown.erase(it);
            break;
        }
    }
    shown.emplace_back(std::move(hash), context);
    if (shown.size() > kKept) {
        shown.pop_front();
    }
}

std::shared_ptr<INTERFACES::IContext> ShownConfigurations::find(const std::string& hash) const {
    if (hash.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : shown) {
        if (entry.first == hash) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace WEB_Subsystem
