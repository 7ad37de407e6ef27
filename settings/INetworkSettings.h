/*
 * Carries the addressing data as text and an int mode, and obliges an implementation to supply the
 * checks of ISettingsChecker. It does not derive from ISettings, so code that handles sections
 * through that type cannot take this one. IConfigurationService creates it and may answer an empty
 * pointer.
 */
#pragma once

#include <memory>
#include <string>

#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// The reader's network configuration. Checked but never stored in the configuration
// document; the reader shell applies it.
class INetworkSettings : public ISettingsChecker {
public:
    virtual std::shared_ptr<INetworkSettings> clone() = 0;
    virtual int getNetworkAddressMode() = 0;
    virtual void setNetworkAddressMode(int value) = 0;
    virtual std::string getNetworkIp() = 0;
    // Takes free text and returns nothing, so the signature does not keep out a malformed address
    // or report one.
    virtual void setNetworkIp(const std::string& value) = 0;
    virtual std::string getNetworkNetmask() = 0;
    virtual void setNetworkNetmask(const std::string& value) = 0;
    virtual std::string getNetworkGateway() = 0;
    virtual void setNetworkGateway(const std::string& value) = 0;
    virtual std::string getNetworkStaticDns1() = 0;
    virtual void setNetworkStaticDns1(const std::string& value) = 0;
    virtual std::string getNetworkStaticDns2() = 0;
    virtual void setNetworkStaticDns2(const std::string& value) = 0;
    virtual std::string getNetworkHostname() = 0;
    virtual void setNetworkHostname(const std::string& value) = 0;
    virtual std::string getNetworkBroadcastAddress() = 0;
    virtual void setNetworkBroadcastAddress(const std::string& value) = 0;
    virtual std::string getNetworkMacAddress() = 0;
    virtual void setNetworkMacAddress(const std::string& value) = 0;
};

}  // namespace INTERFACES
