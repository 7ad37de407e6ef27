/*
 * Exposes the conveyor and zone-analysis parameters as single numbers, with no storage or
 * calculation here. Units differ between neighbouring methods and are not visible in the types, so
 * callers must convert before mixing distances with times. IRFIDSettings embeds the section and
 * may hold an empty pointer instead. One getter answers a derived value and has no setter of its
 * own.
 */
#pragma once

#include <memory>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Parameters of the ROF conveyor set-up: geometry and timing (distances in metres, times
// in milliseconds, speed in metres per second), the signal-strength parameters of the zone
// analysis, the result rule and the inventory set-up of the ROF reading.
class IROFRFIDSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IROFRFIDSettings> clone() = 0;
    virtual int getConveyorMode() const = 0;
    virtual void setConveyorMode(int value) = 0;
    // Dividing a distance by this speed gives seconds, and times 1000 gives milliseconds: 0.25 m
    // at 0.5 m/s takes 500 ms. A speed of zero has no such result, so a conversion must exclude it
    // first.
    virtual float getConveyorSpeed() const = 0;
    virtual void setConveyorSpeed(float value) = 0;
    virtual float getGarmentWidth() const = 0;
    virtual void setGarmentWidth(float value) = 0;
    virtual int getGarmentWindow() const = 0;
    virtual void setGarmentWindow(int value) = 0;
    virtual int getSafeZone() const = 0;
    virtual void setSafeZone(int value) = 0;
    virtual int getMixpopulationType() const = 0;
    virtual void setMixpopulationType(int value) = 0;
    virtual int getSignalDynamic() const = 0;
    // The factor the analysis uses for the stored signal-dynamic code.
    virtual int getSignalDynamicLevel() const = 0;
    // Expects the stored code, not the factor from getSignalDynamicLevel(); passing that factor
    // back would hand it over as a code.
    virtual void setSignalDynamic(int value) = 0;
    virtual int getRssiThreshold() const = 0;
    virtual void setRssiThreshold(int value) = 0;
    virtual int getOutputCondition() const = 0;
    virtual void setOutputCondition(int value) = 0;
    virtual float getMainAntennaDistance() const = 0;
    virtual void setMainAntennaDistance(float value) = 0;
    virtual float getSniffAntennaDistance() const = 0;
    virtual void setSniffAntennaDistance(float value) = 0;
    virtual float getStartDistance() const = 0;
    virtual void setStartDistance(float value) = 0;
    virtual int getMainAntennaInterval() const = 0;
    virtual void setMainAntennaInterval(int value) = 0;
    virtual int getSniffAntennaInterval() const = 0;
    virtual void setSniffAntennaInterval(int value) = 0;
    virtual int getStartInterval() const = 0;
    virtual void setStartInterval(int value) = 0;
    virtual float getConZoneOutBefore() const = 0;
    // This pair takes float while the TimeZone pair below takes int, so a value passed from one to
    // the other loses its fraction: 0.75 becomes 0.
    virtual void setConZoneOutBefore(float value) = 0;
    virtual float getConZoneOutAfter() const = 0;
    virtual void setConZoneOutAfter(float value) = 0;
    virtual int getTimeZoneOutBefore() const = 0;
    virtual void setTimeZoneOutBefore(int value) = 0;
    virtual int getTimeZoneOutAfter() const = 0;
    virtual void setTimeZoneOutAfter(int value) = 0;
    virtual int getFiltRssiPos() const = 0;
    // The four Filt setters take int, so a fractional argument is cut toward zero at the call:
    // -70.5 arrives as -70.
    virtual void setFiltRssiPos(int value) = 0;
    virtual int getFiltRssiStray() const = 0;
    virtual void setFiltRssiStray(int value) = 0;
    virtual int getFiltPoorLevel() const = 0;
    virtual void setFiltPoorLevel(int value) = 0;
    virtual int getFiltRssiDelta() const = 0;
    virtual void setFiltRssiDelta(int value) = 0;
};

}  // namespace INTERFACES
