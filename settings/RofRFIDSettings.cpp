#include "settings/RofRFIDSettings.h"

namespace GLOBAL {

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

const std::vector<SettingsField<RofRFIDSettings>>& RofRFIDSettings::fields() {
    using F = SettingsField<RofRFIDSettings>;
    using S = RofRFIDSettings;
    static const std::vector<F> list = {
        F::signedInt("conveyor_mode", &S::getConveyorMode, &S::setConveyorMode),
        F::real("conveyor_speed", &S::getConveyorSpeed, &S::setConveyorSpeed),
        F::real("garment_width", &S::getGarmentWidth, &S::setGarmentWidth),
        F::signedInt("garment_window", &S::getGarmentWindow, &S::setGarmentWindow),
        F::signedInt("safe_zone", &S::getSafeZone, &S::setSafeZone),
        F::signedInt("mixpopulation_type", &S::getMixpopulationType, &S::setMixpopulationType),
        F::signedInt("signal_dynamic", &S::getSignalDynamic, &S::setSignalDynamic),
        F::signedInt("rssi_threshold", &S::getRssiThreshold, &S::setRssiThreshold),
        F::signedInt("output_condition", &S::getOutputCondition, &S::setOutputCondition),
        F::real("main_antenna_distance", &S::getMainAntennaDistance, &S::setMainAntennaDistance),
        F::real("sniff_antenna_distance", &S::getSniffAntennaDistance, &S::setSniffAntennaDistance),
        F::real("start_distance", &S::getStartDistance, &S::setStartDistance),
        F::signedInt("main_antenna_interval", &S::getMainAntennaInterval, &S::setMainAntennaInterval),
        F::signedInt("sniff_antenna_interval", &S::getSniffAntennaInterval, &S::setSniffAntennaInterval),
        F::signedInt("start_interval", &S::getStartInterval, &S::setStartInterval),
        F::real("con_zone_out_before", &S::getConZoneOutBefore, &S::setConZoneOutBefore),
        F::real("con_zone_out_after", &S::getConZoneOutAfter, &S::setConZoneOutAfter),
        F::signedInt("time_zone_out_before", &S::getTimeZoneOutBefore, &S::setTimeZoneOutBefore),
        F::signedInt("time_zone_out_after", &S::getTimeZoneOutAfter, &S::setTimeZoneOutAfter),
        F::signedInt("filt_rssi_pos", &S::getFiltRssiPos, &S::setFiltRssiPos),
        F::signedInt("filt_rssi_stray", &S::getFiltRssiStray, &S::setFiltRssiStray),
        F::signedInt("filt_poor_level", &S::getFiltPoorLevel, &S::setFiltPoorLevel),
        F::signedInt("filt_rssi_delta", &S::getFiltRssiDelta, &S::setFiltRssiDelta),
    };
    return list;
}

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

std::shared_ptr<ResponseError> RofRFIDSettings::check(const std::shared_ptr<ContextCapabilities>&) { return nullptr; }

}  // namespace GLOBAL
