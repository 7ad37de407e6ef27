#pragma once

#include <memory>
#include <string>

#include "settings/IAntennaSettings.h"

namespace GLOBAL {

// Antenna-port entry of the ROF conveyor set-up: enabled flag, transmit power and the
// main/sniff roles, persisted as enabled_antenna_N, TX_power_antenna_N, main_antenna_N and
// sniff_antenna_N. The sensitivity is kept and checked but never persisted.
class RofAntennaSettings : public INTERFACES::IAntennaSettings {
public:
    RofAntennaSettings() = default;
    RofAntennaSettings(const RofAntennaSettings&) = default;
    RofAntennaSettings& operator=(const RofAntennaSettings&) = default;
    ~RofAntennaSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    // Takes an element-name piece such as "<enabled_antenna_": drops its first character
    // and appends this entry's port before the lookup.
    std::string getText(const std::string& piece, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IAntennaSettings> clone() override;
    bool getEnabledAntenna() const override { return enabled; }
    void setEnabledAntenna(bool value) override { enabled = value; }
    int getAntennaPort() const override { return port; }
    void setAntennaPort(int value) override { port = value; }
    float getTxPowerAntenna() const override { return txPower; }
    void setTxPowerAntenna(float value) override { txPower = value; }
    int getSensitivityAntenna() const override { return sensitivity; }
    void setSensitivityAntenna(int value) override;
    bool getMainAntenna() const override { return main; }
    void setMainAntenna(bool value) override { main = value; }
    bool getSniffAntenna() const override { return sniff; }
    void setSniffAntenna(bool value) override { sniff = value; }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    std::string element(const std::string& name, const std::string& value) const;

    bool enabled = false;
    int port = 1;
    float txPower = 2500.0f;
    int sensitivity = 0;
    bool main = true;
    bool sniff = false;

    std::string enabledPiece = "<enabled_antenna_";
    std::string txPowerPiece = "<TX_power_antenna_";
    std::string mainPiece = "<main_antenna_";
    std::string sniffPiece = "<sniff_antenna_";
};

}  // namespace GLOBAL
