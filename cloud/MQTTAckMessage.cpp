/*
 * Writes an acknowledgement as one flat JSON object, closing it only after the params have added
 * their members.
 */
#include "cloud/MQTTAckMessage.h"

#include <utility>

namespace CIM_Subsystem {

MQTTAckMessage::MQTTAckMessage(std::string acknowledgedMessageId,
                               const std::shared_ptr<INTERFACES::IMQTTAckParams>& params)
    : acknowledgedMessageId(std::move(acknowledgedMessageId)), params(params) {}

void MQTTAckMessage::write(JsonModel::Writer& writer) const {
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyAckMessageId);
    writeText(writer, acknowledgedMessageId);
    writeKey(writer, keySuccess);
    writer.Bool(success);
    if (!success && !errorMessage.empty()) {
        writeKey(writer, keyErrorMessage);
        writeText(writer, errorMessage);
    }
    // The params write bare keys and values, so the object must still be open. They are written on
    // failure as well as on success.
    if (params) {
        params->write(writer);
    }
    writer.EndObject();
}

}  // namespace CIM_Subsystem
