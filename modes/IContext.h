#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/Dispatcher.h"
#include "core/Object.h"
#include "settings/ISettings.h"

namespace INTERFACES {

class IRFIDSettings;
class IDataFilterSettings;
class IDataOutputSettings;
class IComboSettings;
class IGPOSettings;
class ISystemSettings;
class INetworkSettings;

// One complete configuration of the application for one operation mode: its settings
// sections and the dispatcher of the reader manager. A context is a bus message (kind 0,
// or 1 when submitted for checking) and, through ISettings, the root of the
// configuration document: each concrete class writes and reads the whole document.
//
// settingsMutex guards the seven section pointers and `dispatcher`; `type` is set by the
// sender before the context is sent and read by receivers afterwards.
class IContext : public GLOBAL::Object, public ISettings {
public:
    ~IContext() override = default;

    int getType() const override { return type; }
    virtual void setType(int kind) { type = kind; }

    virtual std::shared_ptr<IContext> clone() const = 0;
    // The fixed operation-mode number of the concrete class.
    virtual int getOperationMode() const { return 0; }

    virtual void setDispatcher(Dispatcher* value);
    virtual Dispatcher* getDispatcher();

    // Each getter hands out the context's own section (shared, not copied); an empty
    // pointer means the context has no such section.
    virtual std::shared_ptr<IRFIDSettings> getRFIDSettings();
    virtual void setRFIDSettings(const std::shared_ptr<IRFIDSettings>& value);
    virtual std::shared_ptr<IDataFilterSettings> getDataFilterSettings();
    virtual void setDataFilterSettings(const std::shared_ptr<IDataFilterSettings>& value);
    virtual std::shared_ptr<IDataOutputSettings> getDataOutputSettings();
    virtual void setDataOutputSettings(const std::shared_ptr<IDataOutputSettings>& value);
    virtual std::shared_ptr<IComboSettings> getComboSettings();
    virtual void setComboSettings(const std::shared_ptr<IComboSettings>& value);
    virtual std::shared_ptr<IGPOSettings> getGPOSettings();
    virtual void setGPOSettings(const std::shared_ptr<IGPOSettings>& value);
    virtual std::shared_ptr<ISystemSettings> getSystemSettings();
    virtual void setSystemSettings(const std::shared_ptr<ISystemSettings>& value);
    virtual std::shared_ptr<INetworkSettings> getNetworkSettings();
    virtual void setNetworkSettings(const std::shared_ptr<INetworkSettings>& value);

    // The context is the document root, not a section: it has no element text of its own.
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

protected:
    IContext() = default;

    int type = GLOBAL::CONTEXT;

    // Frame of the configuration document, the same for every mode.
    const std::string xmlHeader = "<?xml version=\"1.0\" ?>";
    const std::string xmlRootOpen = "<TavelinSettings>";
    const std::string xmlRootClose = "</TavelinSettings>";
    const std::string xmlModeOpen = "<current_operation_mode>";
    const std::string xmlModeClose = "</current_operation_mode>";

    mutable std::mutex settingsMutex;
    std::shared_ptr<IRFIDSettings> rfidSettings;
    std::shared_ptr<IDataFilterSettings> dataFilterSettings;
    std::shared_ptr<IDataOutputSettings> dataOutputSettings;
    std::shared_ptr<IComboSettings> comboSettings;
    std::shared_ptr<IGPOSettings> gpoSettings;
    std::shared_ptr<ISystemSettings> systemSettings;
    std::shared_ptr<INetworkSettings> networkSettings;
    Dispatcher* dispatcher = nullptr;  // the reader manager's; not owned
};

}  // namespace INTERFACES
