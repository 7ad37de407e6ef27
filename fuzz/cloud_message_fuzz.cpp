// Hands arbitrary messages to the cloud output's message callback as libmosquitto would on
// its network thread: the topic (the start topic, the configuration topic, a command topic
// with any word, or any text) and the payload. Besides crashes, leaks and sanitizer
// findings it checks that a message is passed on exactly when it came on the configuration
// or a command topic as one JSON object within the size limit, and that the start topic
// always starts the output.

#include <mosquitto.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "core/JsonInput.h"

extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVELIN_UBSAN_SUPPRESSIONS; }

namespace {

// The real output with its message callback; what the callback passes on is kept here
// instead of reaching the control thread, so each input is judged alone.
class Output : public CIM_Subsystem::MQTTOutput {
public:
    ~Output() override { shutDown(); }
    void postMessage(const std::shared_ptr<GLOBAL::Object>& message) override { posted = message; }
    void receive(const std::string& topic, const std::string& payload) {
        posted.reset();
        mosquitto_message message{};
        message.topic = const_cast<char*>(topic.c_str());
        message.payload = payload.empty() ? nullptr : const_cast<char*>(payload.data());
        message.payloadlen = static_cast<int>(payload.size());
        onMessageCallback(nullptr, this, &message);
    }
    std::shared_ptr<GLOBAL::Object> posted;
};

}  // namespace

// Input: one byte choosing the topic; for a command topic the word, and for any other topic
// the whole topic, up to the first newline; then the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Output output;
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string topic;
    std::string payload = text;
    const int kind = data[0] % 4;
    if (kind >= 2) {
        const std::size_t end = text.find('\n');
        const std::string head = text.substr(0, end);
        payload = end == std::string::npos ? std::string() : text.substr(end + 1);
        topic = kind == 2 ? output.topicFor(CIM_Subsystem::TOPIC_COMMAND_IN, head) : head;
    } else {
        topic = kind == 0 ? output.topicFor(CIM_Subsystem::TOPIC_COMMAND_IN, "start")
                          : output.topicFor(CIM_Subsystem::TOPIC_CONFIGURATION_IN, "");
    }
    // A topic reaches the callback as a C string (MQTT forbids NUL in topics).
    topic = topic.c_str();
    output.receive(topic, payload);

    const std::string startTopic = output.topicFor(CIM_Subsystem::TOPIC_COMMAND_IN, "start");
    const std::string configurationTopic = output.topicFor(CIM_Subsystem::TOPIC_CONFIGURATION_IN, "");
    const std::string commandPrefix = output.topicFor(CIM_Subsystem::TOPIC_COMMAND_IN, "");
    if (topic == startTopic) {
        if (!output.posted) __builtin_trap();
        return 0;
    }
    const bool isConfiguration = topic == configurationTopic;
    const bool isCommand = topic.compare(0, commandPrefix.size(), commandPrefix) == 0;
    rapidjson::Document document;
    const bool isObject = GLOBAL::parseJson(document, payload) && document.IsObject();
    const bool expected = (isConfiguration || isCommand) && isObject;
    if (expected != (output.posted != nullptr)) __builtin_trap();
    if (isConfiguration && output.posted &&
        !std::dynamic_pointer_cast<CIM_Subsystem::MQTTConfigMessage>(output.posted))
        __builtin_trap();
    if (!isConfiguration && isCommand && output.posted &&
        !std::dynamic_pointer_cast<CIM_Subsystem::MQTTCommandMessage>(output.posted))
        __builtin_trap();
    return 0;
}
