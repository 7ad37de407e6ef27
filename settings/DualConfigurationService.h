#pragma once

#include <memory>

#include "settings/ConfigurationServiceDecorator.h"

namespace GLOBAL {

// The RFID aggregate of the free reading modes and of ROF (mixed population and ROF
// parts) and the data filter with the working peak filter.
class DualConfigurationService : public ConfigurationServiceDecorator {
public:
    explicit DualConfigurationService(std::unique_ptr<INTERFACES::IConfigurationService> inner)
        : ConfigurationServiceDecorator(std::move(inner)) {}

    std::shared_ptr<INTERFACES::IRFIDSettings> createRFIDSettings() override;
    std::shared_ptr<INTERFACES::IDataFilterSettings> createDataFilterSettings() override;
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> createMixedPopulationSettings() override;
};

}  // namespace GLOBAL
