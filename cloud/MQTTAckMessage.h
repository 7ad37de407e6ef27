#pragma once

#include <memory>
#include <string>

#include "cloud/AMQTTMessage.h"
#include "cloud/MQTTAckParams.h"

namespace CIM_Subsystem {

// The acknowledgement of a cloud command or configuration (kind 28): the acknowledged
// message id, success, an error text on failure and the params' members beside them.
class MQTTAckMessage : public AMQTTMessage {
public:
    MQTTAckMessage(std::string acknowledgedMessageId, const std::shared_ptr<INTERFACES::IMQTTAckParams>& params);

    int getType() const override { return GLOBAL::MQTT_ACK; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    // "error_message" only on failure with a text; the base message id is not written.
    void write(JsonModel::Writer& writer) const override;

    void setSuccess(bool value) { success = value; }
    void setErrorMessage(const std::string& value) { errorMessage = value; }
    const std::string& getAcknowledgedMessageId() const { return acknowledgedMessageId; }

private:
    std::string acknowledgedMessageId;
    std::shared_ptr<INTERFACES::IMQTTAckParams> params;
    bool success = false;
    std::string errorMessage;
    const std::string keySuccess{"success"};
    const std::string keyAckMessageId{"message_id"};
    const std::string keyErrorMessage{"error_message"};
};

}  // namespace CIM_Subsystem
