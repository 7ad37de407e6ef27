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
    // The new reader part starts from its own defaults (channel list included). Its RF
    // mode still has to be one the reader offers, or the configuration would fail its own
    // check on a reader without the default mode.
    auto reader = std::make_shared<Tunnel2ReaderSettings>();
    if (const auto capabilities = inner->getCapabilities()) {
        BasicConfigurationService::applyReaderModeRule(*reader, *capabilities);
    }
    rfid->setReaderSettings(reader);
    return rfid;
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> Tunnel2ConfigurationService::createMixedPopulationSettings() {
    return nullptr;
}

}  // namespace GLOBAL
