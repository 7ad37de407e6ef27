#include "settings/BasicNetworkSettings.h"

#include "settings/AddressForms.h"

namespace GLOBAL {

namespace {

constexpr std::size_t MAX_ADDRESS_LENGTH = 15;  // 255.255.255.255

struct AddressRule {
    std::string BasicNetworkSettings::*field;
    const char* lengthMessage;
    const char* formMessage;
};

}  // namespace

std::shared_ptr<INTERFACES::INetworkSettings> BasicNetworkSettings::clone() {
    return std::make_shared<BasicNetworkSettings>(*this);
}

void BasicNetworkSettings::setNetworkAddressMode(int value) {
    if (value == 0 || value == 1) {
        addressMode = value;
    }
}

std::shared_ptr<ResponseError> BasicNetworkSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    const AddressRule rules[] = {
        {&BasicNetworkSettings::ip, "Network IP length error", "Network IP format error"},
        {&BasicNetworkSettings::netmask, "Network netmask length error", "Network netmask format error"},
        {&BasicNetworkSettings::gateway, "Network gateway length error", "Network gateway format error"},
        {&BasicNetworkSettings::staticDns1, "Network static DNS1 length error", "Network static DNS1 format error"},
        {&BasicNetworkSettings::staticDns2, "Network static DNS2 length error", "Network static DNS2 format error"},
        {&BasicNetworkSettings::broadcastAddress, "Network broadcast address length error",
         "Network broadcast address format error"},
    };
    for (const AddressRule& rule : rules) {
        if ((this->*rule.field).size() > MAX_ADDRESS_LENGTH) {
            return std::make_shared<ResponseError>(rule.lengthMessage);
        }
    }
    // Every text here is handed to the reader shell, so a malformed one is refused
    // rather than stored.
    for (const AddressRule& rule : rules) {
        const std::string& text = this->*rule.field;
        if (!text.empty() && !isIPv4Address(text)) {
            return std::make_shared<ResponseError>(rule.formMessage);
        }
    }
    if (!hostname.empty() && !isHostName(hostname)) {
        return std::make_shared<ResponseError>("Network hostname format error");
    }
    return nullptr;
}

}  // namespace GLOBAL
