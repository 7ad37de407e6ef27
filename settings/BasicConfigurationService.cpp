/*
 * Builds the default settings objects for a reader, fitted to its capabilities: antenna count,
 * reader mode, frequency channels, power and timing presets, outputs and device information. Each
 * create method makes a new object, or gives null where the reader does not offer the feature.
 * Without capabilities some methods fall back to plain defaults and others return null. The
 * operation mode is handed to the RFID settings as they are built, so it has to be set before they
 * are created.
 */
#include "settings/BasicConfigurationService.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "settings/BasicAntennaSettings.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// applyReaderModeRule sets nothing when the reader offers this mode, so the value has to match the
// mode a new reader section starts with.
constexpr int DEFAULT_RF_MODE = 1002;
constexpr int FALLBACK_RF_MODE = 1000;

// Region 0 allows the higher PortalPlus power; the exit timeout follows the power.
constexpr int PORTALPLUS_FULL_POWER_REGION = 0;
// Region 13 allows it in country 76 alone.
constexpr int PORTALPLUS_WIDE_REGION = 13;
constexpr int PORTALPLUS_WIDE_REGION_COUNTRY = 76;
// Compared as an int with the entries of the transmit power table, so a fraction would be cut off
// before the comparison.
constexpr float PORTALPLUS_FULL_POWER = 3025.0f;
constexpr int PORTALPLUS_FULL_POWER_NO_EXIT_TIMEOUT = 4500;
constexpr float PORTALPLUS_REDUCED_POWER = 2950.0f;
constexpr int PORTALPLUS_REDUCED_POWER_NO_EXIT_TIMEOUT = 3000;

// The position is the number of the standard, so the order must not change: 2 gives "ETSI
// 302-208".
const char* const COMMUNICATIONS_STANDARDS[] = {
    "Unspecified",
    "US FCC Part 15",
    "ETSI 302-208",
    "ETSI 300-220",
    "Australia LIPD 1W",
    "Australia LIPD 4W",
    "Japan: ARIB STD T89",
    "Hong Kong: OFTA 1049",
    "Taiwan: DGT LP0002",
    "Korea: MIC Article 5-2",
};

// Sensitivity and transmit power stay at the defaults of BasicAntennaSettings.
std::shared_ptr<INTERFACES::IAntennaSettings> antennaEntry(int port, bool enabled) {
    auto antenna = std::make_shared<BasicAntennaSettings>();
    antenna->setAntennaPort(port);
    antenna->setEnabledAntenna(enabled);
    return antenna;
}

}  // namespace

// The pointer is shared rather than copied and may be null; the methods that use it test it first.
BasicConfigurationService::BasicConfigurationService(const std::shared_ptr<ContextCapabilities>& capabilities)
    : capabilities(capabilities) {}

std::shared_ptr<ContextCapabilities> BasicConfigurationService::getCapabilities() { return capabilities; }

void BasicConfigurationService::setOperationMode(int mode) { operationMode = mode; }

// Port 1 is added and enabled whatever the count, so even 0 ports give one entry. With 4 ports, 2
// to 4 follow as disabled entries.
void BasicConfigurationService::addDefaultAntennas(INTERFACES::IRFIDSettings& rfid, int ports) {
    rfid.addAntenna(antennaEntry(1, true));
    for (int port = 2; port <= ports; ++port) {
        rfid.addAntenna(antennaEntry(port, false));
    }
}

// Picks a mode the reader has. A table with 1002 leaves the section's mode alone, one with 1000
// but not 1002 gives 1000, and one with only 5 and 7 gives 5. An empty table says nothing about
// the modes and also gives 1000.
void BasicConfigurationService::applyReaderModeRule(INTERFACES::IReaderSettings& reader,
                                                    const ContextCapabilities& capabilities) {
    const auto table = capabilities.getRfModeTable();
    const auto offered = [&table](int mode) {
        return std::any_of(table.begin(), table.end(),
                           [mode](const RfModeEntry& entry) { return entry.modeIdentifier == mode; });
    };
    if (offered(DEFAULT_RF_MODE)) {
        return;
    }
    // A reader without the automatic modes gets its own first mode: a mode it lacks would
    // fail the check and never configure it.
    if (offered(FALLBACK_RF_MODE) || table.empty()) {
        reader.setReaderMode(FALLBACK_RF_MODE);
    } else {
        // The table has at least one entry here, since the branch above takes the empty one;
        // front() would be undefined without it.
        reader.setReaderMode(table.front().modeIdentifier);
    }
}

