#pragma once

#include <memory>

#include "settings/ConfigurationServiceDecorator.h"

namespace GLOBAL {

// The cloud part of the system settings.
class NimbaraConfigurationService : public ConfigurationServiceDecorator {
public:
    explicit NimbaraConfigurationService(std::unique_ptr<INTERFACES::IConfigurationService> inner)
        : ConfigurationServiceDecorator(std::move(inner)) {}

    std::shared_ptr<INTERFACES::ISystemSettings> createSystemSettings() override;
};

}  // namespace GLOBAL
