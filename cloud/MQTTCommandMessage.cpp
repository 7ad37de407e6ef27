/*
 * Turns a payload from the cloud into a command code, a parameter object and, where no code could
 * be read, a text that says why. The constructor runs parse once: base keys first, then the
 * command word through the table, then the code picks the class that reads "params". The results
 * are independent: an unknown word still gets a parameter object if "params" is an object.
 */
#include "cloud/MQTTCommandMessage.h"

#include <utility>

#include "cloud/MQTTCommandParams.h"

namespace CIM_Subsystem {

namespace {
// A new command needs a row here, or its word reads as UNKNOWN; if it has parameters, it needs a
// case in makeCommandParams too.
const std::pair<const char*, MQTTCommandCode> commandWords[] = {
    {"REQUEST_CONFIGURATION", MQTTCommandCode::REQUEST_CONFIGURATION},
    {"REQUEST_CAPABILITIES", MQTTCommandCode::REQUEST_CAPABILITIES},
    {"CHANGE_OPERATING_MODE", MQTTCommandCode::CHANGE_OPERATING_MODE},
    {"UPGRADE", MQTTCommandCode::UPGRADE},
    {"REBOOT", MQTTCommandCode::REBOOT},
    {"UPLOAD_PRESET", MQTTCommandCode::UPLOAD_PRESET},
    {"DELETE_DEVICE", MQTTCommandCode::DELETE_DEVICE},
    {"START_LIVEREAD", MQTTCommandCode::START_LIVEREAD},
    {"STOP_LIVEREAD", MQTTCommandCode::STOP_LIVEREAD},
    {"START_READING", MQTTCommandCode::START_READING},
    {"STOP_READING", MQTTCommandCode::STOP_READING},
    {"RENEW_CERT", MQTTCommandCode::RENEW_CERT},
};
}  // namespace

MQTTCommandCode parseCommandWord(const std::string& word) {
    for (const auto& [text, code] : commandWords) {
        if (word == text) {
            return code;
        }
    }
    return MQTTCommandCode::UNKNOWN;
}

std::shared_ptr<INTERFACES::IMQTTCommandParams> makeCommandParams(MQTTCommandCode code) {
    switch (code) {
        case MQTTCommandCode::CHANGE_OPERATING_MODE:
            return std::make_shared<MQTTCommandOpModeChangeParams>();
        case MQTTCommandCode::UPGRADE:
            return std::make_shared<MQTTCommandUpgradeParams>();
        case MQTTCommandCode::UPLOAD_PRESET:
            return std::make_shared<MQTTCommandUploadPresetParams>();
        case MQTTCommandCode::RENEW_CERT:
            return std::make_shared<MQTTCommandRenewCertsParams>();
        // Also taken for UNKNOWN, so the result is never null and parse can call it unchecked.
        default:
            return std::make_shared<MQTTCommandNoParams>();
    }
}

MQTTCommandMessage::MQTTCommandMessage(const std::string& payload, std::string topicWord)
    : AMQTTMessage(payload), topicWord(std::move(topicWord)) {
    // Called from this constructor's body, where the key members are already built and the virtual
    // call reaches this class's own parse.
    parse();
}

void MQTTCommandMessage::parse() {
    rapidjson::Document document;
    parsePayload(document);
    readBase(document);

    // "command" and "params" of another type than an object count as absent.
    const auto* commandValue = findMember(document, keyCommand);
    if (!commandValue || !commandValue->IsObject()) {
        problem = std::string(commandValue ? "\"command\" is not an object" : "no \"command\" object") +
                  ": a command reads {\"command\":{\"name\":\"<NAME>\",\"params\":{...}},\"message_id\":...,"
                  "\"device_uuid\":...}";
        return;
    }
    // A word of another type than a string is no known word.
    if (const auto* name = findMember(*commandValue, keyName); name && name->IsString()) {
        const std::string word(name->GetString(), name->GetStringLength());
        command = parseCommandWord(word);
        if (command == MQTTCommandCode::UNKNOWN) {
            // At most 64 bytes of the word are quoted, which bounds the text however long the word
            // is.
            problem = "unknown command name \"" + word.substr(0, 64) + "\"";
        }
    } else {
        problem = "\"command\" has no \"name\" text";
    }
    const auto* paramsValue = findMember(*commandValue, keyParams);
    if (!paramsValue || !paramsValue->IsObject()) {
        // This sets no problem text: a known command stands, but getParams returns null, which its
        // users must expect.
        return;
    }
    params = makeCommandParams(command);
    params->parse(*paramsValue);
}

}  // namespace CIM_Subsystem
