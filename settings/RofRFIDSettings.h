/*
 * Holds the parameters of a ROF conveyor in plain scalar members and exposes them through the
 * IROFRFIDSettings interface. The accessors defined inline touch a single member and test nothing,
 * so code that needs usable values has to judge them itself. Loading and writing are declared
 * beside a private field table, whose type ties an XML element to a member and its setter. Nothing
 * here locks, so an object shared between threads needs protection from outside.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IROFRFIDSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// ROF conveyor parameters. Every setter stores any value: unusable combinations only show
// in the zone analysis' results, and the section's check always passes.
class RofRFIDSettings : public INTERFACES::IROFRFIDSettings {
public:
    RofRFIDSettings() = default;
    // Memberwise copying is enough because the fields are plain ints and floats: a copy shares
    // nothing with its source. A later field that is a pointer would break that.
    RofRFIDSettings(const RofRFIDSettings&) = default;
    RofRFIDSettings& operator=(const RofRFIDSettings&) = default;
    ~RofRFIDSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IROFRFIDSettings> clone() override;
    int getConveyorMode() const override { return conveyorMode; }
    // Negative values are kept too, but -1 is special in table-driven loading: loadSettingsFields
    // takes a stored -1 as absent, so a -1 written through such a table does not come back and the
    // field keeps what it had before.
    void setConveyorMode(int value) override { conveyorMode = value; }
    float getConveyorSpeed() const override { return conveyorSpeed; }
    // The table's float form writes six significant digits, so a speed of 0.1234567 would be
    // stored as 0.123457 and reloaded as that rounded value.
    void setConveyorSpeed(float value) override { conveyorSpeed = value; }
    float getGarmentWidth() const override { return garmentWidth; }
    void setGarmentWidth(float value) override { garmentWidth = value; }
    int getGarmentWindow() const override { return garmentWindow; }
    void setGarmentWindow(int value) override { garmentWindow = value; }
    int getSafeZone() const override { return safeZone; }
    void setSafeZone(int value) override { safeZone = value; }
    int getMixpopulationType() const override { return mixpopulationType; }
    void setMixpopulationType(int value) override { mixpopulationType = value; }
    int getSignalDynamic() const override { return signalDynamic; }
    // Has neither a setter nor a member of its own in this class, so its answer is not a
    // separately stored value.
    int getSignalDynamicLevel() const override;
    void setSignalDynamic(int value) override { signalDynamic = value; }
    int getRssiThreshold() const override { return rssiThreshold; }
    void setRssiThreshold(int value) override { rssiThreshold = value; }
    int getOutputCondition() const override { return outputCondition; }
    void setOutputCondition(int value) override { outputCondition = value; }
    float getMainAntennaDistance() const override { return mainAntennaDistance; }
    void setMainAntennaDistance(float value) override { mainAntennaDistance = value; }
    float getSniffAntennaDistance() const override { return sniffAntennaDistance; }
    void setSniffAntennaDistance(float value) override { sniffAntennaDistance = value; }
    float getStartDistance() const override { return startDistance; }
    void setStartDistance(float value) override { startDistance = value; }
    int getMainAntennaInterval() const override { return mainAntennaInterval; }
    void setMainAntennaInterval(int value) override { mainAntennaInterval = value; }
    int getSniffAntennaInterval() const override { return sniffAntennaInterval; }
    void setSniffAntennaInterval(int value) override { sniffAntennaInterval = value; }
    int getStartInterval() const override { return startInterval; }
    void setStartInterval(int value) override { startInterval = value; }
    float getConZoneOutBefore() const override { return conZoneOutBefore; }
    void setConZoneOutBefore(float value) override { conZoneOutBefore = value; }
    float getConZoneOutAfter() const override { return conZoneOutAfter; }
    void setConZoneOutAfter(float value) override { conZoneOutAfter = value; }
    int getTimeZoneOutBefore() const override { return timeZoneOutBefore; }
    void setTimeZoneOutBefore(int value) override { timeZoneOutBefore = value; }
    int getTimeZoneOutAfter() const override { return timeZoneOutAfter; }
    void setTimeZoneOutAfter(int value) override { timeZoneOutAfter = value; }
    int getFiltRssiPos() const override { return filtRssiPos; }
    void setFiltRssiPos(int value) override { filtRssiPos = value; }
    int getFiltRssiStray() const override { return filtRssiStray; }
    void setFiltRssiStray(int value) override { filtRssiStray = value; }
    int getFiltPoorLevel() const override { return filtPoorLevel; }
    void setFiltPoorLevel(int value) override { filtPoorLevel = value; }
    int getFiltRssiDelta() const override { return filtRssiDelta; }
    void setFiltRssiDelta(int value) override { filtRssiDelta = value; }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // Static because the table describes the class and not one object; as a member function it may
    // form pointers to the private fields. A new persisted field needs a row as well as a member,
    // or table-driven loading and writing pass it over.
    static const SettingsFields<RofRFIDSettings>& fields();

    // These initial values are also the fallback: a table-driven load leaves a member alone when
    // its element is missing, empty or unreadable, so conveyorMode of a new object then stays 1.
    int conveyorMode = 1;
    float conveyorSpeed = 1.0f;
    // As a float this is not exactly 0.6, yet the six-digit form writes it as 0.6, which parses
    // back to the same float.
    float garmentWidth = 0.6f;
    int garmentWindow = 1000;
    int safeZone = 100;
    int mixpopulationType = 0;
    int signalDynamic = 0;
    int rssiThreshold = 0;
    int outputCondition = 2;
    float mainAntennaDistance = 1.0f;
    float sniffAntennaDistance = 1.0f;
    float startDistance = 1.0f;
    int mainAntennaInterval = 1000;
    int sniffAntennaInterval = 1000;
    int startInterval = 1000;
    float conZoneOutBefore = 0.0f;
    float conZoneOutAfter = 0.0f;
    int timeZoneOutBefore = 0;
    int timeZoneOutAfter = 0;
    int filtRssiPos = 6;
    int filtRssiStray = 10;
    int filtPoorLevel = 1;
    int filtRssiDelta = 0;
};

}  // namespace GLOBAL
