#pragma once

#include <memory>
#include <vector>

#include "settings/IGPOItem.h"
#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// The GPOSettings section: one item per output port of the reader.
class IGPOSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IGPOSettings> clone() = 0;
    // A copy of the list; the items themselves are shared with the section.
    virtual std::vector<std::shared_ptr<IGPOItem>> getGPOItems() const = 0;
    // Replaces the whole list; the given items are shared, not copied.
    virtual void setGPOItems(const std::vector<std::shared_ptr<IGPOItem>>& items) = 0;
    virtual void clearGPOItems() = 0;
};

}  // namespace INTERFACES
