#include "cloud/MQTTStatusMessage.h"

namespace CIM_Subsystem {

MQTTStatusMessage::MQTTStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow,
                                     int readingCount, bool communicationError)
    : antennaConnection(antennaConnection),
      readingWindow(readingWindow),
      readingCount(readingCount),
      communicationError(communicationError) {}

std::shared_ptr<GLOBAL::Object> makeMQTTStatusMessage(const std::vector<unsigned>& antennaConnection,
                                                      bool readingWindow, int readingCount, bool communicationError) {
    return std::make_shared<MQTTStatusMessage>(antennaConnection, readingWindow, readingCount, communicationError);
}

}  // namespace CIM_Subsystem
