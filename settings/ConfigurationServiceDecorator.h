#pragma once

#include <memory>

#include "settings/IConfigurationService.h"

namespace GLOBAL {

// A service that wraps another and changes only some of its sections. Every operation
// calls the wrapped service; a decorator overrides what it changes. The wrapped service is
// owned and destroyed with the decorator. setOperationMode keeps the whole chain on the
// same mode.
class ConfigurationServiceDecorator : public INTERFACES::IConfigurationService {
public:
    std::shared_ptr<ContextCapabilities> getCapabilities() override { return inner->getCapabilities(); }
    std::shared_ptr<INTERFACES::IRFIDSettings> createRFIDSettings() override { return inner->createRFIDSettings(); }
    std::shared_ptr<INTERFACES::IDataFilterSettings> createDataFilterSettings() override {
        return inner->createDataFilterSettings();
    }
    std::shared_ptr<INTERFACES::IDataOutputSettings> createDataOutputSettings() override {
        return inner->createDataOutputSettings();
    }
    std::shared_ptr<INTERFACES::IComboSettings> createComboSettings() override { return inner->createComboSettings(); }
    std::shared_ptr<INTERFACES::IGPOSettings> createGPOSettings() override { return inner->createGPOSettings(); }
    std::shared_ptr<INTERFACES::ISystemSettings> createSystemSettings() override {
        return inner->createSystemSettings();
    }
    std::shared_ptr<INTERFACES::INetworkSettings> createNetworkSettings() override {
        return inner->createNetworkSettings();
    }
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> createMixedPopulationSettings() override {
        return inner->createMixedPopulationSettings();
    }
    void initFrequencyChannels(std::shared_ptr<INTERFACES::IReaderSettings>& reader) override {
        inner->initFrequencyChannels(reader);
    }
    void setOperationMode(int mode) override {
        operationMode = mode;
        inner->setOperationMode(mode);
    }

    int getOperationMode() const { return operationMode; }

protected:
    // An empty inner service is not allowed; the chain is always built on a basic service.
    explicit ConfigurationServiceDecorator(std::unique_ptr<INTERFACES::IConfigurationService> inner)
        : inner(std::move(inner)) {}

    // The free reading modes (Expert, Tabletop) keep the mixed-population part; the
    // ready-made applications read one population only.
    static bool keepsMixedPopulation(int mode);
    // Multi mode off and the mixed-population part removed.
    static void dropMixedPopulation(INTERFACES::IRFIDSettings& rfid);

    std::unique_ptr<INTERFACES::IConfigurationService> inner;
    int operationMode = 1;
};

}  // namespace GLOBAL
