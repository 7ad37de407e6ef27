/*
 * Keeps the values of two tag modes and a no-match group, moves them to and from XML and checks
 * them against a reader. The table in fields() ties each element name to a member and its setter,
 * and both load and toXML run on that table. Setters with a rule silently keep the old value when
 * the new one breaks it, whereas check returns the first error it finds, or null. The mask-length
 * and bit-pointer helpers serve setters and check alike, so both apply the same limits.
 */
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
// The last position when 496 bits are counted from 0.
constexpr std::uint32_t MAX_BIT_POINTER = 495;
constexpr int MIN_SENSITIVITY = -80;
constexpr int MAX_SENSITIVITY = 80;

bool isEncoding(int value) { return value == 0 || value == 1; }

// A fixed window with both ends included, whatever the reader: 80 is stored, 81 is not. Whether
// the reader supports the value is asked only in check.
bool isSensitivity(int value) { return value >= MIN_SENSITIVITY && value <= MAX_SENSITIVITY; }

// The cast turns a negative number into a huge one, so a single comparison guards both ends: -1
// becomes 4294967295 and is refused, 0 and 495 pass, 496 does not.
bool isBitPointer(int value) { return static_cast<std::uint32_t>(value) <= MAX_BIT_POINTER; }

// Only the length counts: the characters are not examined, and an empty mask fits. Encoding 0
// takes the hexadecimal limit and any other number the binary one, so 126 characters fit under
// encoding 1 but not under 0.
bool maskFits(const std::string& mask, int encoding) {
    return mask.size() <= (encoding == 0 ? MAX_HEX_MASK : MAX_BINARY_MASK);
}

int countSet(const std::vector<bool>& flags) { return static_cast<int>(std::count(flags.begin(), flags.end(), true)); }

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

// A mask already stored is not judged again here. One of 126 characters accepted under encoding 1
// stays when the encoding becomes 0, and checkTagMode then finds it too long.
void BasicMixedPopulationSettings::setMode1Encoding(int value) {
    if (isEncoding(value)) {
        mode1Encoding = value;
    }
}

// Judged by the encoding held at this moment, so the encoding has to be set first. A mask that is
// too long is not cut; the previous one stays whole.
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

const SettingsFields<BasicMixedPopulationSettings>& BasicMixedPopulationSettings::fields() {
    using F = SettingsField<BasicMixedPopulationSettings>;
    using S = BasicMixedPopulationSettings;
    // Built on the first call and shared by all objects from then on. That works because the
    // entries are given pointers to members, not the values of one object.
    static const SettingsFields<S> list = {
        F::flag("enable_multi_mode", &S::enableMultiMode, &S::setEnableMultiMode),
        // Each mode's encoding comes before its mask, whose setter judges the mask by it.
        F::unsignedInt("mode_1_encoding", &S::mode1Encoding, &S::setMode1Encoding),
        F::text("mode_1_mask", &S::mode1Mask, &S::setMode1Mask),
        F::unsignedInt("mode_1_mask_bit_pointer", &S::mode1MaskBitPointer, &S::setMode1MaskBitPointer),
        F::real("mode_1_TX_power", &S::mode1TxPower, &S::setMode1TxPower),
        F::signedInt("mode_1_sensitivity", &S::mode1Sensitivity, &S::setMode1Sensitivity),
        F::flags("mode_1_antenna", &S::mode1Antenna, &S::setMode1Antenna),
        F::unsignedInt("mode_2_encoding", &S::mode2Encoding, &S::setMode2Encoding),
        F::text("mode_2_mask", &S::mode2Mask, &S::setMode2Mask),
        F::unsignedInt("mode_2_mask_bit_pointer", &S::mode2MaskBitPointer, &S::setMode2MaskBitPointer),
        F::real("mode_2_TX_power", &S::mode2TxPower, &S::setMode2TxPower),
        F::signedInt("mode_2_sensitivity", &S::mode2Sensitivity, &S::setMode2Sensitivity),
        F::flags("mode_2_antenna", &S::mode2Antenna, &S::setMode2Antenna),
        F::flag("no_match_enabled", &S::noMatchEnabled, &S::setNoMatchEnabled),
        F::real("no_match_TX_power", &S::noMatchTxPower, &S::setNoMatchTxPower),
        F::signedInt("no_match_sensitivity", &S::noMatchSensitivity, &S::setNoMatchSensitivity),
        F::flags("no_match_antenna", &S::noMatchAntenna, &S::setNoMatchAntenna),
    };
    return list;
}

// The result is 0 whatever the document held, so it tells the caller nothing about missing or
// refused elements.
int BasicMixedPopulationSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string BasicMixedPopulationSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::string BasicMixedPopulationSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

// Every member is a plain value, a string or a vector, so the copy shares nothing with this object
// and either can change alone.
std::shared_ptr<INTERFACES::IMixedPopulationSettings> BasicMixedPopulationSettings::clone() {
    return std::make_shared<BasicMixedPopulationSettings>(*this);
}

std::shared_ptr<ResponseError> BasicMixedPopulationSettings::check(
    const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Null means no error, and it is also the answer when the check does not apply, so a caller
    // cannot tell a pass from a skipped check.
    if (!capabilities || !capabilities->isBasic() || !enableMultiMode) {
        return nullptr;
    }
    // Mode 1 goes first and its error hides one in mode 2. Both modes use the same texts, so the
    // message does not say which of them failed.
    if (auto error = checkTagMode(*capabilities, mode1Encoding, mode1Mask, mode1MaskBitPointer, mode1Sensitivity,
                                  mode1TxPower)) {
        return error;
    }
    if (auto error = checkTagMode(*capabilities, mode2Encoding, mode2Mask, mode2MaskBitPointer, mode2Sensitivity,
                                  mode2TxPower)) {
        return error;
    }
    // This group has no mask, which leaves only the two rules that depend on the reader. While it
    // is disabled its values are not looked at.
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
