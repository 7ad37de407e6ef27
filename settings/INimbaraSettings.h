#pragma once

#include <memory>
#include <string>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// The cloud part of the system section: the switch of the cloud connection and the
// provisioning token. Its elements stand inside SystemSettings.
class INimbaraSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<INimbaraSettings> clone() = 0;
    virtual bool getEnableNimbara() = 0;
    virtual void setEnableNimbara(bool value) = 0;
    virtual std::string getTokenNimbara() = 0;
    virtual void setTokenNimbara(const std::string& value) = 0;
};

}  // namespace INTERFACES
