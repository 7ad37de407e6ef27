#pragma once

#include <cstdint>
#include <memory>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Parameters of the ready-made LiteCab, Cab, Portal, PortalPlus and Arch applications:
// reading times (milliseconds), transmit powers (hundredths of a dBm), sensitivities (dBm),
// the Portal triggers and the PortalPlus timing.
class IUHFSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IUHFSettings> clone() = 0;
    virtual int getLitecabReadingTimeMode() const = 0;
    virtual void setLitecabReadingTimeMode(int value) = 0;
    virtual int getLitecabReadingTime() const = 0;
    virtual void setLitecabReadingTime(int value) = 0;
    virtual int getCabReadingTimeMode() const = 0;
    virtual void setCabReadingTimeMode(int value) = 0;
    virtual int getCabReadingTime() const = 0;
    virtual void setCabReadingTime(int value) = 0;
    virtual float getPortalTxPower() const = 0;
    virtual void setPortalTxPower(float value) = 0;
    virtual int getPortalSensitivity() const = 0;
    virtual void setPortalSensitivity(int value) = 0;
    virtual int getPortalStartCondition() const = 0;
    virtual void setPortalStartCondition(int value) = 0;
    virtual int getPortalStopCondition() const = 0;
    virtual void setPortalStopCondition(int value) = 0;
    virtual int getPortalDuration() const = 0;
    virtual void setPortalDuration(int value) = 0;
    virtual float getPortalplusTxPower() const = 0;
    virtual void setPortalplusTxPower(float value) = 0;
    virtual int getPortalplusSensitivity() const = 0;
    virtual void setPortalplusSensitivity(int value) = 0;
    virtual int getPortalplusNoExitTimeout() const = 0;
    virtual void setPortalplusNoExitTimeout(int value) = 0;
    // Run-time state of the PortalPlus application (milliseconds), written by the reader
    // link's GPI handling while other threads read the section; safe to call from any thread.
    virtual std::int64_t getPortalplusActiveTimeout() const = 0;
    virtual void setPortalplusActiveTimeout(std::int64_t value) = 0;
    virtual int getPortalplusPause() const = 0;
    virtual void setPortalplusPause(int value) = 0;
    virtual int getPortalplusReadingmode() const = 0;
    virtual void setPortalplusReadingmode(int value) = 0;
    virtual float getArchTxPower() const = 0;
    virtual void setArchTxPower(float value) = 0;
};

}  // namespace INTERFACES
