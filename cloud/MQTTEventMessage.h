#pragma once

#include <string>

#include "cloud/AMQTTMessage.h"

namespace CIM_Subsystem {

// An event for one of the event topics (kind 30): a status word, or nothing at all.
class MQTTEventMessage : public AMQTTMessage {
public:
    explicit MQTTEventMessage(const std::string& status);

    int getType() const override { return GLOBAL::MQTT_EVENT; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    // "status" is left out when the status word is empty.
    void write(JsonModel::Writer& writer) const override;

    const std::string& getStatus() const { return status; }

private:
    std::string status;
    const std::string keyStatus{"status"};
};

}  // namespace CIM_Subsystem
