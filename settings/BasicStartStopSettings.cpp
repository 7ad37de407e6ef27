/*
 * Filters, stores and validates the values that decide when a reading starts and stops. The fixed
 * ranges for debounce, delay and counter values sit in small rules that the setters apply; a value
 * outside them is dropped and the old one stays. Rules that span several values or depend on the
 * reader are left to check, which returns the first error it meets, or null when it finds none.
 * Loading and XML output both work from one field table, so a value without a row there is neither
 * read nor written.
 */
#include "settings/BasicStartStopSettings.h"

#include <cstdint>

#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace StartStopRules {

// The highest value that passes is 65530. 25 fails on the remainder, and -10 fails the range
// because as unsigned it is 4294967286.
bool isDebounce(int value) { return is16Bit(value) && value % 10 == 0; }

bool isDelay(int value) { return static_cast<std::uint32_t>(value) <= 9999; }

bool is16Bit(int value) { return static_cast<std::uint32_t>(value) <= 65535; }

}  // namespace StartStopRules

using namespace StartStopRules;

void BasicStartStopSettings::setStartGpiDebounce(int value) {
    // A refused value leaves the previous one in force and the caller gets no signal; reading the
    // value back is the way to find out.
    if (isDebounce(value)) {
        startGpiDebounce = value;
    }
}

void BasicStartStopSettings::setStartGpiDelay(int value) {
    if (isDelay(value)) {
        startGpiDelay = value;
    }
}

void BasicStartStopSettings::setStopGpiDebounce(int value) {
    if (isDebounce(value)) {
        stopGpiDebounce = value;
    }
}

void BasicStartStopSettings::setStopGpiDelay(int value) {
    if (isDelay(value)) {
        stopGpiDelay = value;
    }
}

void BasicStartStopSettings::setNAttempts(int value) {
    if (is16Bit(value)) {
        nAttempts = value;
    }
}

void BasicStartStopSettings::setNTagObservation(int value) {
    if (is16Bit(value)) {
        nTagObservation = value;
    }
}

void BasicStartStopSettings::setNoTagObservationForTMs(int value) {
    if (is16Bit(value)) {
        noTagObservationForTMs = value;
    }
}

const SettingsFields<BasicStartStopSettings>& BasicStartStopSettings::fields() {
    using F = SettingsField<BasicStartStopSettings>;
    using S = BasicStartStopSettings;
    // Built once, on the first call, and shared by all objects, which works because the rows hold
    // member pointers and not values.
    static const SettingsFields<S> list = {
        F::unsignedInt("start_condition", &S::startCondition, &S::setStartCondition),
        F::unsignedInt("start_condition2", &S::startCondition2, &S::setStartCondition2),
        F::unsignedInt("start_gpi_port", &S::startGpiPort, &S::setStartGpiPort),
        F::unsignedInt("start_active_edge", &S::startActiveEdge, &S::setStartActiveEdge),
        F::unsignedInt("start_gpi_debounce", &S::startGpiDebounce, &S::setStartGpiDebounce),
        F::unsignedInt("start_gpi_delay", &S::startGpiDelay, &S::setStartGpiDelay),
        F::unsignedInt("stop_condition_1", &S::stopCondition1, &S::setStopCondition1),
        F::unsignedInt("stop_condition_2", &S::stopCondition2, &S::setStopCondition2),
        F::unsignedInt("stop_duration", &S::stopDuration, &S::setStopDuration),
        F::unsignedInt("stop_gpi_port", &S::stopGpiPort, &S::setStopGpiPort),
        F::unsignedInt("stop_active_edge", &S::stopActiveEdge, &S::setStopActiveEdge),
        F::unsignedInt("stop_gpi_debounce", &S::stopGpiDebounce, &S::setStopGpiDebounce),
        F::unsignedInt("stop_gpi_delay", &S::stopGpiDelay, &S::setStopGpiDelay),
        F::unsignedInt("n_attempts", &S::nAttempts, &S::setNAttempts),
        F::unsignedInt("n_tag_observation", &S::nTagObservation, &S::setNTagObservation),
        F::unsignedInt("no_tag_observation_for_t_ms", &S::noTagObservationForTMs, &S::setNoTagObservationForTMs),
        F::unsignedInt("reading_period", &S::readingPeriod, &S::setReadingPeriod),
    };
    return list;
}

int BasicStartStopSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // The result is 0 whatever the document held, so it says nothing about values that were
    // refused.
    return 0;
}

std::string BasicStartStopSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::string BasicStartStopSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IStartStopSettings> BasicStartStopSettings::clone() {
    return std::make_shared<BasicStartStopSettings>(*this);
}

std::shared_ptr<ResponseError> BasicStartStopSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Must come first, since the GPI test below dereferences the capabilities.
    if (!capabilities) {
        return settingsError("");
    }
    // Behind an antenna hub the GPI lines are the hub's, so the reader's GPI count says
    // nothing about them.
    const bool gpiOnReader = !capabilities->hasAntennaHubs();
    // With 4 GPIs, ports 0 to 4 pass and 5 fails; a negative port turns into a huge unsigned
    // number and fails too.
    if (gpiOnReader &&
        static_cast<std::uint32_t>(startGpiPort) > static_cast<std::uint32_t>(capabilities->getNumGpis())) {
        return settingsError("GPI port error");
    }
    if (startCondition == 1 && startCondition2 == 1) {
        return settingsError("Startcondition error");
    }
    // The reading period counts only when the second start condition is 2; otherwise a period of 0
    // is let through.
    if (startCondition2 == 2 && (readingPeriod < 1 || readingPeriod > 86400)) {
        return settingsError("Periodic reading error");
    }
    // A first stop condition of 0 ends the check with success, so the tests below apply to the
    // other conditions only.
    if (stopCondition1 == 0) {
        return nullptr;
    }
    if (gpiOnReader && startGpiDebounce % 10 != 0) {
        return settingsError("GPI debounce error");
    }
    // The setter stores any duration, so the limit is enforced here: 70000 can be set but is then
    // reported.
    if (!is16Bit(stopDuration)) {
        return settingsError("Duration error");
    }
    return nullptr;
}

}  // namespace GLOBAL
