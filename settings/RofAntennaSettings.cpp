#include "settings/RofAntennaSettings.h"

#include "settings/CapabilityRules.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {
constexpr int MIN_SENSITIVITY = -80;
constexpr int MAX_SENSITIVITY = 80;
}  // namespace

int RofAntennaSettings::load(const tinyxml2::XMLDocument* doc) {
    const int enabledValue = getInt(enabledPiece, doc);
    if (enabledValue == -1) {
        return -1;
    }
    enabled = enabledValue != 0;
    const float power = getFloat(txPowerPiece, doc);
    if (power != -1.0f) {
        txPower = power;
    }
    const int mainValue = getInt(mainPiece, doc);
    if (mainValue != -1) {
        main = mainValue != 0;
    }
    const int sniffValue = getInt(sniffPiece, doc);
    if (sniffValue != -1) {
        sniff = sniffValue != 0;
    }
    return 1;
}

std::string RofAntennaSettings::element(const std::string& piece, const std::string& value) const {
    // piece is "<name_"; the element is <name_N>value</name_N>.
    const std::string name = piece.substr(1) + formatUnsigned(port);
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string RofAntennaSettings::toXML() {
    return element(enabledPiece, formatBool(enabled)) + element(txPowerPiece, formatFloat(txPower)) +
           element(mainPiece, formatBool(main)) + element(sniffPiece, formatBool(sniff));
}

std::string RofAntennaSettings::getText(const std::string& piece, const tinyxml2::XMLDocument* doc) {
    const std::string name = (piece.empty() ? std::string() : piece.substr(1)) + formatUnsigned(port);
    return findSettingsText(RFID_SETTINGS_NAME, name, doc);
}

std::shared_ptr<INTERFACES::IAntennaSettings> RofAntennaSettings::clone() {
    return std::make_shared<RofAntennaSettings>(*this);
}

void RofAntennaSettings::setSensitivityAntenna(int value) {
    if (value >= MIN_SENSITIVITY && value <= MAX_SENSITIVITY) {
        sensitivity = value;
    }
}

std::shared_ptr<ResponseError> RofAntennaSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    return checkAntennaEntry(*this, capabilities);
}

}  // namespace GLOBAL
