/*
 * Keeps the start and stop triggers of the ROF conveyor and judges them in two stages. Setters
 * drop values that break a rule needing no other knowledge, and loading goes through the same
 * setters. Rules that depend on the reader or on the stop condition wait for check(), which is
 * meant to run once the values are in. One field table drives both loading and writing, so element
 * names agree in both directions.
 */
#include "settings/RofStartStopSettings.h"

#include <cstdint>

#include "settings/BasicStartStopSettings.h"
#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

using namespace StartStopRules;

void RofStartStopSettings::setStartGpiDebounce(int value) {
    // A refused value leaves the old one in place without telling the caller. A table-driven load
    // notices by comparing the member with the number afterwards, and logs a warning.
    if (isDebounce(value)) {
        startGpiDebounce = value;
    }
}

void RofStartStopSettings::setStartGpiDelay(int value) {
    if (isDelay(value)) {
        startGpiDelay = value;
    }
}

void RofStartStopSettings::setStopCondition1(int value) {
    // The conveyor stops on a command or on a GPI edge; nothing else makes sense there.
    if (value == 0 || value == 2) {
        // A stored stop_condition of 1 does not get this far, so a new object stays at 0 and the
        // load logs that 0 was kept.
        stopCondition1 = value;
    }
}

void RofStartStopSettings::setStopGpiDebounce(int value) {
    if (isDebounce(value)) {
        stopGpiDebounce = value;
    }
}

void RofStartStopSettings::setStopGpiDelay(int value) {
    if (isDelay(value)) {
        stopGpiDelay = value;
    }
}

const SettingsFields<RofStartStopSettings>& RofStartStopSettings::fields() {
    using F = SettingsField<RofStartStopSettings>;
    using S = RofStartStopSettings;
    // Built on the first call and then shared by all objects. Row order is the element order of
    // the written XML. No row carries a range, so the rules are found in check() instead.
    static const SettingsFields<S> list = {
        F::unsignedInt("start_condition", &S::startCondition, &S::setStartCondition),
        F::unsignedInt("start_gpi_port", &S::startGpiPort, &S::setStartGpiPort),
        F::unsignedInt("start_active_edge", &S::startActiveEdge, &S::setStartActiveEdge),
        F::unsignedInt("start_gpi_debounce", &S::startGpiDebounce, &S::setStartGpiDebounce),
        F::unsignedInt("start_gpi_delay", &S::startGpiDelay, &S::setStartGpiDelay),
        F::unsignedInt("stop_condition", &S::stopCondition1, &S::setStopCondition1),
        F::unsignedInt("stop_duration", &S::stopDuration, &S::setStopDuration),
        F::unsignedInt("stop_gpi_port", &S::stopGpiPort, &S::setStopGpiPort),
        F::unsignedInt("stop_active_edge", &S::stopActiveEdge, &S::setStopActiveEdge),
        F::unsignedInt("stop_gpi_debounce", &S::stopGpiDebounce, &S::setStopGpiDebounce),
        F::unsignedInt("stop_gpi_delay", &S::stopGpiDelay, &S::setStopGpiDelay),
    };
    return list;
}

int RofStartStopSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // Missing or refused elements do not change this result; they show up as kept values and, for
    // refused ones, as log warnings.
    return 0;
}

std::string RofStartStopSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::string RofStartStopSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IStartStopSettings> RofStartStopSettings::clone() {
    // The copy constructor takes the members directly, so no setter rule is applied again.
    return std::make_shared<RofStartStopSettings>(*this);
}

std::shared_ptr<ResponseError> RofStartStopSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Has to come first, because the tests below dereference the pointer.
    if (!capabilities) {
        return settingsError("");
    }
    // With antenna hubs the GPI tests are skipped, and the duration counts just when the stop
    // condition is not 0.
    if (capabilities->hasAntennaHubs()) {
        if (stopCondition1 != 0 && !is16Bit(stopDuration)) {
            return settingsError("Duration error");
        }
        return nullptr;
    }
    // Comparing as unsigned also catches negative ports: -1 becomes 4294967295. With 4 inputs,
    // ports 0 to 4 pass and 5 fails.
    if (static_cast<std::uint32_t>(startGpiPort) > static_cast<std::uint32_t>(capabilities->getNumGpis())) {
        return settingsError("GPI port error");
    }
    // Past this point the stop condition is 2, as the setter lets in nothing else.
    if (stopCondition1 == 0) {
        return nullptr;
    }
    if (!isDebounce(startGpiDebounce)) {
        return settingsError("GPI debounce error");
    }
    if (!is16Bit(startGpiDelay)) {
        return settingsError("GPI delay error");
    }
    if (!is16Bit(stopDuration)) {
        return settingsError("Duration error");
    }
    return nullptr;
}

}  // namespace GLOBAL
