/*
 * Builds settings through a wrapped service and adjusts what comes back: RFID settings lose their
 * mixed population where the operation mode does not keep it, and data output gains an FTP part.
 * Mixed population settings are made here without asking the wrapped service. A null from that
 * service is passed on as null.
 */
#include "settings/AdvancedConfigurationService.h"

#include "settings/BasicMixedPopulationSettings.h"
#include "settings/FTPOutputSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IRFIDSettings.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::IRFIDSettings> AdvancedConfigurationService::createRFIDSettings() {
    auto rfid = inner->createRFIDSettings();
    if (rfid && !keepsMixedPopulation(operationMode)) {
        dropMixedPopulation(*rfid);
    }
    return rfid;
}

std::shared_ptr<INTERFACES::IDataOutputSettings> AdvancedConfigurationService::createDataOutputSettings() {
    auto output = inner->createDataOutputSettings();
    if (output) {
        output->setAdvancedOutputSettings(std::make_shared<FTPOutputSettings>());
    }
    return output;
}

std::shared_ptr<INTERFACES::IMixedPopulationSettings> AdvancedConfigurationService::createMixedPopulationSettings() {
    return std::make_shared<BasicMixedPopulationSettings>();
}

}  // namespace GLOBAL
