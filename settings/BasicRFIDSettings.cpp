/*
 * Builds, copies, loads, writes and checks an RFID section made of antenna entries and nested
 * reader, start/stop and UHF sections. The constructors choose the concrete section types, and the
 * inherited helpers do the work on them. Antennas come before the nested sections in loading,
 * writing and checking.
 */
#include "settings/BasicRFIDSettings.h"

#include "settings/BasicReaderSettings.h"
#include "settings/BasicStartStopSettings.h"
#include "settings/BasicUHFSettings.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

BasicRFIDSettings::BasicRFIDSettings(int operationMode) : ARFIDSettings(operationMode) {
    readerSettings = std::make_shared<BasicReaderSettings>();
    startStopSettings = std::make_shared<BasicStartStopSettings>();
    uhfSettings = std::make_shared<BasicUHFSettings>();
}

BasicRFIDSettings::BasicRFIDSettings(const BasicRFIDSettings& other) : ARFIDSettings(other) {
    // The copy gets sections of its own before cloneNestedFrom takes over the source's values, so
    // changing the copy leaves the source alone.
    readerSettings = std::make_shared<BasicReaderSettings>();
    startStopSettings = std::make_shared<BasicStartStopSettings>();
    uhfSettings = std::make_shared<BasicUHFSettings>();
    cloneNestedFrom(other);
}

std::shared_ptr<INTERFACES::IRFIDSettings> BasicRFIDSettings::clone() {
    return std::make_shared<BasicRFIDSettings>(*this);
}

int BasicRFIDSettings::load(const tinyxml2::XMLDocument* doc) {
    int result = 1;
    loadAntennas(doc, result);
    loadNested(doc, result);
    return result;
}

std::string BasicRFIDSettings::toXML() { return sectionOpen + antennasToXML() + nestedToXML() + sectionClose; }

std::shared_ptr<ResponseError> BasicRFIDSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // The ready-made applications choose their antennas themselves; only the free set-ups
    // are held to the configured entries.
    if (capabilities && capabilities->isBasic()) {
        // Starts false and is tested only after checkAntennas has passed, so an error in an entry
        // is reported ahead of having none enabled.
        bool anyEnabled = false;
        if (auto error = checkAntennas(capabilities, anyEnabled)) {
            return error;
        }
        if (!anyEnabled) {
            return noAntennaError();
        }
    }
    // Asked even without capabilities or outside the free set-ups, unlike the entry check above.
    if (auto error = checkPortalAntennas(capabilities)) {
        return error;
    }
    return checkNested(capabilities);
}

}  // namespace GLOBAL
