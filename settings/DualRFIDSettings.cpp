/*
 * Holds an RFID section made of the shared antenna, reader, start/stop and UHF parts plus two
 * optional ones, mixed population and ROF. Either optional part may be null, and loading, writing
 * and checking then skip it. Checking returns the first error it meets, going from the antenna
 * rules to the nested parts.
 */
#include "settings/DualRFIDSettings.h"

#include "settings/BasicMixedPopulationSettings.h"
#include "settings/BasicReaderSettings.h"
#include "settings/BasicStartStopSettings.h"
#include "settings/BasicUHFSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/OperationMode.h"
#include "settings/RofRFIDSettings.h"

namespace GLOBAL {

// Both optional parts exist after construction, with multi mode off; a caller that wants no ROF
// section has to clear it.
DualRFIDSettings::DualRFIDSettings(int operationMode) : ARFIDSettings(operationMode) {
    mixedPopulationSettings = std::make_shared<BasicMixedPopulationSettings>();
    mixedPopulationSettings->setEnableMultiMode(false);
    readerSettings = std::make_shared<BasicReaderSettings>();
    startStopSettings = std::make_shared<BasicStartStopSettings>();
    uhfSettings = std::make_shared<BasicUHFSettings>();
    rofSettings = std::make_shared<RofRFIDSettings>();
}

DualRFIDSettings::DualRFIDSettings(const DualRFIDSettings& other) : ARFIDSettings(other) {
    // A missing mixed population section stays missing in the copy, whereas a copy in ROF mode
    // gets default parameters if the source has none.
    if (other.mixedPopulationSettings) {
        mixedPopulationSettings = other.mixedPopulationSettings->clone();
    }
    cloneNestedFrom(other);
    // The ROF parameters belong to the ROF mode only; a copy made for any other mode
    // (a mode change among them) drops them.
    if (operationMode == ROF) {
        rofSettings = other.rofSettings ? other.rofSettings->clone() : std::make_shared<RofRFIDSettings>();
    }
}

std::shared_ptr<INTERFACES::IRFIDSettings> DualRFIDSettings::clone() { return std::make_shared<DualRFIDSettings>(*this); }

bool DualRFIDSettings::getEnableMultiMode() {
    return mixedPopulationSettings ? mixedPopulationSettings->getEnableMultiMode() : false;
}

void DualRFIDSettings::setEnableMultiMode(bool enabled) {
    // Without the section the request is dropped and the getter keeps returning false.
    if (mixedPopulationSettings) {
        mixedPopulationSettings->setEnableMultiMode(enabled);
    }
}

int DualRFIDSettings::load(const tinyxml2::XMLDocument* doc) {
    int result = 1;
    // A null section is not created from the document, so the parts a mode needs must be set
    // before loading.
    if (rofSettings) {
        result = rofSettings->load(doc);
    }
    loadAntennas(doc, result);
    if (mixedPopulationSettings) {
        result = mixedPopulationSettings->load(doc);
    }
    loadNested(doc, result);
    return result;
}

std::string DualRFIDSettings::toXML() {
    std::string out = sectionOpen + antennasToXML();
    if (rofSettings) {
        out += rofSettings->toXML();
    }
    if (mixedPopulationSettings) {
        out += mixedPopulationSettings->toXML();
    }
    return out + nestedToXML() + sectionClose;
}

std::shared_ptr<ResponseError> DualRFIDSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // These rules apply to basic readers only; with null capabilities or another reader the check
    // starts at the portal antennas.
    if (capabilities && capabilities->isBasic()) {
        if (mixedPopulationSettings) {
            if (auto error = mixedPopulationSettings->check(capabilities)) {
                return error;
            }
        }
        bool anyEnabled = false;
        if (auto error = checkAntennas(capabilities, anyEnabled)) {
            return error;
        }
        // With mixed population on, the mode antennas replace the entries' enabled flags.
        const bool multiMode = mixedPopulationSettings && mixedPopulationSettings->getEnableMultiMode();
        // With every entry disabled, the check fails here when multi mode is off, but goes on to
        // the mode antennas when it is on.
        if (!anyEnabled && !multiMode) {
            return noAntennaError();
        }
        // multiMode is true only when the section exists, so the pointer needs no further test.
        // Mode 1 must have an antenna; having no no-match antennas is an error only while no-match
        // is enabled.
        if (multiMode) {
            if (!mixedPopulationSettings->hasMode1Antenna()) {
                return noAntennaError();
            }
            if (mixedPopulationSettings->getNoMatchEnabled() && mixedPopulationSettings->countNoMatchAntennas() == 0) {
                return noAntennaError();
            }
        }
    }
    if (auto error = checkPortalAntennas(capabilities)) {
        return error;
    }
    // Unlike the antenna rules above, this runs whatever the reader type, as long as a ROF section
    // is held.
    if (rofSettings) {
        if (auto error = rofSettings->check(capabilities)) {
            return error;
        }
    }
    return checkNested(capabilities);
}

}  // namespace GLOBAL
