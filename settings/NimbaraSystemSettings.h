#pragma once

#include <memory>
#include <string>

#include "settings/INimbaraSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Embedded in the system section: looks its elements up under SystemSettings and writes
// only its two elements. The token is a secret: it is never logged.
class NimbaraSystemSettings : public INTERFACES::INimbaraSettings {
public:
    NimbaraSystemSettings();
    NimbaraSystemSettings(const NimbaraSystemSettings&) = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::INimbaraSettings> clone() override;
    bool getEnableNimbara() override { return enableNimbara; }
    void setEnableNimbara(bool value) override { enableNimbara = value; }
    std::string getTokenNimbara() override { return tokenNimbara; }
    void setTokenNimbara(const std::string& value) override { tokenNimbara = value; }

    // No rule of its own; without capabilities an error with an empty text.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    static const SettingsFields<NimbaraSystemSettings>& fields();

    bool enableNimbara = false;
    std::string tokenNimbara;

    std::string sectionName;
};

}  // namespace GLOBAL
