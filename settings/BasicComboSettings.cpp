/*
 * Loads, saves and checks the combo settings through one table that ties each XML element name to
 * a member and its setter. Since load, toXML and check all walk this table, a new setting needs an
 * entry there to be stored at all. The check then adds prefix limits that depend on the reader's
 * capabilities and the prefix format.
 */
#include "settings/BasicComboSettings.h"

#include "settings/ContextCapabilities.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::IComboSettings> BasicComboSettings::clone() {
    return std::make_shared<BasicComboSettings>(*this);
}

std::string BasicComboSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

// A value out of range is ignored and the old one stays: 10000 leaves the default of 50 in place.
void BasicComboSettings::setComboCodesTimeout(int value) {
    if (value >= 0 && value <= 9999) {
        comboCodesTimeout = value;
    }
}

void BasicComboSettings::setComboLengthFilter(int value) {
    if (value >= 0 && value <= 164) {
        comboLengthFilter = value;
    }
}

// The table is built once, on the first call, and shared by all instances. It holds pointers to
// members rather than values, so the object to work on is passed along with it.
const SettingsFields<BasicComboSettings>& BasicComboSettings::fields() {
    using F = SettingsField<BasicComboSettings>;
    using S = BasicComboSettings;
    static const SettingsFields<S> list = {
        F::unsignedInt("combo_mode", &S::comboMode, &S::setComboMode),
        F::flag("combo_gothrough", &S::comboGothrough, &S::setComboGothrough),
        F::unsignedInt("collision_policy", &S::collisionPolicy, &S::setCollisionPolicy),
        F::unsignedInt("combo_codes_timeout", &S::comboCodesTimeout, &S::setComboCodesTimeout),
        F::unsignedInt("combo_length_filter", &S::comboLengthFilter, &S::setComboLengthFilter),
        F::flag("combo_stop_uhf", &S::comboStopUhf, &S::setComboStopUhf),
        // The per-format limits stay in check(); this bounds what any mode may store.
        F::text("combo_prefix", &S::comboPrefix, &S::setComboPrefix)
            .maxLength(255, "Combo Prefix length error")
            .noControlCharacters("Combo Prefix format error"),
        F::unsignedInt("combo_prefix_format", &S::comboPrefixFormat, &S::setComboPrefixFormat),
        F::flag("combo_discard_outside_window", &S::comboDiscardOutsideWindow, &S::setComboDiscardOutsideWindow),
    };
    return list;
}

int BasicComboSettings::load(const tinyxml2::XMLDocument* doc) {
    // The result below is 0 whatever the document holds, so a caller cannot tell from it whether
    // the elements were there.
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string BasicComboSettings::toXML() {
    return sectionTag.open + settingsFieldsToXML(*this, fields()) + sectionTag.close;
}

std::shared_ptr<ResponseError> BasicComboSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // The limits in the field table come first and apply to any reader, even when the capabilities
    // are missing.
    if (auto error = checkSettingsFields(*this, fields())) {
        return error;
    }
    if (!capabilities || !capabilities->isBasic()) {
        return nullptr;
    }
    // Counted in bytes: the prefix goes before the combo code as the bytes it is.
    if (comboPrefixFormat == 0 && comboPrefix.size() > 12) {
        // Twelve bytes pass and thirteen fail; a character that takes two bytes in UTF-8 counts
        // twice.
        return std::make_shared<ResponseError>("Combo Prefix length error (at most 12 bytes)");
    }
    // Two digits stand for one byte, so 24 digits amount to the same 12 bytes as in the character
    // format.
    if (comboPrefixFormat == 1 && comboPrefix.size() > 24) {
        return std::make_shared<ResponseError>("Combo Prefix length error (at most 24 hexadecimal digits)");
    }
    return nullptr;
}

}  // namespace GLOBAL
