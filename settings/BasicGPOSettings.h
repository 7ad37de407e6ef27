#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IGPOSettings.h"

namespace GLOBAL {

// The GPOSettings section: the reader's output ports in list order. Loading renumbers the
// items 1, 2, 3, ... and updates them; it never adds items, and a document holding the
// section keeps only the items up to the last port it names (none when it names none).
class BasicGPOSettings : public INTERFACES::IGPOSettings {
public:
    BasicGPOSettings();
    // Deep copy: every item is cloned.
    BasicGPOSettings(const BasicGPOSettings& other);
    BasicGPOSettings& operator=(const BasicGPOSettings&) = delete;
    ~BasicGPOSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IGPOSettings> clone() override;
    std::vector<std::shared_ptr<INTERFACES::IGPOItem>> getGPOItems() const override { return items; }
    void setGPOItems(const std::vector<std::shared_ptr<INTERFACES::IGPOItem>>& list) override;
    void clearGPOItems() override { items.clear(); }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // "<gpo_" + port + suffix, e.g. <gpo_2_mode>.
    std::string itemTag(const std::string& piece, int port, const std::string& suffix) const;

    std::vector<std::shared_ptr<INTERFACES::IGPOItem>> items;

    std::string sectionName = "GPOSettings";
    std::string sectionOpen = "<GPOSettings>";
    std::string sectionClose = "</GPOSettings>";
    std::string openPiece = "<gpo_";
    std::string closePiece = "</gpo_";
    std::string modeSuffix = "_mode>";
    std::string activeLevelSuffix = "_active_level>";
    std::string pulseWidthSuffix = "_pulse_width>";
    std::string antennaSelectorSuffix = "_antenna_selector>";
};

}  // namespace GLOBAL
