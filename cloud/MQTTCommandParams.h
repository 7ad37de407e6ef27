#pragma once

#include <memory>
#include <string>

#include "cloud/IMQTTCommand.h"

namespace CIM_Subsystem {

class MQTTCommandNoParams : public INTERFACES::IMQTTCommandParams {
public:
    void parse(const rapidjson::Value&) override {}
};

// "mode": the operation mode to change to; 1 when the params do not name one.
class MQTTCommandOpModeChangeParams : public INTERFACES::IMQTTCommandParams {
public:
    int getMode() const override { return mode; }
    void parse(const rapidjson::Value& params) override;

private:
    int mode = 1;
    const std::string keyMode{"mode"};
};

// Where to fetch the upgrade image and the firmware, with their hashes.
class MQTTCommandUpgradeParams : public INTERFACES::IMQTTCommandParams {
public:
    std::string getUpgradeUrl() const override { return upgradeUrl; }
    std::string getUpgradeHash() const override { return upgradeHash; }
    std::string getFirmwareUrl() const override { return firmwareUrl; }
    std::string getFirmwareHash() const override { return firmwareHash; }
    void parse(const rapidjson::Value& params) override;

private:
    std::string upgradeUrl;
    std::string upgradeHash;
    std::string firmwareUrl;
    std::string firmwareHash;
    const std::string keyUpgradeUrl{"upg_url"};
    const std::string keyUpgradeHash{"upg_hash"};
    const std::string keyFirmwareUrl{"fw_url"};
    const std::string keyFirmwareHash{"fw_hash"};
};

// A configuration preset to apply; its "config_hash" is not used.
class MQTTCommandUploadPresetParams : public INTERFACES::IMQTTCommandParams {
public:
    std::shared_ptr<Configuration> getConfiguration() const override { return configuration; }
    std::shared_ptr<const rapidjson::Document> getConfigurationDocument() const override { return received; }
    void parse(const rapidjson::Value& params) override;

private:
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<rapidjson::Document> received;
    const std::string keyConfiguration{"configuration"};
    const std::string keyConfigHash{"config_hash"};
};

// The token and the address for a certificate renewal.
class MQTTCommandRenewCertsParams : public INTERFACES::IMQTTCommandParams {
public:
    std::string getToken() const override { return token; }
    std::string getRenewCertUrl() const override { return renewCertUrl; }
    void parse(const rapidjson::Value& params) override;

private:
    std::string token;
    std::string renewCertUrl;
    const std::string keyToken{"token"};
    const std::string keyRenewCertUrl{"renewCertUrl"};
};

}  // namespace CIM_Subsystem
