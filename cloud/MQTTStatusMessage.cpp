/*
 * Turns one status reading into the JSON object that goes to the cloud. The constructor copies its
 * values, so the message no longer depends on the caller's list, and write renders those copies.
 */
#include "cloud/MQTTStatusMessage.h"

namespace CIM_Subsystem {

MQTTStatusMessage::MQTTStatusMessage(const std::vector<unsigned>& antennaConnection, bool readingWindow,
                                     int readingCount, bool communicationError)
    : antennaConnection(antennaConnection),
      readingWindow(readingWindow),
      readingCount(readingCount),
      communicationError(communicationError) {}

void MQTTStatusMessage::write(JsonModel::Writer& writer) const {
    writer.StartObject();
    // Has to follow StartObject, because the base class adds its members to the same, still open
    // object, ahead of the four below.
    writeBase(writer);
    writeKey(writer, keyAntennaConnection);
    writer.StartArray();
    // An empty list still gives the key, with [] as its value.
    for (unsigned antenna : antennaConnection) writer.Uint(antenna);
    writer.EndArray();
    writeKey(writer, keyReadingWindow);
    writer.Bool(readingWindow);
    writeKey(writer, keyReadingCount);
    writer.Int(readingCount);
    writeKey(writer, keyCommunicationError);
    writer.Bool(communicationError);
    writer.EndObject();
}

std::shared_ptr<GLOBAL::Object> makeMQTTStatusMessage(const std::vector<unsigned>& antennaConnection,
                                                      bool readingWindow, int readingCount, bool communicationError) {
    return std::make_shared<MQTTStatusMessage>(antennaConnection, readingWindow, readingCount, communicationError);
}

}  // namespace CIM_Subsystem