void BasicConfigurationService::applyPortalPlusPresets(INTERFACES::IRFIDSettings& rfid,
                                                       const ContextCapabilities& capabilities) {
    auto uhf = rfid.getUHFSettings();
    if (!uhf) {
        return;
    }
    // Power and exit timeout are chosen as a pair, 3025 with 4500 or 2950 with 3000, so a change
    // to one preset should consider the other.
    if (portalPlusFullPower(capabilities)) {
        uhf->setPortalplusTxPower(PORTALPLUS_FULL_POWER);
        uhf->setPortalplusNoExitTimeout(PORTALPLUS_FULL_POWER_NO_EXIT_TIMEOUT);
    } else {
        uhf->setPortalplusTxPower(PORTALPLUS_REDUCED_POWER);
        uhf->setPortalplusNoExitTimeout(PORTALPLUS_REDUCED_POWER_NO_EXIT_TIMEOUT);
    }
}

void BasicConfigurationService::applyCabReadingTimeRule(INTERFACES::IRFIDSettings& rfid,
                                                        const ContextCapabilities& capabilities) {
    auto uhf = rfid.getUHFSettings();
    if (!uhf) {
        return;
    }
    // The cabinets' inventory passes exist for these countries only; elsewhere a cabinet
    // reads for its fixed reading time, or it would never read.
    const int country = capabilities.getCountryCode();
    const auto in = [country](std::initializer_list<int> countries) {
        return std::find(countries.begin(), countries.end(), country) != countries.end();
    };
    // Country 0 or 840 leaves both modes as the section has them, 76 changes only the first, and
    // any other country changes both.
    if (!in({0, 840})) {
        uhf->setCabReadingTimeMode(1);
    }
    if (!in({0, 840, 76})) {
        uhf->setLitecabReadingTimeMode(1);
    }
}

// Full power needs two things: a region, or a region with its country, that allows it, and a power
// table that lists it. Region 13 with country 76 but no entry of 3025 still gets the reduced
// preset.
bool BasicConfigurationService::portalPlusFullPower(const ContextCapabilities& capabilities) {
    // The power the portal may use (the PortalPlus table) decides, so a preset never lies
    // outside what the check and the reader take.
    const bool allowed = capabilities.getRegion() == PORTALPLUS_FULL_POWER_REGION ||
                         (capabilities.getRegion() == PORTALPLUS_WIDE_REGION &&
                          capabilities.getCountryCode() == PORTALPLUS_WIDE_REGION_COUNTRY);
    if (!allowed) {
        return false;
    }
    for (const TransmitPowerEntry& entry : capabilities.getTransmitPowerTable()) {
        // Only an exact match counts: a table that goes from 3000 to 3100 without 3025 does not
        // qualify.
        if (entry.transmitPowerValue == static_cast<int>(PORTALPLUS_FULL_POWER)) {
            return true;
        }
    }
    return false;
}

std::string BasicConfigurationService::communicationsStandardName(int standard) {
    // Counted from the array, so a name added at its end is covered without a change here. At
    // present 0 to 9 have names; negative and higher numbers get the reserved text.
    constexpr int count = static_cast<int>(sizeof(COMMUNICATIONS_STANDARDS) / sizeof(COMMUNICATIONS_STANDARDS[0]));
    if (standard < 0 || standard >= count) {
        return "Reserved for future use";
    }
    return COMMUNICATIONS_STANDARDS[standard];
}

// Starts from the section's own defaults and applies the reader's rules on top. Without
// capabilities there is nothing to fit, so the result has one enabled antenna and otherwise the
// defaults.
std::shared_ptr<INTERFACES::IRFIDSettings> BasicConfigurationService::createRFIDSettings() {
    auto rfid = std::make_shared<BasicRFIDSettings>(operationMode);
    if (!capabilities) {
        addDefaultAntennas(*rfid, 1);
        return rfid;
    }
    addDefaultAntennas(*rfid, capabilities->getMaxAntennas());
    // Kept in a named variable because initFrequencyChannels takes the pointer by non-const
    // reference and could not bind to a temporary.
    auto reader = rfid->getReaderSettings();
    if (reader) {
        applyReaderModeRule(*reader, *capabilities);
        // This service's own channels even when a decorator wraps it.
        BasicConfigurationService::initFrequencyChannels(reader);
    }
    applyPortalPlusPresets(*rfid, *capabilities);
    applyCabReadingTimeRule(*rfid, *capabilities);
    // The nested load, XML and check steps of ARFIDSettings skip a null section, so the UHF part
    // then takes no part in them.
    if (capabilities->hasAntennaHubs()) {
        // Hubs take the ports over; the single-antenna applications cannot run on them.
        rfid->setUHFSettings(nullptr);
    }
    return rfid;
}

