#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "settings/INetworkSettings.h"

namespace GLOBAL {

// Address mode: 0 static (the texts below apply), 1 dynamic.
//
// One object is shared by every holder of a context: the reader shell writes what the
// reader reports into it while the web API and the manager read it, so `mutex` guards
// every member; each getter returns a copy.
class BasicNetworkSettings : public INTERFACES::INetworkSettings {
public:
    BasicNetworkSettings() = default;
    BasicNetworkSettings(const BasicNetworkSettings& other);
    BasicNetworkSettings& operator=(const BasicNetworkSettings&) = delete;

    // Without capabilities: an error with an empty text. Otherwise the length rules,
    // then the form rules (the texts reach the reader shell): addresses must be IPv4
    // dotted quads and the host name an RFC 1123 name; every text may be empty. Last the
    // reader shell's rules for a static set-up (staticAddressFault): an address, and no
    // value left out before a later one.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;
    std::shared_ptr<INTERFACES::INetworkSettings> clone() override;

    int getNetworkAddressMode() override;
    // Only 0 and 1 are stored.
    void setNetworkAddressMode(int value) override;
    std::string getNetworkIp() override { return get(ip); }
    void setNetworkIp(const std::string& value) override { set(ip, value); }
    std::string getNetworkNetmask() override { return get(netmask); }
    void setNetworkNetmask(const std::string& value) override { set(netmask, value); }
    std::string getNetworkGateway() override { return get(gateway); }
    void setNetworkGateway(const std::string& value) override { set(gateway, value); }
    std::string getNetworkStaticDns1() override { return get(staticDns1); }
    void setNetworkStaticDns1(const std::string& value) override { set(staticDns1, value); }
    std::string getNetworkStaticDns2() override { return get(staticDns2); }
    void setNetworkStaticDns2(const std::string& value) override { set(staticDns2, value); }
    std::string getNetworkHostname() override { return get(hostname); }
    void setNetworkHostname(const std::string& value) override { set(hostname, value); }
    std::string getNetworkBroadcastAddress() override { return get(broadcastAddress); }
    void setNetworkBroadcastAddress(const std::string& value) override { set(broadcastAddress, value); }
    std::string getNetworkMacAddress() override { return get(macAddress); }
    void setNetworkMacAddress(const std::string& value) override { set(macAddress, value); }

private:
    std::shared_ptr<ResponseError> checkTexts() const;
    std::string get(const std::string& field) const {
        std::lock_guard<std::mutex> lock(mutex);
        return field;
    }
    void set(std::string& field, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex);
        field = value;
    }

    mutable std::mutex mutex;
    int addressMode = 1;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string staticDns1;
    std::string staticDns2;
    std::string hostname;
    std::string broadcastAddress;
    std::string macAddress;
};

}  // namespace GLOBAL
