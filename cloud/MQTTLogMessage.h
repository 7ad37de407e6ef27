#pragma once

#include <string>

#include "core/Object.h"

namespace CIM_Subsystem {

// One log line bound for the cloud log topic (kind 32). Built by the cloud log sink on the
// logger's thread and handed, unchanged, through the output hub to the MQTT output.
//
// First form: the four values and their getters. The common cloud message base (timestamp,
// device id, JSON writing) is added by the cloud-connection component.
class MQTTLogMessage : public GLOBAL::Object {
public:
    // The log text comes before the reader name here, while the stored fields and the
    // published JSON put the reader name first.
    MQTTLogMessage(const std::string& ipAddress, const std::string& logMessage, const std::string& readerName,
                   int level);

    int getType() const override { return GLOBAL::MQTT_LOG; }

    const std::string& getIpAddress() const { return ipAddress; }
    const std::string& getReaderName() const { return readerName; }
    const std::string& getLogMessage() const { return logMessage; }
    int getLevel() const { return level; }

private:
    std::string ipAddress;
    std::string readerName;
    std::string logMessage;
    int level;
};

}  // namespace CIM_Subsystem
