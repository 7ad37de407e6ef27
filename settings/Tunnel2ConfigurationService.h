#pragma once

#include <memory>

#include "settings/ConfigurationServiceDecorator.h"

namespace GLOBAL {

// The reader part with the conveyor values (encoder, output point) for every ready-made
// application.
class Tunnel2ConfigurationService : public ConfigurationServiceDecorator {
public:
    explicit Tunnel2ConfigurationService(std::unique_ptr<INTERFACES::IConfigurationService> inner)
        : ConfigurationServiceDecorator(std::move(inner)) {}

    std::shared_ptr<INTERFACES::IRFIDSettings> createRFIDSettings() override;
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> createMixedPopulationSettings() override;
};

}  // namespace GLOBAL
