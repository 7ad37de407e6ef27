#include "settings/NimbaraSystemSettings.h"

namespace GLOBAL {

NimbaraSystemSettings::NimbaraSystemSettings()
    : sectionName("SystemSettings"), enableTag("enable_nimbara"), tokenTag("token_nimbara") {}

std::shared_ptr<INTERFACES::INimbaraSettings> NimbaraSystemSettings::clone() {
    return std::make_shared<NimbaraSystemSettings>(*this);
}

std::string NimbaraSystemSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

int NimbaraSystemSettings::load(const tinyxml2::XMLDocument* doc) {
    readBool(enableTag, doc, enableNimbara);
    // An empty token element never clears a stored token.
    readText(tokenTag, doc, tokenNimbara);
    return 0;
}

std::string NimbaraSystemSettings::toXML() {
    // The token is escaped like every text, so no token can break the file.
    return enableTag.wrap(formatBool(enableNimbara)) + tokenTag.wrap(escapeXml(tokenNimbara));
}

std::shared_ptr<ResponseError> NimbaraSystemSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities) {
        return std::make_shared<ResponseError>();
    }
    return nullptr;
}

}  // namespace GLOBAL
