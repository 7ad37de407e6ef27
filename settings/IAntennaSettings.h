#pragma once

#include <memory>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// One antenna-port entry of the RFID section: whether the port is used, its number, its
// transmit power (hundredths of a dBm) and receive sensitivity (dBm), and for the ROF
// zone set-up whether it serves as main or sniff antenna. The entry's elements carry its
// current port number in their names.
class IAntennaSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IAntennaSettings> clone() = 0;
    virtual bool getEnabledAntenna() const = 0;
    virtual void setEnabledAntenna(bool enabled) = 0;
    virtual int getAntennaPort() const = 0;
    virtual void setAntennaPort(int port) = 0;
    virtual float getTxPowerAntenna() const = 0;
    virtual void setTxPowerAntenna(float power) = 0;
    virtual int getSensitivityAntenna() const = 0;
    virtual void setSensitivityAntenna(int sensitivity) = 0;
    virtual bool getMainAntenna() const = 0;
    virtual void setMainAntenna(bool main) = 0;
    virtual bool getSniffAntenna() const = 0;
    virtual void setSniffAntenna(bool sniff) = 0;
};

}  // namespace INTERFACES
