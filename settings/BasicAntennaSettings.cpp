/*
 * Reads, writes and checks the settings of one antenna port, whose XML element names end in the
 * port number. The names are built from the current port at each call, so the port has to be set
 * before load or toXML; changing it makes the entry use another port's elements.
 */
#include "settings/BasicAntennaSettings.h"

#include "settings/CapabilityRules.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {
constexpr int MIN_SENSITIVITY = -80;
constexpr int MAX_SENSITIVITY = 80;
}  // namespace

// With port 2, the piece "enabled_antenna_" gives the element name enabled_antenna_2.
std::string BasicAntennaSettings::openTag(const std::string& piece) const {
    return "<" + piece + formatUnsigned(port) + ">";
}

std::string BasicAntennaSettings::closeTag(const std::string& piece) const {
    return "</" + piece + formatUnsigned(port) + ">";
}

int BasicAntennaSettings::load(const tinyxml2::XMLDocument* doc) {
    int enabledValue = 0;
    // The enabled element decides whether the port counts as stored: ARFIDSettings::loadAntennas
    // takes -1 as a port the document lacks.
    if (!readIntOrWarn(openTag(enabledPiece), doc, enabledValue, formatBool(enabled))) {
        return -1;
    }
    setEnabledAntenna(enabledValue != 0);
    int sensitivityValue = 0;
    // A sensitivity or power that cannot be read keeps its current value and does not change the
    // result of 1.
    if (readIntOrWarn(openTag(sensitivityPiece), doc, sensitivityValue, formatSigned(sensitivity))) {
        setSensitivityAntenna(sensitivityValue);
        // The setter drops values out of range without a word, so a comparison shows whether it
        // took this one: 90 leaves the old value and is reported.
        if (sensitivity != sensitivityValue) {
            warnNotTaken(openTag(sensitivityPiece), formatSigned(sensitivityValue), formatSigned(sensitivity));
        }
    }
    float power = 0.0f;
    if (readFloatOrWarn(openTag(txPowerPiece), doc, power, formatFloat(txPower))) {
        setTxPowerAntenna(power);
    }
    return 1;
}

std::string BasicAntennaSettings::toXML() {
    return openTag(enabledPiece) + formatBool(enabled) + closeTag(enabledPiece) + openTag(sensitivityPiece) +
           formatSigned(sensitivity) + closeTag(sensitivityPiece) + openTag(txPowerPiece) + formatFloat(txPower) +
           closeTag(txPowerPiece);
}

std::string BasicAntennaSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IAntennaSettings> BasicAntennaSettings::clone() {
    // The copy keeps the port number, so it reads and writes the same elements as its source.
    return std::make_shared<BasicAntennaSettings>(*this);
}

void BasicAntennaSettings::setSensitivityAntenna(int value) {
    if (value >= MIN_SENSITIVITY && value <= MAX_SENSITIVITY) {
        sensitivity = value;
    }
}

std::shared_ptr<ResponseError> BasicAntennaSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    return checkAntennaEntry(*this, capabilities);
}

}  // namespace GLOBAL
