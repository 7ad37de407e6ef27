#pragma once

#include <memory>

namespace INTERFACES {
class IEPC;
}

namespace GLOBAL {

class Response;

// Kind codes of every message on the bus. The numbers are part of every component's
// routing and must never change.
enum ObjectType : int {
    CONTEXT = 0,
    CONTEXT_SUBMITTED = 1,
    CAPABILITIES = 2,
    COMMAND_STRING = 3,
    COMMAND_LLRPM = 4,
    COMMAND_RORA = 5,
    COMMAND_DM = 6,
    COMMAND_RLLM = 7,
    RESPONSE_EPC = 8,
    RESPONSE_COMBO_EPC = 9,
    RESPONSE_INPUT_EPC = 10,
    RESPONSE_GPI = 11,
    RESPONSE_STATUS = 12,
    RESPONSE_LOGGER = 13,
    RESPONSE_ERROR = 14,
    RESPONSE_KEEPALIVE = 15,
    RESPONSE_NETWORK = 16,
    RESPONSE_COMMUNICATION_STATUS = 17,
    RESPONSE_IMAGE_STATUS = 18,
    RESPONSE_MQTT_STATUS = 19,
    LOG_INFORMATION = 20,
    MQTT_CONFIGURE = 21,
    MQTT_CONNECTED = 22,
    MQTT_RECONNECT = 23,
    MQTT_DISCONNECT = 24,
    MQTT_START = 25,
    MQTT_CONFIG = 26,
    MQTT_CAPABILITIES = 27,
    MQTT_ACK = 28,
    MQTT_COMMAND = 29,
    MQTT_EVENT = 30,
    MQTT_STATUS = 31,
    MQTT_LOG = 32,
    RESPONSE_STORE_STATUS = 33,
    RESPONSE_READER_SYSTEM = 34,
};

// Root of everything sent between components. Messages travel as
// std::shared_ptr<Object>; receivers switch on getType() and then cast.
class Object {
public:
    virtual ~Object() = default;
    virtual int getType() const = 0;

    // The casts the tag path makes for every record, as one virtual call each: a
    // dynamic_cast walks the class tree comparing type names, once per read and output.
    // The message as a record with an output text, or null.
    virtual const Response* asResponse() const { return nullptr; }
    // The message as a tag read, or null.
    virtual INTERFACES::IEPC* asTagRead() { return nullptr; }
};

using ObjectPtr = std::shared_ptr<Object>;

}  // namespace GLOBAL
