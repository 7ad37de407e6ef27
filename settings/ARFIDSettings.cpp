/*
 * Keeps the antenna entries, hubs and nested sections that several RFID settings classes share,
 * and runs copying, loading, XML output and checking over them. Antennas are walked in list order,
 * the sections always as reader, start/stop, UHF, and absent ones are skipped. The load steps
 * write into one result owned by the caller, so a later outcome replaces an earlier one, whereas
 * the checks stop at the first error. A full copy takes two steps: the copy constructor clones the
 * antennas, and cloneNestedFrom has to be called for the sections.
 */
#include "settings/ARFIDSettings.h"

#include <algorithm>

#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"
#include "settings/OperationMode.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

// A null entry is copied as null, so the entries after it keep their positions, from which
// loadAntennas derives missing port numbers.
ARFIDSettings::ARFIDSettings(const ARFIDSettings& other)
    : INTERFACES::IRFIDSettings(other), operationMode(other.operationMode) {
    for (const auto& antenna : other.antennas) {
        antennas.push_back(antenna ? antenna->clone() : nullptr);
    }
}

// A section that the other object lacks leaves this object's own pointer as it was; it is not
// reset to null.
void ARFIDSettings::cloneNestedFrom(const ARFIDSettings& other) {
    if (other.readerSettings) {
        readerSettings = other.readerSettings->clone();
    }
    if (other.startStopSettings) {
        startStopSettings = other.startStopSettings->clone();
    }
    // Has to follow the cloning above, which would otherwise bring the source's condition back. It
    // also applies to a section this object already held when the other had none.
    if (startStopSettings && operationMode != EXPERT) {
        startStopSettings->setStartCondition2(0);
    }
    if (other.uhfSettings) {
        uhfSettings = other.uhfSettings->clone();
    }
}

std::string ARFIDSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

void ARFIDSettings::addAntenna(std::shared_ptr<INTERFACES::IAntennaSettings> antenna) {
    antennas.push_back(std::move(antenna));
}

void ARFIDSettings::clearAntennas() { antennas.clear(); }

// The returned vector is a copy, but its pointers refer to the same entries: adding to it changes
// nothing here, while changing an entry does.
std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>> ARFIDSettings::getAntennas() { return antennas; }

int ARFIDSettings::countEnabledAntennas() {
    int count = 0;
    for (const auto& antenna : antennas) {
        if (antenna && antenna->getEnabledAntenna()) {
            ++count;
        }
    }
    return count;
}

void ARFIDSettings::addHub(std::shared_ptr<INTERFACES::IHubSettings> hub) { hubs.add(std::move(hub)); }

void ARFIDSettings::clearHubs() { hubs.clear(); }

std::vector<std::shared_ptr<INTERFACES::IHubSettings>> ARFIDSettings::getHubs() {
    return hubs.get(operationMode == EXPERT || operationMode == TABLETOP);
}

bool ARFIDSettings::isHubConnected(int hubId) { return hubs.isConnected(hubId); }

