#pragma once

#include <memory>
#include <string>

#include "settings/ARFIDSettings.h"

namespace GLOBAL {

// The RFID section of the free reading modes and of ROF: the plain parts plus a
// mixed-population section and a ROF section. The ROF section is written after the
// antenna entries, is never checked and survives a copy only in the ROF mode.
class DualRFIDSettings : public ARFIDSettings {
public:
    explicit DualRFIDSettings(int operationMode);
    // Deep copy of the sections the source holds; see the class comment for ROF.
    DualRFIDSettings(const DualRFIDSettings& other);
    ~DualRFIDSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::shared_ptr<INTERFACES::IRFIDSettings> clone() override;

    std::shared_ptr<INTERFACES::IMixedPopulationSettings> getMixedPopulationSettings() override {
        return mixedPopulationSettings;
    }
    void setMixedPopulationSettings(std::shared_ptr<INTERFACES::IMixedPopulationSettings> s) override {
        mixedPopulationSettings = std::move(s);
    }
    std::shared_ptr<INTERFACES::IROFRFIDSettings> getROFRFIDSettings() override { return rofSettings; }
    void setROFRFIDSettings(std::shared_ptr<INTERFACES::IROFRFIDSettings> s) override { rofSettings = std::move(s); }
    bool getEnableMultiMode() override;
    void setEnableMultiMode(bool enabled) override;

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    std::shared_ptr<INTERFACES::IMixedPopulationSettings> mixedPopulationSettings;
    std::shared_ptr<INTERFACES::IROFRFIDSettings> rofSettings;
};

}  // namespace GLOBAL