std::shared_ptr<INTERFACES::IDataFilterSettings> BasicConfigurationService::createDataFilterSettings() {
    auto filter = std::make_shared<BasicDataFilterSettings>();
    if (capabilities) {
        // Clearing first makes the number of masks equal to the reader's limit, whatever the new
        // object starts with; a limit of 0 leaves none. Without capabilities the object's own
        // masks stay.
        filter->clearGen2Codemasks();
        for (int i = 0; i < capabilities->getMaxSelectFiltersPerQuery(); ++i) {
            filter->addGen2Codemask(Gen2Codemask{});
        }
    }
    return filter;
}

std::shared_ptr<INTERFACES::IDataOutputSettings> BasicConfigurationService::createDataOutputSettings() {
    auto output = std::make_shared<BasicDataOutputSettings>();
    // Without capabilities the model is unknown, and the keyboard wedge keeps the default of the
    // output settings.
    if (capabilities && capabilities->getModelNumber() == SERIAL_OVER_USB_MODEL) {
        output->setEnableKeyboardWedge(false);
    }
    return output;
}

// Null means that the combo function is not offered. On the serial-over-USB model the serial port
// alone decides and hubs are not looked at; on the others a hub rules it out.
std::shared_ptr<INTERFACES::IComboSettings> BasicConfigurationService::createComboSettings() {
    if (!capabilities) {
        return nullptr;
    }
    // The combo reader hangs on the serial port; hubs take the place it needs elsewhere.
    const bool available = capabilities->getModelNumber() == SERIAL_OVER_USB_MODEL
                               ? capabilities->isSerialPortAvailable()
                               : !capabilities->hasAntennaHubs();
    if (!available) {
        return nullptr;
    }
    return std::make_shared<BasicComboSettings>();
}

std::shared_ptr<INTERFACES::IGPOSettings> BasicConfigurationService::createGPOSettings() {
    if (!capabilities) {
        return nullptr;
    }
    // Hubs rule out the outputs except on the serial-over-USB model, which gets them either way.
    if (capabilities->getModelNumber() != SERIAL_OVER_USB_MODEL && capabilities->hasAntennaHubs()) {
        return nullptr;
    }
    auto gpo = std::make_shared<BasicGPOSettings>();
    std::vector<std::shared_ptr<INTERFACES::IGPOItem>> items;
    // Ports count from 1. A reader without outputs gets settings with an empty list, not null.
    for (int port = 1; port <= capabilities->getNumGpos(); ++port) {
        items.push_back(std::make_shared<BasicGPOItem>(port));
    }
    gpo->setGPOItems(items);
    return gpo;
}

std::shared_ptr<INTERFACES::ISystemSettings> BasicConfigurationService::createSystemSettings() {
    auto system = std::make_shared<BasicSystemSettings>();
    // The device information below comes entirely from the capabilities, so without them its
    // fields keep their defaults.
    if (!capabilities) {
        return system;
    }
    if (capabilities->hasAntennaHubs()) {
        system->setEnabledSerialPort(false);
    }
    system->setInformationModel(capabilities->getModelName());
    system->setInformationHwVersion(capabilities->getPcbaVersion());
    system->setInformationSerialNumber(capabilities->getSerialNumber());
    system->setInformationFwVersion(capabilities->getSoftwareVersion());
    system->setInformationSwVersion(capabilities->getApplicationVersion());
    system->setInformationRegionCode(communicationsStandardName(capabilities->getCommunicationsStandard()));
    system->setInformationCountryCode(std::to_string(static_cast<unsigned>(capabilities->getCountryCode())));
    // Comes after the hub rule and overrides it: on this model with hubs and an available serial
    // port, the port ends up enabled.
    if (capabilities->getModelNumber() == SERIAL_OVER_USB_MODEL) {
        system->setEnabledSerialPort(capabilities->isSerialPortAvailable());
    }
    return system;
}

std::shared_ptr<INTERFACES::INetworkSettings> BasicConfigurationService::createNetworkSettings() {
    return std::make_shared<BasicNetworkSettings>();
}

// Null says that this service offers no mixed population; AdvancedConfigurationService overrides
// the method to supply it.
std::shared_ptr<INTERFACES::IMixedPopulationSettings> BasicConfigurationService::createMixedPopulationSettings() {
    return nullptr;
}

// Hands over one pair of position and frequency per table entry, in table order; an empty table
// gives an empty list. With no capabilities or no reader section it does nothing, so the section
// keeps the channels it has.
void BasicConfigurationService::initFrequencyChannels(std::shared_ptr<INTERFACES::IReaderSettings>& reader) {
    if (!capabilities || !reader) {
        return;
    }
    INTERFACES::IReaderSettings::ChannelList channels;
    for (const FrequencyEntry& entry : capabilities->getFrequencyTable()) {
        channels.emplace_back(entry.position, entry.frequency);
    }
    reader->setFrequencyChannel(channels);
}

}  // namespace GLOBAL
