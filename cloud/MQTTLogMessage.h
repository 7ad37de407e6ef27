#pragma once

#include <string>

#include "cloud/AMQTTMessage.h"

namespace CIM_Subsystem {

// One log line bound for the cloud log topic (kind 32). Built by the cloud log sink on the
// logger's thread and handed, unchanged, through the output hub to the MQTT output, whose
// log thread stamps it and publishes it.
class MQTTLogMessage : public AMQTTMessage {
public:
    // The log text comes before the reader name here, while the stored fields and the
    // published JSON put the reader name first.
    MQTTLogMessage(const std::string& ipAddress, const std::string& logMessage, const std::string& readerName,
                   int level);

    int getType() const override { return GLOBAL::MQTT_LOG; }
    std::string toJSON() const override { return render(); }
    void parse() override {}
    // "level" goes last, as a JSON number.
    void write(JsonModel::Writer& writer) const override;

    const std::string& getIpAddress() const { return ipAddress; }
    const std::string& getReaderName() const { return readerName; }
    const std::string& getLogMessage() const { return logMessage; }
    int getLevel() const { return level; }

private:
    std::string ipAddress;
    std::string readerName;
    std::string logMessage;
    int level;
    const std::string keyLevel{"level"};
    const std::string keyIpAddress{"ip_address"};
    const std::string keyReaderName{"reader_name"};
    const std::string keyLogMessage{"log_message"};
};

}  // namespace CIM_Subsystem
