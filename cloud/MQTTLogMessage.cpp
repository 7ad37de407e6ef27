/*
 * Keeps the values of one log line and writes them, after the base's keys, into one JSON object.
 */
#include "cloud/MQTTLogMessage.h"

namespace CIM_Subsystem {

// All three texts are plain strings, so a call that swaps two of them still compiles; the order
// here must be kept.
MQTTLogMessage::MQTTLogMessage(const std::string& ipAddress, const std::string& logMessage,
                               const std::string& readerName, int level)
    : ipAddress(ipAddress), readerName(readerName), logMessage(logMessage), level(level) {}

void MQTTLogMessage::write(JsonModel::Writer& writer) const {
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyIpAddress);
    writeText(writer, ipAddress);
    writeKey(writer, keyReaderName);
    writeText(writer, readerName);
    writeKey(writer, keyLogMessage);
    writeText(writer, logMessage);
    writeKey(writer, keyLevel);
    writer.Int(level);
    writer.EndObject();
}

}  // namespace CIM_Subsystem
