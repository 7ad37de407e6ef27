#pragma once

#include <memory>
#include <string>

#include "cloud/AMQTTMessage.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"

namespace CIM_Subsystem {

// The reader's capabilities for the cloud (kind 27). Its "capabilities_hash" is always the
// empty text: the cloud takes the real digest only from the capabilities acknowledgement.
class MQTTCapMessage : public AMQTTMessage {
public:
    explicit MQTTCapMessage(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);

    int getType() const override { return GLOBAL::MQTT_CAPABILITIES; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    void write(JsonModel::Writer& writer) const override;

private:
    std::string capabilitiesHash;  // never filled
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    const std::string keyCapabilitiesHash{"capabilities_hash"};
    const std::string keyCapabilities{"capabilities"};
};

// The capabilities and the configuration together (kind 27), with the configuration hash
// of the context; the capabilities hash is empty as in MQTTCapMessage.
class MQTTCapConfigMessage : public AMQTTMessage {
public:
    MQTTCapConfigMessage(const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities,
                         const std::shared_ptr<INTERFACES::IContext>& context);

    int getType() const override { return GLOBAL::MQTT_CAPABILITIES; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    void write(JsonModel::Writer& writer) const override;

private:
    std::string capabilitiesHash;  // never filled
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::shared_ptr<INTERFACES::IContext> context;
    const std::string keyCapabilitiesHash{"capabilities_hash"};
    const std::string keyCapabilities{"capabilities"};
    const std::string keyConfigHash{"config_hash"};
    const std::string keyConfiguration{"configuration"};
};

}  // namespace CIM_Subsystem
