/*
 * Reads each command's parameters out of the JSON value of "params". A missing or mistyped member
 * leaves its field at the default, and no parse reports it, so a user of the getters must check
 * for empty or null values.
 */
#include "cloud/MQTTCommandParams.h"

#include "cloud/AMQTTMessage.h"

namespace CIM_Subsystem {

namespace {
void readText(const rapidjson::Value& params, const std::string& key, std::string& into) {
    const auto* value = findMember(params, key);
    if (value && value->IsString()) {
        into.assign(value->GetString(), value->GetStringLength());
    }
}
}  // namespace

void MQTTCommandOpModeChangeParams::parse(const rapidjson::Value& params) {
    const auto* value = findMember(params, keyMode);
    // Only a whole number that fits an int counts: 2.0 or "2" leaves mode at 1. The range of modes
    // is not checked here.
    if (value && value->IsInt()) {
        mode = value->GetInt();
    }
}

void MQTTCommandUpgradeParams::parse(const rapidjson::Value& params) {
    readText(params, keyUpgradeUrl, upgradeUrl);
    readText(params, keyUpgradeHash, upgradeHash);
    readText(params, keyFirmwareUrl, firmwareUrl);
    readText(params, keyFirmwareHash, firmwareHash);
}

void MQTTCommandUploadPresetParams::parse(const rapidjson::Value& params) {
    const auto* value = findMember(params, keyConfiguration);
    if (value && value->IsObject()) {
        configuration = std::make_shared<Configuration>(Configuration::fromJson(*value));
        received = std::make_shared<rapidjson::Document>();
        // Copied with the new document's own allocator, because the value belongs to a document
        // local to MQTTCommandMessage::parse, which these parameters outlive.
        received->CopyFrom(*value, received->GetAllocator());
    }
}

void MQTTCommandRenewCertsParams::parse(const rapidjson::Value& params) {
    readText(params, keyToken, token);
    readText(params, keyRenewCertUrl, renewCertUrl);
}

}  // namespace CIM_Subsystem
