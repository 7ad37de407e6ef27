#pragma once

#include <memory>
#include <string>

#include "settings/IAntennaSettings.h"

namespace GLOBAL {

// Antenna-port entry of the standard modes: enabled flag, sensitivity and transmit power,
// persisted as enabled_antenna_N, sensitivity_antenna_N and TX_power_antenna_N where N is
// the entry's current port. Main and sniff flags do not exist here (always false).
class BasicAntennaSettings : public INTERFACES::IAntennaSettings {
public:
    BasicAntennaSettings() = default;
    BasicAntennaSettings(const BasicAntennaSettings&) = default;
    BasicAntennaSettings& operator=(const BasicAntennaSettings&) = default;
    ~BasicAntennaSettings() override = default;

    // 1 when the enabled element was read; -1 when it is missing, unreadable or -1, in
    // which case nothing else is read.
    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IAntennaSettings> clone() override;
    bool getEnabledAntenna() const override { return enabled; }
    void setEnabledAntenna(bool value) override { enabled = value; }
    int getAntennaPort() const override { return port; }
    void setAntennaPort(int value) override { port = value; }
    float getTxPowerAntenna() const override { return txPower; }
    void setTxPowerAntenna(float value) override { txPower = value; }
    int getSensitivityAntenna() const override { return sensitivity; }
    // Accepts -80 to 80 dBm; other values are ignored.
    void setSensitivityAntenna(int value) override;
    bool getMainAntenna() const override { return false; }
    void setMainAntenna(bool) override {}
    bool getSniffAntenna() const override { return false; }
    void setSniffAntenna(bool) override {}

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    std::string openTag(const std::string& piece) const;
    std::string closeTag(const std::string& piece) const;

    bool enabled = false;
    int port = 1;
    float txPower = 1600.0f;
    int sensitivity = 0;

    // Element names without the port number.
    std::string enabledPiece = "enabled_antenna_";
    std::string sensitivityPiece = "sensitivity_antenna_";
    std::string txPowerPiece = "TX_power_antenna_";
};

}  // namespace GLOBAL
