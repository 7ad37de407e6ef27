/*
 * Holds the conveyor parameters of the ROF set-up and moves them between members and XML through
 * one field table. Loading and writing share that table, so an element added there is covered in
 * both directions. The lookups use the common RFID section name, the same one the ROF antenna
 * entries use, so element names must not clash with theirs. Apart from the population type, check
 * accepts the values as they are.
 */
#include "settings/RofRFIDSettings.h"

#include <string>

#include "settings/CapabilityRules.h"

namespace GLOBAL {

// Translates the stored choice into a level: 1 gives 10 and 2 gives 15. Any other number, such as
// 0 or 3, falls back to 1 instead of failing.
int RofRFIDSettings::getSignalDynamicLevel() const {
    switch (signalDynamic) {
        case 1:
            return 10;
        case 2:
            return 15;
        default:
            return 1;
    }
}

const SettingsFields<RofRFIDSettings>& RofRFIDSettings::fields() {
    using F = SettingsField<RofRFIDSettings>;
    using S = RofRFIDSettings;
    // Each row ties an element name to its member and setter. The names are the stored format:
    // renaming one makes values saved under the old name read as absent. The kind must suit the
    // member, real for float values and signedInt for int values.
    static const SettingsFields<S> list = {
        F::signedInt("conveyor_mode", &S::conveyorMode, &S::setConveyorMode),
        F::real("conveyor_speed", &S::conveyorSpeed, &S::setConveyorSpeed),
        F::real("garment_width", &S::garmentWidth, &S::setGarmentWidth),
        F::signedInt("garment_window", &S::garmentWindow, &S::setGarmentWindow),
        F::signedInt("safe_zone", &S::safeZone, &S::setSafeZone),
        F::signedInt("mixpopulation_type", &S::mixpopulationType, &S::setMixpopulationType),
        F::signedInt("signal_dynamic", &S::signalDynamic, &S::setSignalDynamic),
        F::signedInt("rssi_threshold", &S::rssiThreshold, &S::setRssiThreshold),
        F::signedInt("output_condition", &S::outputCondition, &S::setOutputCondition),
        F::real("main_antenna_distance", &S::mainAntennaDistance, &S::setMainAntennaDistance),
        F::real("sniff_antenna_distance", &S::sniffAntennaDistance, &S::setSniffAntennaDistance),
        F::real("start_distance", &S::startDistance, &S::setStartDistance),
        F::signedInt("main_antenna_interval", &S::mainAntennaInterval, &S::setMainAntennaInterval),
        F::signedInt("sniff_antenna_interval", &S::sniffAntennaInterval, &S::setSniffAntennaInterval),
        F::signedInt("start_interval", &S::startInterval, &S::setStartInterval),
        F::real("con_zone_out_before", &S::conZoneOutBefore, &S::setConZoneOutBefore),
        F::real("con_zone_out_after", &S::conZoneOutAfter, &S::setConZoneOutAfter),
        F::signedInt("time_zone_out_before", &S::timeZoneOutBefore, &S::setTimeZoneOutBefore),
        F::signedInt("time_zone_out_after", &S::timeZoneOutAfter, &S::setTimeZoneOutAfter),
        F::signedInt("filt_rssi_pos", &S::filtRssiPos, &S::setFiltRssiPos),
        F::signedInt("filt_rssi_stray", &S::filtRssiStray, &S::setFiltRssiStray),
        F::signedInt("filt_poor_level", &S::filtPoorLevel, &S::setFiltPoorLevel),
        F::signedInt("filt_rssi_delta", &S::filtRssiDelta, &S::setFiltRssiDelta),
    };
    return list;
}

// Returns 0 whatever was found, so the result does not tell a caller whether elements were
// missing; fields without a usable element keep their values.
int RofRFIDSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string RofRFIDSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::string RofRFIDSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IROFRFIDSettings> RofRFIDSettings::clone() {
    return std::make_shared<RofRFIDSettings>(*this);
}

// Ignores the capabilities, so unlike the cloud part's check it also works when they are null.
std::shared_ptr<ResponseError> RofRFIDSettings::check(const std::shared_ptr<ContextCapabilities>&) {
    // The ROSpec knows the four population types only; another one would read at no power.
    if (mixpopulationType < 0 || mixpopulationType > 3) {
        return settingsError("ROF mixpopulation_type error: " + std::to_string(mixpopulationType) +
                             " is not a population type (0 to 3)");
    }
    return nullptr;
}

}  // namespace GLOBAL
