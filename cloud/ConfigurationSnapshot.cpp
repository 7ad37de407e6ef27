#include "cloud/ConfigurationSnapshot.h"

#include "core/Sha256.h"
#include "settings/INetworkSettings.h"
#include "web/json/ConfigurationMapping.h"

namespace CIM_Subsystem {

ConfigurationSnapshot ConfigurationSnapshot::of(const std::shared_ptr<INTERFACES::IContext>& context,
                                                const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    ConfigurationSnapshot snapshot;
    if (context) {
        snapshot.document = contextToConfiguration(context, capabilities);
        snapshot.hash = configurationHash(context);
    }
    if (!snapshot.document) {
        snapshot.document = std::make_shared<Configuration>();
    }
    return snapshot;
}

std::string configurationHash(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) {
        return {};
    }
    // The configuration file holds no network section, yet a cloud configuration can
    // change it: its fields are hashed after the XML text, so that a change of the network
    // alone is a change of the hash, and is applied rather than acknowledged as in force.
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

}  // namespace CIM_Subsystem
