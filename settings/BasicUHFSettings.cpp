/*
 * Stores and validates the parameters of the ready-made UHF applications. Setters with a fixed
 * range ignore values outside it, while power, sensitivity and the Portal Plus reading mode are
 * stored as given and judged later by check. The check looks at one application after another,
 * skips those the capabilities do not report, and returns the first error or null. A single field
 * table drives loading, XML output and the copying of the persisted values; the active timeout is
 * outside it and is copied on its own.
 */
#include "settings/BasicUHFSettings.h"

#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// Ranges are compared as unsigned 32-bit numbers, so every negative value is outside.
bool inRange(int value, std::uint32_t low, std::uint32_t high) {
    // After the cast -1 is 4294967295, above each upper limit used here, so no separate test for
    // negatives is needed.
    const auto v = static_cast<std::uint32_t>(value);
    return v >= low && v <= high;
}

}  // namespace

// Written by hand because an atomic member cannot be copied implicitly; its value is read once and
// starts the new object's own atomic.
BasicUHFSettings::BasicUHFSettings(const BasicUHFSettings& other)
    : INTERFACES::IUHFSettings(other), portalplusActiveTimeout(other.portalplusActiveTimeout.load()) {
    // Covers the members with a table row. A member added without one would keep its default in
    // copies unless it joins the initialiser list.
    copySettingsFields(*this, other, fields());
}

void BasicUHFSettings::setLitecabReadingTimeMode(int value) {
    if (inRange(value, 0, 1)) {
        litecabReadingTimeMode = value;
    }
}

void BasicUHFSettings::setLitecabReadingTime(int value) {
    // 99 is ignored and the former time stays, while 100 is stored. The lower limit keeps a time
    // of 0 out.
    if (inRange(value, 100, 65535)) {
        litecabReadingTime = value;
    }
}

void BasicUHFSettings::setCabReadingTimeMode(int value) {
    if (inRange(value, 0, 1)) {
        cabReadingTimeMode = value;
    }
}

void BasicUHFSettings::setCabReadingTime(int value) {
    if (inRange(value, 100, 65535)) {
        cabReadingTime = value;
    }
}

void BasicUHFSettings::setPortalStartCondition(int value) {
    // None, immediate or GPI: the trigger types the Portal reading can use.
    if (value == 0 || value == 1 || value == 3) {
        portalStartCondition = value;
    }
}

void BasicUHFSettings::setPortalStopCondition(int value) {
    // The same values as for the start condition, plus 4; 2 is ignored in both.
    if (value == 0 || value == 1 || value == 3 || value == 4) {
        portalStopCondition = value;
    }
}

void BasicUHFSettings::setPortalDuration(int value) {
    if (inRange(value, 0, 65535)) {
        portalDuration = value;
    }
}

void BasicUHFSettings::setPortalplusNoExitTimeout(int value) {
    // Both ends are allowed, so 1000 and 10000 are stored and 999 is not.
    if (inRange(value, 1000, 10000)) {
        portalplusNoExitTimeout = value;
    }
}

void BasicUHFSettings::setPortalplusPause(int value) {
    if (inRange(value, 0, 10)) {
        portalplusPause = value;
    }
}

const SettingsFields<BasicUHFSettings>& BasicUHFSettings::fields() {
    using F = SettingsField<BasicUHFSettings>;
    using S = BasicUHFSettings;
    // The sensitivities use signed rows so that negative values can be represented; the other
    // whole numbers use unsigned rows. The list is built on the first call and then shared by all
    // objects.
    static const SettingsFields<S> list = {
        F::unsignedInt("litecab_reading_time_mode", &S::litecabReadingTimeMode, &S::setLitecabReadingTimeMode),
        F::unsignedInt("litecab_reading_time", &S::litecabReadingTime, &S::setLitecabReadingTime),
        F::unsignedInt("cab_reading_time_mode", &S::cabReadingTimeMode, &S::setCabReadingTimeMode),
        F::unsignedInt("cab_reading_time", &S::cabReadingTime, &S::setCabReadingTime),
        F::real("portal_tx_power", &S::portalTxPower, &S::setPortalTxPower),
        F::signedInt("portal_sensitivity", &S::portalSensitivity, &S::setPortalSensitivity),
        F::unsignedInt("portal_start_condition", &S::portalStartCondition, &S::setPortalStartCondition),
        F::unsignedInt("portal_stop_condition", &S::portalStopCondition, &S::setPortalStopCondition),
        F::unsignedInt("portal_duration", &S::portalDuration, &S::setPortalDuration),
        F::real("portalplus_tx_power", &S::portalplusTxPower, &S::setPortalplusTxPower),
        F::signedInt("portalplus_sensitivity", &S::portalplusSensitivity, &S::setPortalplusSensitivity),
        F::unsignedInt("portalplus_no_exit_timeout", &S::portalplusNoExitTimeout, &S::setPortalplusNoExitTimeout),
        F::unsignedInt("portalplus_pause", &S::portalplusPause, &S::setPortalplusPause),
        F::unsignedInt("portalplus_readingmode", &S::portalplusReadingmode, &S::setPortalplusReadingmode),
        F::real("arch_tx_power", &S::archTxPower, &S::setArchTxPower),
    };
    return list;
}

int BasicUHFSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // Always 0; a value the setter refuses does not show in the result.
    return 0;
}

std::string BasicUHFSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::string BasicUHFSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

// The result is a separate object, so later changes to either one do not reach the other.
std::shared_ptr<INTERFACES::IUHFSettings> BasicUHFSettings::clone() { return std::make_shared<BasicUHFSettings>(*this); }

std::shared_ptr<ResponseError> BasicUHFSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Each later test asks the capabilities something, so a null pointer has to be turned away
    // here.
    if (!capabilities) {
        return settingsError("");
    }
    // Tested only on a reader that reports this application, so a value for another device type
    // cannot block the settings.
    if (capabilities->isLiteCab() && !inRange(litecabReadingTimeMode, 0, 1)) {
        return settingsError("Litecab time mode error");
    }
    if (capabilities->isCab() && !inRange(cabReadingTimeMode, 0, 1)) {
        return settingsError("Cab time mode error");
    }
    // The application tests are independent and not alternatives: a reader that reports several
    // has each one checked, in this order.
    if (capabilities->isPortal()) {
        // The permitted values depend on the reader, which the setter does not know, so this is
        // where an unsupported sensitivity is caught.
        if (!isReceiveSensitivitySupported(*capabilities, portalSensitivity)) {
            return settingsError("Portal sensitivity error");
        }
        if (!isTransmitPowerSupported(*capabilities, portalTxPower)) {
            return settingsError("Portal tx power error");
        }
    }
    if (capabilities->isPortalPlus()) {
        if (!isReceiveSensitivitySupported(*capabilities, portalplusSensitivity)) {
            return settingsError("Portal Plus sensitivity error");
        }
        if (!isTransmitPowerSupported(*capabilities, portalplusTxPower)) {
            return settingsError("Portal Plus tx power error");
        }
        // The setter takes any number, so this is the only range test for the reading mode: 2 can
        // be set but is reported here.
        if (!inRange(portalplusReadingmode, 0, 1)) {
            return settingsError("Portal Plus reading mode error");
        }
    }
    // The power is compared with the reader's capabilities only when the Arch application is
    // reported.
    if (capabilities->isArch() && !isTransmitPowerSupported(*capabilities, archTxPower)) {
        return settingsError("Arch tx power error");
    }
    return nullptr;
}

}  // namespace GLOBAL
