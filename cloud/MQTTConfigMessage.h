#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/AMQTTMessage.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "web/json/DocumentChecks.h"

namespace CIM_Subsystem {

// The device's configuration (kind 26), both ways. Sent, it carries the configuration
// document of its context with the configuration hash. Received on the configuration
// topic, it keeps the payload; the MQTT output gives it the current context and
// capabilities, and parse applies the received configuration onto that very context and
// marks it submitted (kind 1).
class MQTTConfigMessage : public AMQTTMessage {
public:
    // For sending.
    MQTTConfigMessage(const std::shared_ptr<INTERFACES::IContext>& context,
                      const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    // Received: the payload is read by parse.
    explicit MQTTConfigMessage(const std::string& payload);

    int getType() const override { return GLOBAL::MQTT_CONFIG; }
    std::string toJSON() const override { return render(); }
    // Reads "timestamp", "device_uuid", "old_config_hash", "message_id" and applies
    // "configuration", each only when present with its type (a received "config_hash" is
    // not read). A payload that is not a JSON object changes nothing.
    void parse() override;
    // "config_hash" and "configuration"; never "old_config_hash" or "message_id".
    void write(JsonModel::Writer& writer) const override;

    void setContext(const std::shared_ptr<INTERFACES::IContext>& value) { context = value; }
    void setCapabilities(const std::shared_ptr<GLOBAL::ContextCapabilities>& value) { capabilities = value; }
    std::shared_ptr<INTERFACES::IContext> getContext() const { return context; }
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const { return capabilities; }
    std::string getOldConfigHash() const { return oldConfigHash; }
    // Why the received configuration was not taken; nothing found when it was (or when the
    // payload held none).
    const DocumentFault& getFault() const { return fault; }
    // The keys of the received configuration that the document of its mode lacks, which
    // were not taken (keysNotTaken); empty when it named none or was refused.
    const std::vector<DocumentFault>& getNotTaken() const { return notTaken; }

    // Applies a received configuration document onto the message's context, after the checks
    // every received configuration meets, and marks it submitted. Without a context there is
    // nothing to apply onto and nothing changes; a document the checks refuse is kept as the
    // fault, and the context is then not to be submitted.
    void applyConfiguration(const rapidjson::Value& value);

private:
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::string oldConfigHash;
    DocumentFault fault;
    std::vector<DocumentFault> notTaken;
    const std::string keyConfigHash{"config_hash"};
    const std::string keyConfiguration{"configuration"};
    const std::string keyOldConfigHash{"old_config_hash"};
};

}  // namespace CIM_Subsystem
