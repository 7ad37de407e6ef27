/*
 * Builds the RFID, data filter and mixed population sections for an operation mode, on top of a
 * wrapped configuration service that supplies the capabilities, the channel setup and the base
 * filter. An RFID aggregate starts with the same parts in every mode, is filled from the reader's
 * capabilities when they are known, and then loses or swaps the parts its mode does not use.
 */
#include "settings/DualConfigurationService.h"

#include "settings/BasicConfigurationService.h"
#include "settings/BasicMixedPopulationSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/DualRFIDSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "settings/RofRFIDSettings.h"
#include "settings/RofStartStopSettings.h"

namespace GLOBAL {

namespace {

// ROF reads on port 1 alone until the user picks main and sniff antennas.
void addRofAntennas(INTERFACES::IRFIDSettings& rfid, int ports) {
    // Antennas added earlier from the capabilities are removed first, so port 1 is not listed
    // twice. With ports = 4 the list becomes port 1 enabled and ports 2 to 4 disabled; with ports
    // = 1 the loop adds nothing.
    rfid.clearAntennas();
    auto first = std::make_shared<RofAntennaSettings>();
    first->setAntennaPort(1);
    first->setEnabledAntenna(true);
    rfid.addAntenna(first);
    for (int port = 2; port <= ports; ++port) {
        auto antenna = std::make_shared<RofAntennaSettings>();
        antenna->setAntennaPort(port);
        antenna->setEnabledAntenna(false);
        antenna->setMainAntenna(false);
        antenna->setSniffAntenna(false);
        rfid.addAntenna(antenna);
    }
}

}  // namespace

std::shared_ptr<INTERFACES::IRFIDSettings> DualConfigurationService::createRFIDSettings() {
    auto rfid = std::make_shared<DualRFIDSettings>(operationMode);
    const auto capabilities = inner->getCapabilities();
    if (capabilities) {
        BasicConfigurationService::addDefaultAntennas(*rfid, capabilities->getMaxAntennas());
        auto reader = rfid->getReaderSettings();
        if (reader) {
            BasicConfigurationService::applyReaderModeRule(*reader, *capabilities);
            inner->initFrequencyChannels(reader);
        }
        BasicConfigurationService::applyPortalPlusPresets(*rfid, *capabilities);
        BasicConfigurationService::applyCabReadingTimeRule(*rfid, *capabilities);
    }
    // The constructor creates a ROF section for every mode, so it is removed here, before the
    // early return below; the ROF branch puts a new one in.
    rfid->setROFRFIDSettings(nullptr);

    if (keepsMixedPopulation(operationMode)) {
        return rfid;
    }
    if (operationMode == ROF) {
        rfid->setROFRFIDSettings(std::make_shared<RofRFIDSettings>());
        // Without capabilities the port count is unknown: port 1 is the one port every
        // reader has, as in the aggregate built without capabilities.
        addRofAntennas(*rfid, capabilities ? capabilities->getMaxAntennas() : 1);
        rfid->setStartStopSettings(std::make_shared<RofStartStopSettings>());
    }
    dropMixedPopulation(*rfid);
    return rfid;
}

std::shared_ptr<INTERFACES::IDataFilterSettings> DualConfigurationService::createDataFilterSettings() {
    return std::make_shared<DualDataFilterSettings>(inner->createDataFilterSettings());
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> DualConfigurationService::createMixedPopulationSettings() {
    return std::make_shared<BasicMixedPopulationSettings>();
}

}  // namespace GLOBAL
