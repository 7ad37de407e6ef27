#pragma once

#include <string>

#include "core/Object.h"
#include "core/Sha256.h"
#include "web/json/JsonModel.h"

namespace CIM_Subsystem {

// The one SHA-256 helper of the program, under the name the cloud code uses: 64 upper-case
// hexadecimal characters (configuration and capabilities hashes, the device UID).
using GLOBAL::sha256Hex;

// Root of every cloud message and of the internal events of the cloud connection (kinds 21
// to 32). Outgoing messages render themselves as one compact JSON object that begins with
// "timestamp" and "device_uuid"; received ones keep the text they came with and read it
// into their fields with parse.
//
// Threads: a message is touched by one thread at a time (the one that builds it, then the
// one that takes it from a queue or the bus); it holds no lock.
class AMQTTMessage : public GLOBAL::Object {
public:
    ~AMQTTMessage() override = default;

    virtual std::string getTimestamp() const { return timestamp; }
    virtual void setTimestamp(const std::string& value) { timestamp = value; }
    virtual std::string getDeviceUuid() const { return deviceUuid; }
    virtual void setDeviceUuid(const std::string& value) { deviceUuid = value; }
    virtual std::string getMessageId() const { return messageId; }

    // The payload text: write into a fresh compact writer.
    virtual std::string toJSON() const = 0;
    // Reads the received payload into the fields; a payload that is no JSON object, and
    // a member of another type than expected, count as absent.
    virtual void parse() = 0;
    // One whole JSON object at the writer's position.
    virtual void write(JsonModel::Writer& writer) const = 0;

    // Each takes the value only when it has the expected type (an unsigned 64-bit number,
    // a string), and keeps the field as it was otherwise.
    virtual void setTimestampMs(const rapidjson::Value& value);
    virtual void setDeviceUuidFromJSON(const rapidjson::Value& value);
    virtual void setMessageIdFromJSON(const rapidjson::Value& value);

    const std::string& getPayload() const { return payload; }

protected:
    AMQTTMessage() = default;
    explicit AMQTTMessage(std::string payload) : payload(std::move(payload)) {}

    // What every toJSON does: the class's write into a fresh writer, as one text.
    std::string render() const;
    // "timestamp" and "device_uuid", the first two members of every payload object.
    void writeBase(JsonModel::Writer& writer) const;
    // Parses the payload; a text that is not one JSON object leaves the root null (or of
    // whatever kind it is), which the readers treat as having no members.
    void parsePayload(rapidjson::Document& document) const;
    // The three base keys of a received root object, each when present.
    void readBase(const rapidjson::Value& root);

    std::string timestamp;
    std::string deviceUuid;
    std::string payload;
    std::string messageId;

    const std::string keyMessageId{"message_id"};
    const std::string keyTimestamp{"timestamp"};
    const std::string keyDeviceUuid{"device_uuid"};
};

// Writes a text as a JSON string, whole: a NUL byte inside becomes \u0000 instead of ending it.
void writeText(JsonModel::Writer& writer, const std::string& text);
void writeKey(JsonModel::Writer& writer, const std::string& key);
// The member `key` of `object` (the first of that name), or null when `object` is not an
// object or has no such member.
const rapidjson::Value* findMember(const rapidjson::Value& object, const std::string& key);

// The system clock now, in whole milliseconds since the Unix epoch, as decimal text (a minus
// sign only before the epoch).
std::string timestampNow();

// Fills what the MQTT output gives every outgoing message just before it is turned into
// text: the current time and the device UID.
void stampOutgoing(AMQTTMessage& message);

// The internal events of the connection's control thread: no data, no payload.
template <int Kind>
class MQTTInternalMessage : public AMQTTMessage {
public:
    int getType() const override { return Kind; }
    std::string toJSON() const override { return std::string(); }
    void parse() override {}
    void write(JsonModel::Writer&) const override {}
};

// Run the configuration of the connection again.
class MQTTConfigureMessage : public MQTTInternalMessage<GLOBAL::MQTT_CONFIGURE> {};
// The broker accepted the connection.
class MQTTConnectedMessage : public MQTTInternalMessage<GLOBAL::MQTT_CONNECTED> {};
// Disconnect, wait a random 1 to 10 s, configure again.
class MQTTReConnectMessage : public MQTTInternalMessage<GLOBAL::MQTT_RECONNECT> {};
// Close the connection to the broker.
class MQTTDisconnectMessage : public MQTTInternalMessage<GLOBAL::MQTT_DISCONNECT> {};
// The cloud's start command arrived (its payload is not kept).
class MQTTStartMessage : public MQTTInternalMessage<GLOBAL::MQTT_START> {};

}  // namespace CIM_Subsystem