// Works in two passes: every entry is loaded and its outcome noted, then the list is rebuilt from
// those to keep. The result is that of the last stored entry, or -1 when none was stored; an empty
// list leaves it untouched.
void ARFIDSettings::loadAntennas(const tinyxml2::XMLDocument* doc, int& result) {
    // Each entry reads the elements of its own port, so a set-up saved with a gap in its
    // ports (main antenna on 2, sniff antenna on 3) comes back as it was saved: a port the
    // file lacks below its highest stored port was not part of that set-up and is left out.
    // The ports above it keep their default entries (a file of a reader with fewer ports),
    // unless the stored ports have a gap, which only an explicit choice of ports leaves.
    // A file without any entry keeps the default entries.
    std::vector<std::shared_ptr<INTERFACES::IAntennaSettings>> kept;
    // Runs parallel to kept: loaded[i] tells whether kept[i] was found in the document.
    std::vector<bool> loaded;
    int position = 1;
    int highestStored = 0;
    for (const auto& antenna : antennas) {
        if (antenna) {
            // A port that is already set stays, even if it differs from the list position. This
            // has to happen before load, because an entry builds its element names from its port.
            if (antenna->getAntennaPort() <= 0) {
                antenna->setAntennaPort(position);
            }
            const int outcome = antenna->load(doc);
            const bool stored = outcome != -1;
            if (stored) {
                result = outcome;
                highestStored = std::max(highestStored, antenna->getAntennaPort());
            }
            kept.push_back(antenna);
            loaded.push_back(stored);
        }
        // Null entries count as well, so an entry without a port behind one null entry gets port
        // 2.
        ++position;
    }
    // Ports are positive by now, so 0 means that nothing was stored. Returning here leaves the
    // list as it was, null entries included.
    if (highestStored == 0) {
        if (!antennas.empty()) {
            result = -1;
        }
        return;
    }
    int storedCount = 0;
    for (bool stored : loaded) storedCount += stored ? 1 : 0;
    // Stored ports 1 and 2 give count 2 and highest 2, so default entries for 3 and 4 stay. Stored
    // ports 2 and 3 give count 2 but highest 3, so 1 and 4 are both dropped. The comparison relies
    // on no two entries sharing a port.
    const bool contiguousFromOne = storedCount == highestStored;
    antennas.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool aboveStored = kept[i]->getAntennaPort() > highestStored;
        if (loaded[i] || (aboveStored && contiguousFromOne)) {
            antennas.push_back(kept[i]);
        }
    }
}

// Each section present overwrites the result, so with all three it ends as the UHF outcome; with
// none it keeps the caller's value.
void ARFIDSettings::loadNested(const tinyxml2::XMLDocument* doc, int& result) {
    if (readerSettings) {
        result = readerSettings->load(doc);
    }
    if (startStopSettings) {
        result = startStopSettings->load(doc);
    }
    if (uhfSettings) {
        result = uhfSettings->load(doc);
    }
}

std::string ARFIDSettings::antennasToXML() {
    std::string out;
    for (const auto& antenna : antennas) {
        if (antenna) {
            out += antenna->toXML();
        }
    }
    return out;
}

std::string ARFIDSettings::nestedToXML() {
    std::string out;
    if (readerSettings) {
        out += readerSettings->toXML();
    }
    if (startStopSettings) {
        out += startStopSettings->toXML();
    }
    if (uhfSettings) {
        out += uhfSettings->toXML();
    }
    return out;
}

// Disabled entries are checked too. The flag covers the whole list only when nullptr is returned,
// since an error ends the walk early.
std::shared_ptr<ResponseError> ARFIDSettings::checkAntennas(const std::shared_ptr<ContextCapabilities>& capabilities,
                                                            bool& anyEnabled) {
    anyEnabled = false;
    for (const auto& antenna : antennas) {
        if (!antenna) {
            continue;
        }
        if (!anyEnabled) {
            anyEnabled = antenna->getEnabledAntenna();
        }
        if (auto error = antenna->check(capabilities)) {
            return error;
        }
    }
    return nullptr;
}

std::shared_ptr<ResponseError> ARFIDSettings::checkNested(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (readerSettings) {
        if (auto error = readerSettings->check(capabilities)) {
            return error;
        }
    }
    if (startStopSettings) {
        if (auto error = startStopSettings->check(capabilities)) {
            return error;
        }
    }
    if (uhfSettings) {
        if (auto error = uhfSettings->check(capabilities)) {
            return error;
        }
    }
    return nullptr;
}

std::shared_ptr<ResponseError> ARFIDSettings::checkPortalAntennas(
    const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Without capabilities the reader's type is unknown and the rule does not apply.
    if (capabilities && capabilities->isPortal201() && countEnabledAntennas() == 0) {
        return noAntennaError();
    }
    return nullptr;
}

std::shared_ptr<ResponseError> ARFIDSettings::noAntennaError() { return settingsError("No Antenna is enabled error"); }

}  // namespace GLOBAL
