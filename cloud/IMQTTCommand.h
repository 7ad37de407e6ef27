#pragma once

#include <memory>
#include <string>

#include "web/json/Configuration.h"

namespace CIM_Subsystem {

// The commands the cloud can send, by the word in the payload's "command"/"name". The
// numbers are the cloud's; 5 is not used.
enum class MQTTCommandCode : int {
    UNKNOWN = -1,
    REQUEST_CONFIGURATION = 0,
    REQUEST_CAPABILITIES = 1,
    CHANGE_OPERATING_MODE = 2,
    UPGRADE = 3,
    REBOOT = 4,
    UPLOAD_PRESET = 6,
    DELETE_DEVICE = 7,
    START_LIVEREAD = 8,
    STOP_LIVEREAD = 9,
    START_READING = 10,
    STOP_READING = 11,
    RENEW_CERT = 12,
};

}  // namespace CIM_Subsystem

namespace INTERFACES {

// The parameters of a received cloud command. Every class answers every getter: the
// answers here are those of a getter that is not the class's own (the empty text, an
// empty configuration), and each class overrides only its own. Shared read-only once
// parsed, so they may outlive the message and be read from any thread.
class IMQTTCommandParams {
public:
    virtual ~IMQTTCommandParams() = default;

    virtual std::string getUpgradeUrl() const { return std::string(); }
    virtual std::string getUpgradeHash() const { return std::string(); }
    virtual std::string getFirmwareUrl() const { return std::string(); }
    virtual std::string getFirmwareHash() const { return std::string(); }
    // Read for no command but the change of operation mode.
    virtual int getMode() const { return 1; }
    virtual std::shared_ptr<Configuration> getConfiguration() const { return nullptr; }
    // The configuration as it was received, for the checks of a received document.
    virtual std::shared_ptr<const rapidjson::Document> getConfigurationDocument() const { return nullptr; }
    virtual std::string getToken() const { return std::string(); }
    virtual std::string getRenewCertUrl() const { return std::string(); }
    // Reads the value of "params"; a member of another type than expected counts as absent.
    virtual void parse(const rapidjson::Value& params) = 0;
};

// How the command handling sees a received command.
class IMQTTCommand {
public:
    virtual ~IMQTTCommand() = default;
    virtual CIM_Subsystem::MQTTCommandCode getCommand() const = 0;
    // Empty when the payload had no "command" or no "params".
    virtual std::shared_ptr<IMQTTCommandParams> getParams() const = 0;
};

}  // namespace INTERFACES
