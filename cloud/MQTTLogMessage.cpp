#include "cloud/MQTTLogMessage.h"

namespace CIM_Subsystem {

MQTTLogMessage::MQTTLogMessage(const std::string& ipAddress, const std::string& logMessage,
                               const std::string& readerName, int level)
    : ipAddress(ipAddress), readerName(readerName), logMessage(logMessage), level(level) {}

}  // namespace CIM_Subsystem
