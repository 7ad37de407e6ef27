#pragma once

#include <memory>

#include "settings/ConfigurationServiceDecorator.h"

namespace GLOBAL {

// The FTP report output, and mixed population only where the mode reads freely.
class AdvancedConfigurationService : public ConfigurationServiceDecorator {
public:
    explicit AdvancedConfigurationService(std::unique_ptr<INTERFACES::IConfigurationService> inner)
        : ConfigurationServiceDecorator(std::move(inner)) {}

    std::shared_ptr<INTERFACES::IRFIDSettings> createRFIDSettings() override;
    std::shared_ptr<INTERFACES::IDataOutputSettings> createDataOutputSettings() override;
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> createMixedPopulationSettings() override;
};

}  // namespace GLOBAL
