/*
 * Loads, writes and checks one antenna port's entry, whose element names are made of a fixed piece
 * plus the port number. The port is therefore not read from the document: it must be set before
 * load, getText or toXML, or another port's elements are used. The enabled flag decides whether
 * the entry exists; the other fields are optional.
 */
#include "settings/RofAntennaSettings.h"

#include "settings/CapabilityRules.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {
constexpr int MIN_SENSITIVITY = -80;
constexpr int MAX_SENSITIVITY = 80;
}  // namespace

int RofAntennaSettings::load(const tinyxml2::XMLDocument* doc) {
    // Name for the warnings, built as getText builds it: "<main_antenna_" with port 2 becomes
    // "main_antenna_2".
    const auto name = [this](const std::string& piece) { return piece.substr(1) + formatUnsigned(port); };
    int enabledValue = 0;
    // Without a usable enabled flag the entry counts as absent: -1 is returned and the remaining
    // elements are not even looked at.
    if (!readIntOrWarn(enabledPiece, doc, enabledValue, formatBool(enabled), name(enabledPiece))) {
        return -1;
    }
    enabled = enabledValue != 0;
    float power = 0.0f;
    if (readFloatOrWarn(txPowerPiece, doc, power, formatFloat(txPower), name(txPowerPiece))) {
        txPower = power;
    }
    int mainValue = 0;
    if (readIntOrWarn(mainPiece, doc, mainValue, formatBool(main), name(mainPiece))) {
        main = mainValue != 0;
    }
    int sniffValue = 0;
    if (readIntOrWarn(sniffPiece, doc, sniffValue, formatBool(sniff), name(sniffPiece))) {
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
    // substr(1) throws on an empty string, hence the test; an empty piece leaves just the port
    // number as the name.
    const std::string name = (piece.empty() ? std::string() : piece.substr(1)) + formatUnsigned(port);
    return findSettingsText(RFID_SETTINGS_NAME, name, doc);
}

std::shared_ptr<INTERFACES::IAntennaSettings> RofAntennaSettings::clone() {
    return std::make_shared<RofAntennaSettings>(*this);
}

// Accepts -80 to 80, both ends included; any other value is dropped silently and the previous one
// stays.
void RofAntennaSettings::setSensitivityAntenna(int value) {
    if (value >= MIN_SENSITIVITY && value <= MAX_SENSITIVITY) {
        sensitivity = value;
    }
}

std::shared_ptr<ResponseError> RofAntennaSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    return checkAntennaEntry(*this, capabilities);
}

}  // namespace GLOBAL
