/*
 * Moves the fields shared by cloud messages between members and JSON text. On the way in,
 * parsePayload fills a document from the kept payload and readBase picks the base keys out of its
 * root. On the way out, stampOutgoing must come before render, because writeBase emits whatever
 * timestamp and device UID the message holds then.
 */
#include "cloud/AMQTTMessage.h"

#include <chrono>

#include "cloud/Topics.h"

namespace CIM_Subsystem {

void AMQTTMessage::setTimestampMs(const rapidjson::Value& value) {
    // Negative, fractional and quoted values fail this test. The number is kept as decimal text,
    // so 1700000000000 leaves writeBase as a quoted string.
    if (value.IsUint64()) {
        timestamp = std::to_string(value.GetUint64());
    }
}

void AMQTTMessage::setDeviceUuidFromJSON(const rapidjson::Value& value) {
    if (value.IsString()) {
        // Passing the length keeps text after an embedded NUL byte.
        deviceUuid.assign(value.GetString(), value.GetStringLength());
    }
}

void AMQTTMessage::setMessageIdFromJSON(const rapidjson::Value& value) {
    if (value.IsString()) {
        messageId.assign(value.GetString(), value.GetStringLength());
    }
}

std::string AMQTTMessage::render() const {
    rapidjson::StringBuffer buffer;
    JsonModel::Writer writer(buffer);
    write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void AMQTTMessage::writeBase(JsonModel::Writer& writer) const {
    writeKey(writer, keyTimestamp);
    writeText(writer, timestamp);
    writeKey(writer, keyDeviceUuid);
    writeText(writer, deviceUuid);
}

void AMQTTMessage::parsePayload(rapidjson::Document& document) const {
    JsonModel::parse(document, payload);
}

void AMQTTMessage::readBase(const rapidjson::Value& root) {
    // An absent key leaves its field untouched, so a value set earlier survives.
    if (const auto* value = findMember(root, keyTimestamp)) setTimestampMs(*value);
    if (const auto* value = findMember(root, keyDeviceUuid)) setDeviceUuidFromJSON(*value);
    if (const auto* value = findMember(root, keyMessageId)) setMessageIdFromJSON(*value);
}

void writeText(JsonModel::Writer& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeKey(JsonModel::Writer& writer, const std::string& key) {
    writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    // FindMember walks the members in document order, so a repeated key counts as sent first.
    const rapidjson::Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
    const auto it = object.FindMember(name);
    // The result points into the caller's document and is valid only while that lives unchanged.
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    // The cast drops the fraction: 1.9996 s gives 1999.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return std::to_string(static_cast<long long>(ms));
}

void stampOutgoing(AMQTTMessage& message) {
    message.setTimestamp(timestampNow());
    message.setDeviceUuid(deviceUid());
}

}  // namespace CIM_Subsystem
