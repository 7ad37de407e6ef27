/*
 * Writes one batch as a JSON object: the base's keys first, then the two numbers as strings, then
 * an array with one text for each record, in the order of the vector.
 */
#include "cloud/MQTTLiveReadMessage.h"

namespace CIM_Subsystem {

// The vector is copied, so the caller's own may go away; the records in it stay shared.
MQTTLiveReadMessage::MQTTLiveReadMessage(unsigned messageNumber, int epcCount,
                                         const std::vector<std::shared_ptr<GLOBAL::Response>>& records)
    : messageNumber(messageNumber), epcCount(epcCount), records(records) {}

void MQTTLiveReadMessage::write(JsonModel::Writer& writer) const {
    writer.StartObject();
    writeBase(writer);
    writeKey(writer, keyMessageNumber);
    writeText(writer, std::to_string(messageNumber));
    writeKey(writer, keyEpcCount);
    writeText(writer, std::to_string(epcCount));
    writeKey(writer, keyEpcs);
    writer.StartArray();
    for (const auto& record : records) {
        // An empty slot still stands for one buffered line; it has no text.
        writeText(writer, record ? record->toString() : std::string());
    }
    writer.EndArray();
    writer.EndObject();
}

}  // namespace CIM_Subsystem
