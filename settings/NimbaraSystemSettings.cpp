/*
 * Loads and writes the cloud part of the system settings from one field table, so both directions
 * use the same element names. The section name given in the constructor steers the lookups only;
 * toXML passes no enclosing element.
 */
#include "settings/NimbaraSystemSettings.h"

namespace GLOBAL {

NimbaraSystemSettings::NimbaraSystemSettings() : sectionName("SystemSettings") {}

const SettingsFields<NimbaraSystemSettings>& NimbaraSystemSettings::fields() {
    using F = SettingsField<NimbaraSystemSettings>;
    using S = NimbaraSystemSettings;
    // Built once, on first use, and shared by all instances; it holds member and setter pointers,
    // not values.
    static const SettingsFields<S> list = {
        F::flag("enable_nimbara", &S::enableNimbara, &S::setEnableNimbara),
        F::text("token_nimbara", &S::tokenNimbara, &S::setTokenNimbara),
    };
    return list;
}

// Copies through the copy constructor, so a new member is cloned without further work.
std::shared_ptr<INTERFACES::INimbaraSettings> NimbaraSystemSettings::clone() {
    return std::make_shared<NimbaraSystemSettings>(*this);
}

std::string NimbaraSystemSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

int NimbaraSystemSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string NimbaraSystemSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

std::shared_ptr<ResponseError> NimbaraSystemSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    return nullptr;
}

}  // namespace GLOBAL
