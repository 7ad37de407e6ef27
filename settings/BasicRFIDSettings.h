#pragma once

#include <memory>
#include <string>

#include "settings/ARFIDSettings.h"

namespace GLOBAL {

// The RFID section of the ready-made applications: antenna entries, hub states and the
// reader, start/stop and UHF sections. It has no mixed-population and no ROF section.
class BasicRFIDSettings : public ARFIDSettings {
public:
    explicit BasicRFIDSettings(int operationMode);
    // Deep copy: new default sections replaced by clones of the source's; no hub states.
    BasicRFIDSettings(const BasicRFIDSettings& other);
    ~BasicRFIDSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::shared_ptr<INTERFACES::IRFIDSettings> clone() override;

    std::shared_ptr<INTERFACES::IMixedPopulationSettings> getMixedPopulationSettings() override { return nullptr; }
    void setMixedPopulationSettings(std::shared_ptr<INTERFACES::IMixedPopulationSettings>) override {}
    std::shared_ptr<INTERFACES::IROFRFIDSettings> getROFRFIDSettings() override { return nullptr; }
    void setROFRFIDSettings(std::shared_ptr<INTERFACES::IROFRFIDSettings>) override {}
    bool getEnableMultiMode() override { return false; }
    void setEnableMultiMode(bool) override {}

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;
};

}  // namespace GLOBAL
