#include "settings/BasicMixedPopulationSettings.h"

#include <algorithm>
#include <cstdint>

#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// A mask covers at most 496 bits: 124 hexadecimal digits or 128 binary digits.
constexpr std::size_t MAX_HEX_MASK = 124;
constexpr std::size_t MAX_BINARY_MASK = 128;
constexpr std::uint32_t MAX_BIT_POINTER = 495;
constexpr int MIN_SENSITIVITY = -80;
constexpr int MAX_SENSITIVITY = 80;

bool isEncoding(int value) { return value == 0 || value == 1; }

bool isSensitivity(int value) { return value >= MIN_SENSITIVITY && value <= MAX_SENSITIVITY; }

bool isBitPointer(int value) { return static_cast<std::uint32_t>(value) <= MAX_BIT_POINTER; }

bool maskFits(const std::string& mask, int encoding) {
    return mask.size() <= (encoding == 0 ? MAX_HEX_MASK : MAX_BINARY_MASK);
}

int countSet(const std::vector<bool>& flags) { return static_cast<int>(std::count(flags.begin(), flags.end(), true)); }

std::string flagDigits(const std::vector<bool>& flags) {
    std::string out;
    for (bool flag : flags) {
        out += flag ? '1' : '0';
    }
    return out;
}

std::vector<bool> parseFlagDigits(const std::string& text) {
    std::vector<bool> flags;
    for (char c : text) {
        flags.push_back(c == '1');
    }
    return flags;
}

// The four rules one tag mode has to pass, in order.
std::shared_ptr<ResponseError> checkTagMode(const ContextCapabilities& capabilities, int encoding,
                                            const std::string& mask, int bitPointer, int sensitivity, float power) {
    if (!maskFits(mask, encoding)) {
        return settingsError("Multi mode mask length error");
    }
    if (!isBitPointer(bitPointer)) {
        return settingsError("Multi mode mask bit pointer error");
    }
    if (!isReceiveSensitivitySupported(capabilities, sensitivity)) {
        return settingsError("Multi mode sensitivity error");
    }
    if (!isTransmitPowerSupported(capabilities, power)) {
        return settingsError("Multi mode tx power error");
    }
    return nullptr;
}

}  // namespace

void BasicMixedPopulationSettings::setMode1Encoding(int value) {
    if (isEncoding(value)) {
        mode1Encoding = value;
    }
}

void BasicMixedPopulationSettings::setMode1Mask(const std::string& value) {
    if (maskFits(value, mode1Encoding)) {
        mode1Mask = value;
    }
}

void BasicMixedPopulationSettings::setMode1MaskBitPointer(int value) {
    if (isBitPointer(value)) {
        mode1MaskBitPointer = value;
    }
}

void BasicMixedPopulationSettings::setMode1Sensitivity(int value) {
    if (isSensitivity(value)) {
        mode1Sensitivity = value;
    }
}

void BasicMixedPopulationSettings::setMode2Encoding(int value) {
    if (isEncoding(value)) {
        mode2Encoding = value;
    }
}

void BasicMixedPopulationSettings::setMode2Sensitivity(int value) {
    if (isSensitivity(value)) {
        mode2Sensitivity = value;
    }
}

int BasicMixedPopulationSettings::countMode1Antennas() const { return countSet(mode1Antenna); }

int BasicMixedPopulationSettings::countMode2Antennas() const { return countSet(mode2Antenna); }

int BasicMixedPopulationSettings::countNoMatchAntennas() const { return countSet(noMatchAntenna); }

