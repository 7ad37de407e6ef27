#pragma once

#include <memory>

#include "modes/ISettingsService.h"

namespace GLOBAL {

// Works on whichever settings file the reader manager has selected (the configuration
// file or its shadow copy). The services are owned elsewhere and outlive the holder.
// Not thread-safe: selecting and calling are two steps.
class SettingsServiceHolder {
public:
    void setService(INTERFACES::ISettingsService* value) { service = value; }

    // Without a selected service: false, -1 and -1.
    bool exists();
    int readOperationMode();
    int remove();
    // Throw "No settings service available" when no service is selected.
    void save(const std::shared_ptr<INTERFACES::IContext>& context);
    void load(const std::shared_ptr<INTERFACES::IContext>& context);

private:
    INTERFACES::ISettingsService* service = nullptr;
};

}  // namespace GLOBAL
