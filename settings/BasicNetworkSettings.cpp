#include "settings/BasicNetworkSettings.h"

#include "settings/AddressForms.h"

namespace GLOBAL {

namespace {

constexpr std::size_t MAX_ADDRESS_LENGTH = 15;  // 255.255.255.255

// What each refusal adds to its message: the form the text must have.
const char* const ADDRESS_BOUND = " (at most 15 characters: an IPv4 address such as 192.0.2.1)";
const char* const ADDRESS_FORM = " (an IPv4 address such as 192.0.2.1)";
const char* const ADDRESS_WITHOUT_LOGIN = " (an IPv4 address such as 192.0.2.1, without a user name or password)";
const char* const HOST_NAME_FORM =
    " (a host name such as reader-01: labels of letters, digits and hyphens, at most 63 characters each, joined "
    "by dots)";

struct AddressRule {
    std::string BasicNetworkSettings::*field;
    const char* lengthMessage;
    const char* formMessage;
};

}  // namespace

BasicNetworkSettings::BasicNetworkSettings(const BasicNetworkSettings& other) : INTERFACES::INetworkSettings(other) {
    std::lock_guard<std::mutex> lock(other.mutex);
    addressMode = other.addressMode;
    ip = other.ip;
    netmask = other.netmask;
    gateway = other.gateway;
    staticDns1 = other.staticDns1;
    staticDns2 = other.staticDns2;
    hostname = other.hostname;
    broadcastAddress = other.broadcastAddress;
    macAddress = other.macAddress;
}

std::shared_ptr<INTERFACES::INetworkSettings> BasicNetworkSettings::clone() {
    return std::make_shared<BasicNetworkSettings>(*this);
}

int BasicNetworkSettings::getNetworkAddressMode() {
    std::lock_guard<std::mutex> lock(mutex);
    return addressMode;
}

void BasicNetworkSettings::setNetworkAddressMode(int value) {
    if (value == 0 || value == 1) {
        std::lock_guard<std::mutex> lock(mutex);
        addressMode = value;
    }
}

std::shared_ptr<ResponseError> BasicNetworkSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    // Checked on a copy, so the texts cannot change half-way through.
    const BasicNetworkSettings snapshot(*this);
    return snapshot.checkTexts();
}

std::shared_ptr<ResponseError> BasicNetworkSettings::checkTexts() const {
    const AddressRule rules[] = {
        {&BasicNetworkSettings::ip, "Network IP length error", "Network IP format error"},
        {&BasicNetworkSettings::netmask, "Network netmask length error", "Network netmask format error"},
        {&BasicNetworkSettings::gateway, "Network gateway length error", "Network gateway format error"},
        {&BasicNetworkSettings::staticDns1, "Network static DNS1 length error", "Network static DNS1 format error"},
        {&BasicNetworkSettings::staticDns2, "Network static DNS2 length error", "Network static DNS2 format error"},
        {&BasicNetworkSettings::broadcastAddress, "Network broadcast address length error",
         "Network broadcast address format error"},
    };
    // A login copied along with an address (from a URL) is a mistake of form, whatever the
    // length it gives the text.
    for (const AddressRule& rule : rules) {
        if (hasUserInfo(this->*rule.field)) {
            return std::make_shared<ResponseError>(std::string(rule.formMessage) + ADDRESS_WITHOUT_LOGIN);
        }
    }
    for (const AddressRule& rule : rules) {
        if ((this->*rule.field).size() > MAX_ADDRESS_LENGTH) {
            return std::make_shared<ResponseError>(std::string(rule.lengthMessage) + ADDRESS_BOUND);
        }
    }
    // Every text here is handed to the reader shell, so a malformed one is refused
    // rather than stored.
    for (const AddressRule& rule : rules) {
        const std::string& text = this->*rule.field;
        if (!text.empty() && !isIPv4Address(text)) {
            return std::make_shared<ResponseError>(std::string(rule.formMessage) + ADDRESS_FORM);
        }
    }
    if (!hostname.empty() && !isHostName(hostname)) {
        return std::make_shared<ResponseError>(std::string("Network hostname format error") + HOST_NAME_FORM);
    }
    // A static set-up goes to the reader shell as it is, which refuses one it cannot take:
    // refused here, before anything of the change is applied.
    if (addressMode == 0) {
        const std::string fault = staticAddressFault(ip, netmask, gateway, broadcastAddress);
        if (!fault.empty()) {
            return std::make_shared<ResponseError>(fault);
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
