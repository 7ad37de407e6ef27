#pragma once

#include <memory>
#include <string>

#include "settings/INetworkSettings.h"

namespace GLOBAL {

// Address mode: 0 static (the texts below apply), 1 dynamic.
class BasicNetworkSettings : public INTERFACES::INetworkSettings {
public:
    BasicNetworkSettings() = default;
    BasicNetworkSettings(const BasicNetworkSettings&) = default;

    // Without capabilities: an error with an empty text. Otherwise the length rules,
    // then the form rules (the texts reach the reader shell): addresses must be IPv4
    // dotted quads and the host name an RFC 1123 name; every text may be empty.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;
    std::shared_ptr<INTERFACES::INetworkSettings> clone() override;

    int getNetworkAddressMode() override { return addressMode; }
    // Only 0 and 1 are stored.
    void setNetworkAddressMode(int value) override;
    std::string getNetworkIp() override { return ip; }
    void setNetworkIp(const std::string& value) override { ip = value; }
    std::string getNetworkNetmask() override { return netmask; }
    void setNetworkNetmask(const std::string& value) override { netmask = value; }
    std::string getNetworkGateway() override { return gateway; }
    void setNetworkGateway(const std::string& value) override { gateway = value; }
    std::string getNetworkStaticDns1() override { return staticDns1; }
    void setNetworkStaticDns1(const std::string& value) override { staticDns1 = value; }
    std::string getNetworkStaticDns2() override { return staticDns2; }
    void setNetworkStaticDns2(const std::string& value) override { staticDns2 = value; }
    std::string getNetworkHostname() override { return hostname; }
    void setNetworkHostname(const std::string& value) override { hostname = value; }
    std::string getNetworkBroadcastAddress() override { return broadcastAddress; }
    void setNetworkBroadcastAddress(const std::string& value) override { broadcastAddress = value; }
    std::string getNetworkMacAddress() override { return macAddress; }
    void setNetworkMacAddress(const std::string& value) override { macAddress = value; }

private:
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
