/*
 * Lets the wrapped service build the system section, then attaches a new cloud part with default
 * values, unless the result was null.
 */
#include "settings/NimbaraConfigurationService.h"

#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::ISystemSettings> NimbaraConfigurationService::createSystemSettings() {
    auto system = inner->createSystemSettings();
    if (system) {
        system->setNimbaraSettings(std::make_shared<NimbaraSystemSettings>());
    }
    return system;
}

}  // namespace GLOBAL