int BasicMixedPopulationSettings::load(const tinyxml2::XMLDocument* doc) {
    bool flag = false;
    int number = 0;
    float power = 0.0f;
    std::string text;
    if (readBool(enableMultiModeTag, doc, flag)) {
        setEnableMultiMode(flag);
    }
    if (readInt(mode1EncodingTag, doc, number)) {
        setMode1Encoding(number);
    }
    if (readText(mode1MaskTag, doc, text)) {
        setMode1Mask(text);
    }
    if (readInt(mode1MaskBitPointerTag, doc, number)) {
        setMode1MaskBitPointer(number);
    }
    if (readFloat(mode1TxPowerTag, doc, power)) {
        setMode1TxPower(power);
    }
    if (readInt(mode1SensitivityTag, doc, number)) {
        setMode1Sensitivity(number);
    }
    if (readText(mode1AntennaTag, doc, text)) {
        setMode1Antenna(parseFlagDigits(text));
    }
    if (readInt(mode2EncodingTag, doc, number)) {
        setMode2Encoding(number);
    }
    if (readText(mode2MaskTag, doc, text)) {
        setMode2Mask(text);
    }
    if (readInt(mode2MaskBitPointerTag, doc, number)) {
        setMode2MaskBitPointer(number);
    }
    if (readFloat(mode2TxPowerTag, doc, power)) {
        setMode2TxPower(power);
    }
    if (readInt(mode2SensitivityTag, doc, number)) {
        setMode2Sensitivity(number);
    }
    if (readText(mode2AntennaTag, doc, text)) {
        setMode2Antenna(parseFlagDigits(text));
    }
    if (readBool(noMatchEnabledTag, doc, flag)) {
        setNoMatchEnabled(flag);
    }
    if (readInt(noMatchSensitivityTag, doc, number)) {
        setNoMatchSensitivity(number);
    }
    if (readFloat(noMatchTxPowerTag, doc, power)) {
        setNoMatchTxPower(power);
    }
    if (readText(noMatchAntennaTag, doc, text)) {
        setNoMatchAntenna(parseFlagDigits(text));
    }
    return 0;
}

std::string BasicMixedPopulationSettings::toXML() {
    return enableMultiModeTag.wrap(formatBool(enableMultiMode)) + mode1EncodingTag.wrap(formatUnsigned(mode1Encoding)) +
           mode1MaskTag.wrap(escapeXml(mode1Mask)) + mode1MaskBitPointerTag.wrap(formatUnsigned(mode1MaskBitPointer)) +
           mode1TxPowerTag.wrap(formatFloat(mode1TxPower)) + mode1SensitivityTag.wrap(formatSigned(mode1Sensitivity)) +
           mode1AntennaTag.wrap(flagDigits(mode1Antenna)) + mode2EncodingTag.wrap(formatUnsigned(mode2Encoding)) +
           mode2MaskTag.wrap(escapeXml(mode2Mask)) + mode2MaskBitPointerTag.wrap(formatUnsigned(mode2MaskBitPointer)) +
           mode2TxPowerTag.wrap(formatFloat(mode2TxPower)) + mode2SensitivityTag.wrap(formatSigned(mode2Sensitivity)) +
           mode2AntennaTag.wrap(flagDigits(mode2Antenna)) + noMatchEnabledTag.wrap(formatBool(noMatchEnabled)) +
           noMatchTxPowerTag.wrap(formatFloat(noMatchTxPower)) +
           noMatchSensitivityTag.wrap(formatSigned(noMatchSensitivity)) +
           noMatchAntennaTag.wrap(flagDigits(noMatchAntenna));
}

std::string BasicMixedPopulationSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> BasicMixedPopulationSettings::clone() {
    return std::make_shared<BasicMixedPopulationSettings>(*this);
}

std::shared_ptr<ResponseError> BasicMixedPopulationSettings::check(
    const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities || !capabilities->isBasic() || !enableMultiMode) {
        return nullptr;
    }
    if (auto error = checkTagMode(*capabilities, mode1Encoding, mode1Mask, mode1MaskBitPointer, mode1Sensitivity,
                                  mode1TxPower)) {
        return error;
    }
    if (auto error = checkTagMode(*capabilities, mode2Encoding, mode2Mask, mode2MaskBitPointer, mode2Sensitivity,
                                  mode2TxPower)) {
        return error;
    }
    if (noMatchEnabled) {
        if (!isReceiveSensitivitySupported(*capabilities, noMatchSensitivity)) {
            return settingsError("Multi mode sensitivity error");
        }
        if (!isTransmitPowerSupported(*capabilities, noMatchTxPower)) {
            return settingsError("Multi mode tx power error");
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
