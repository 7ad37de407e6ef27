#pragma once

#include <memory>
#include <string>

#include "cloud/AMQTTMessage.h"
#include "cloud/IMQTTCommand.h"

namespace CIM_Subsystem {

// A command received from the cloud (kind 29). The command is named by the word in the
// payload, not by the topic it came on. Parsed once by the constructor on the MQTT
// library's network thread, then only read (by the control thread), so it needs no lock.
class MQTTCommandMessage : public AMQTTMessage, public INTERFACES::IMQTTCommand {
public:
    // `topicWord`: the last level of the topic it came on, the word an answer to a command
    // that cannot be read goes under.
    explicit MQTTCommandMessage(const std::string& payload, std::string topicWord = "");

    int getType() const override { return GLOBAL::MQTT_COMMAND; }
    // Never sent.
    std::string toJSON() const override { return std::string(); }
    // Reads the base keys, the command word and the parameters of its class. Nothing here
    // fails or logs: whatever is missing, unknown or of another type leaves the code -1
    // and no parameters, and says why in getProblem.
    void parse() override;
    void write(JsonModel::Writer&) const override {}

    MQTTCommandCode getCommand() const override { return command; }
    // Why no command could be read (empty when one was): what the sender must change.
    const std::string& getProblem() const { return problem; }
    const std::string& getTopicWord() const { return topicWord; }
    std::shared_ptr<INTERFACES::IMQTTCommandParams> getParams() const override { return params; }

private:
    const std::string keyCommand{"command"};
    const std::string keyName{"name"};
    const std::string keyParams{"params"};
    MQTTCommandCode command = MQTTCommandCode::UNKNOWN;
    std::shared_ptr<INTERFACES::IMQTTCommandParams> params;
    std::string problem;
    std::string topicWord;
};

// The code of a command word: exact, case-sensitive; anything else is UNKNOWN.
MQTTCommandCode parseCommandWord(const std::string& word);

// The empty parameters of `code`'s class (MQTTCommandNoParams for codes without any).
std::shared_ptr<INTERFACES::IMQTTCommandParams> makeCommandParams(MQTTCommandCode code);

}  // namespace CIM_Subsystem
