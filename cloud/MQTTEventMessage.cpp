/*
 * Serialises an event as one JSON object, with whatever writeBase adds placed ahead of the
 * optional status word.
 */
#include "cloud/MQTTEventMessage.h"

namespace CIM_Subsystem {

MQTTEventMessage::MQTTEventMessage(const std::string& status) : status(status) {}

void MQTTEventMessage::write(JsonModel::Writer& writer) const {
    writer.StartObject();
    writeBase(writer);
    if (!status.empty()) {
        writeKey(writer, keyStatus);
        writeText(writer, status);
    }
    writer.EndObject();
}

}  // namespace CIM_Subsystem
