#include "settings/Tunnel2ConfigurationService.h"

#include "settings/BasicConfigurationService.h"
#include "settings/IRFIDSettings.h"
#include "settings/Tunnel2ReaderSettings.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::IRFIDSettings> Tunnel2ConfigurationService::createRFIDSettings() {
    auto rfid = inner->createRFIDSettings();
    if (!rfid || keepsMixedPopulation(operationMode)) {
        return rfid;
    }
    dropMixedPopulation(*rfid);
    // The new reader part starts from its own defaults, but its RF mode and its channels
    // are the reader's: a mode it lacks would fail the check, and a channel list of
    // another band could never hold a channel of this reader, so a stored choice of them
    // would load back empty.
    std::shared_ptr<INTERFACES::IReaderSettings> reader = std::make_shared<Tunnel2ReaderSettings>();
    if (const auto capabilities = inner->getCapabilities()) {
        BasicConfigurationService::applyReaderModeRule(*reader, *capabilities);
        inner->initFrequencyChannels(reader);
    }
    rfid->setReaderSettings(reader);
    return rfid;
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> Tunnel2ConfigurationService::createMixedPopulationSettings() {
    return nullptr;
}

}  // namespace GLOBAL
