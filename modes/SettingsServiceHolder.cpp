#include "modes/SettingsServiceHolder.h"

#include "core/SettingsException.h"

namespace GLOBAL {

// Without a selected service there is no file: nothing exists, no mode is stored and
// nothing can be removed.
bool SettingsServiceHolder::exists() { return service != nullptr && service->exists(); }

int SettingsServiceHolder::readOperationMode() { return service == nullptr ? -1 : service->readOperationMode(); }

int SettingsServiceHolder::remove() { return service == nullptr ? -1 : service->remove(); }

void SettingsServiceHolder::save(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (service == nullptr) {
        throw EXCEPTION::SettingsException("No settings service available");
    }
    service->save(context);
}

void SettingsServiceHolder::load(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (service == nullptr) {
        throw EXCEPTION::SettingsException("No settings service available");
    }
    service->load(context);
}

}  // namespace GLOBAL
