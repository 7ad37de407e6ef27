// Remote configuration and commands of the cloud connection, and their acknowledgements.

#include <algorithm>
#include <cctype>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cloud/ConfigurationSnapshot.h"
#include "cloud/MQTTAckMessage.h"
#include "cloud/MQTTAckParams.h"
#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/JsonInput.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/TextRules.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/SubmittedChange.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "web/json/ChangeMerge.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"
#include "web/json/FieldPaths.h"

namespace CIM_Subsystem {

namespace {

std::size_t hubHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub); }

const std::string notForThisDevice = "Request is not for this device";
const std::string kCommandsFull = "Too many commands waiting; this one was not taken, try again later";

// Hands `command` to the output hub unless its line of commands is full, which is logged:
// a command the hub would drop is never acknowledged as carried out.
bool toHub(INTERFACES::Dispatcher& from, const std::shared_ptr<GLOBAL::Object>& command, const std::string& what) {
    if (from.sendIfTaken(command, hubHash(), true)) {
        return true;
    }
    GLOBAL::log("MQTT: " + what + " not taken: too many commands waiting", GLOBAL::WARNING);
    return false;
}
const std::string noParameters = "Command has no parameters";
const std::string unknownCommand = "Command cannot be read";

// The commands that read their parameters; without any they cannot be carried out.
bool readsParameters(MQTTCommandCode code) {
    return code == MQTTCommandCode::CHANGE_OPERATING_MODE || code == MQTTCommandCode::UPGRADE ||
           code == MQTTCommandCode::UPLOAD_PRESET || code == MQTTCommandCode::RENEW_CERT;
}

std::shared_ptr<INTERFACES::INimbaraSettings> cloudSettings(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto system = context ? context->getSystemSettings() : nullptr;
    return system ? system->getNimbaraSettings() : nullptr;
}

// The keys of a configuration or preset that its mode's document lacks are not taken; its
// acknowledgement names them, and the log says so, the cloud's text escaped.
void logNotTaken(const char* what, const std::vector<DocumentFault>& notTaken) {
    if (notTaken.empty()) {
        return;
    }
    std::string paths;
    for (const DocumentFault& key : notTaken) {
        paths += (paths.empty() ? "" : ", ") + key.field;
    }
    GLOBAL::log(std::string("MQTT: ") + what + " keys not taken (no such setting in the mode in force): " +
                    GLOBAL::peerTextForLog(paths),
                GLOBAL::WARNING);
}

}  // namespace

// Context and markers

void MQTTOutput::setContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    std::lock_guard<std::mutex> lock(dataMutex);
    context = value;
}

std::string MQTTOutput::getCommandMessageId() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return commandMessageId;
}

namespace {
// A context of the operation mode of `current` with its defaults, but the network settings,
// the web login and the cloud switched on kept from `current`.
std::shared_ptr<INTERFACES::IContext> freshContext(const std::shared_ptr<INTERFACES::IContext>& current,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    const auto network = current->getNetworkSettings();
    const auto system = current->getSystemSettings();
    const std::string password = system ? system->getLoginPassword() : std::string();
    const auto next = GLOBAL::createContext(reader, current->getOperationMode());
    if (const auto cloud = cloudSettings(next)) {
        cloud->setEnableNimbara(true);
    }
    // A copy: the preset is applied onto it, and the context in force must not change with it.
    next->setNetworkSettings(network ? network->clone() : nullptr);
    if (const auto nextSystem = next->getSystemSettings()) {
        nextSystem->setLoginPassword(password);
    }
    next->setType(GLOBAL::CONTEXT_SUBMITTED);
    return next;
}

// A preset: the fresh context of the mode in force with `document` applied onto it.
GLOBAL::ChangeBuild presetOn(const std::shared_ptr<INTERFACES::IContext>& current,
                             const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                             const std::shared_ptr<const rapidjson::Document>& document) {
    GLOBAL::ChangeBuild built;
    auto next = freshContext(current, reader);
    if (document) {
        const DocumentFault fault = applyCheckedConfiguration(*document, next, reader);
        if (fault.found()) {
            built.fault = {fault.field, fault.error};
            return built;
        }
    }
    built.context = next;
    return built;
}

// A received configuration's payload read onto `context`, as every received configuration
// is read.
GLOBAL::ChangeBuild configurationOn(const std::string& payload, const std::shared_ptr<INTERFACES::IContext>& context,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    const auto again = std::make_shared<MQTTConfigMessage>(payload);
    again->setContext(context);
    again->setCapabilities(reader);
    again->parse();
    GLOBAL::ChangeBuild built;
    if (again->getFault().found()) {
        built.fault = {again->getFault().field, again->getFault().error};
    } else {
        built.context = again->getContext();
    }
    return built;
}

// The "configuration" of a received payload, or none.
std::shared_ptr<const rapidjson::Document> configurationOf(const std::string& payload) {
    rapidjson::Document received;
    if (!GLOBAL::parseJson(received, payload) || !received.IsObject()) {
        return nullptr;
    }
    const auto configuration = received.FindMember("configuration");
    if (configuration == received.MemberEnd() || !configuration->value.IsObject()) {
        return nullptr;
    }
    auto document = std::make_shared<rapidjson::Document>();
    document->CopyFrom(configuration->value, document->GetAllocator());
    return document;
}

// The new mode's context, the device staying reachable where it is, whatever the new mode's
// defaults say.
GLOBAL::ChangeBuild modeChangeOf(const std::shared_ptr<INTERFACES::IContext>& current, int mode) {
    GLOBAL::ChangeBuild built;
    const auto network = current->getNetworkSettings();
    built.context = GLOBAL::changeOperatingMode(current, mode);
    if (built.context) {
        built.context->setNetworkSettings(network);
    }
    return built;
}
}  // namespace

// Received configuration

void MQTTOutput::loadConfigMessage(const std::shared_ptr<MQTTConfigMessage>& message) {
    const auto current = getContext();
    // Applied to a copy: the bus and the other threads of this output keep reading the
    // context in force until the received one replaces it whole.
    message->setContext(current ? current->clone() : nullptr);
    message->setCapabilities(getCapabilities());
    message->parse();
}

void MQTTOutput::handleConfiguration(const std::shared_ptr<MQTTConfigMessage>& message) {
    const auto current = getContext();
    if (!message || !current) {
        return;
    }
    loadConfigMessage(message);
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        commandMessageId = message->getMessageId();
    }
    if (message->getDeviceUuid() != getDeviceUid()) {
        GLOBAL::log("MQTT: Configuration for another device refused", GLOBAL::WARNING);
        ackConfiguration(false, notForThisDevice);
        return;
    }
    // Made on a configuration of another mode than the one in force: another request switched
    // modes since, whatever its keys say of the mode in force.
    const auto builtOn = shownConfigurations->find(message->getOldConfigHash());
    if (builtOn && builtOn->getOperationMode() != current->getOperationMode()) {
        const std::string why = describe({"operating_mode", GLOBAL::kModeChangedMeanwhile});
        GLOBAL::log("MQTT: Configuration refused: " + why, GLOBAL::WARNING);
        ackConfiguration(false, why);
        return;
    }
    const std::string payload = message->getPayload();
    // Built on a configuration this program showed (to the cloud or on the web): what the
    // cloud changed is what it altered there, a list element by element, carried onto the
    // configuration in force as any change from its base is, as the web's If-Match is; the
    // values it left as they were there are not set back, whatever changed since, and are
    // not judged as if it had sent them anew.
    const auto sent = builtOn ? configurationOf(payload) : nullptr;
    if (sent) {
        handleConfigurationOnBase(*message, builtOn, sent);
        return;
    }
    if (message->getFault().found()) {
        // Refused before anything of it is taken: the context in force stays, and the
        // failure says which value and why.
        GLOBAL::log("MQTT: Configuration refused: " + GLOBAL::peerTextForLog(describe(message->getFault())),
                    GLOBAL::WARNING);
        ackConfiguration(false, describe(message->getFault()));
        return;
    }
    logNotTaken("Configuration", message->getNotTaken());
    const auto received = message->getContext();
    if (message->getOldConfigHash() == configurationHash(received)) {
        ackConfiguration(true, "", message->getNotTaken());
        return;
    }
    GLOBAL::SubmittedChange change;
    change.base = current;
    // Read again onto the configuration in force when the hub comes to it.
    change.rebuild = [payload](const std::shared_ptr<INTERFACES::IContext>& inForce,
                               const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
        return configurationOn(payload, inForce, reader);
    };
    submitRequest(MQTTCommandCode::UNKNOWN, message->getMessageId(), received, std::move(change),
                  message->getNotTaken());
}

void MQTTOutput::handleConfigurationOnBase(const MQTTConfigMessage& message,
                                           const std::shared_ptr<INTERFACES::IContext>& builtOn,
                                           const std::shared_ptr<const rapidjson::Document>& sent) {
    const auto reader = getCapabilities();
    const std::vector<DocumentFault> notTaken = keysNotTaken(*sent, builtOn, reader);
    auto base = std::make_shared<rapidjson::Document>();
    FieldPaths::contextDocument(*base, builtOn, reader);
    const GLOBAL::ChangeBuild made = ChangeMerge::changeOnBase(*sent, *base, builtOn->clone(), reader);
    if (made.fault.found() || !made.context) {
        const std::string why = describe({made.fault.field, made.fault.error});
        GLOBAL::log("MQTT: Configuration refused: " + GLOBAL::peerTextForLog(why), GLOBAL::WARNING);
        ackConfiguration(false, why);
        return;
    }
    logNotTaken("Configuration", notTaken);
    if (message.getOldConfigHash() == configurationHash(made.context)) {
        // Nothing changed on the configuration it was made on.
        ackConfiguration(true, "", notTaken);
        return;
    }
    GLOBAL::SubmittedChange change;
    change.base = builtOn;
    change.rebuild = [sent, base](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                  const std::shared_ptr<GLOBAL::ContextCapabilities>& known) {
        return ChangeMerge::changeOnBase(*sent, *base, inForce, known);
    };
    submitRequest(MQTTCommandCode::UNKNOWN, message.getMessageId(), made.context, std::move(change), notTaken);
}

// Received command

void MQTTOutput::handleCommand(const std::shared_ptr<MQTTCommandMessage>& message) {
    if (!message) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        commandMessageId = message->getMessageId();
    }
    const MQTTCommandCode code = message->getCommand();
    const auto params = message->getParams();
    if (message->getDeviceUuid() != getDeviceUid()) {
        GLOBAL::log("MQTT: Command for another device refused", GLOBAL::WARNING);
        refuseCommand(code, notForThisDevice);
        return;
    }
    if (code == MQTTCommandCode::UNKNOWN) {
        refuseUnreadable(*message);
        return;
    }
    if (!params && readsParameters(code)) {
        GLOBAL::log("MQTT: Command without parameters refused", GLOBAL::WARNING);
        refuseCommand(code, noParameters);
        return;
    }
    switch (code) {
        case MQTTCommandCode::REQUEST_CONFIGURATION:
            ackRequestConfiguration(true, "");
            GLOBAL::log("MQTT: Request configuration", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::REQUEST_CAPABILITIES:
            ackRequestCapabilities(true, "");
            GLOBAL::log("MQTT: Request capabilities", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::CHANGE_OPERATING_MODE: {
            const auto current = getContext();
            if (!current) {
                break;  // nothing to change yet
            }
            const int mode = params->getMode();
            GLOBAL::SubmittedChange change;
            change.base = current;
            change.rebuild = [mode](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                    const std::shared_ptr<GLOBAL::ContextCapabilities>&) {
                return modeChangeOf(inForce, mode);
            };
            if (submitRequest(code, message->getMessageId(), modeChangeOf(current, mode).context, std::move(change))) {
                GLOBAL::log("MQTT: Change Operating Mode", GLOBAL::DEBUG);
            }
            break;
        }
        case MQTTCommandCode::UPGRADE:
            if (!toHub(*this,
                       std::make_shared<GLOBAL::CommandPrepareUpgradeImage>(params->getFirmwareUrl(),
                                                                            params->getFirmwareHash(),
                                                                            params->getUpgradeUrl(),
                                                                            params->getUpgradeHash()),
                       "Update")) {
                break;
            }
            GLOBAL::log("MQTT: Start update", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::REBOOT:
            if (!toHub(*this, std::make_shared<GLOBAL::CommandRShellReboot>(), "Reboot")) break;
            GLOBAL::log("MQTT: Reboot", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::UPLOAD_PRESET: {
            const auto current = getContext();
            if (!current) {
                break;  // nothing to change yet
            }
            // Built whole, and checked as every received configuration is, before anyone
            // else sees the preset.
            const auto document = params->getConfigurationDocument();
            const GLOBAL::ChangeBuild preset = presetOn(current, getCapabilities(), document);
            if (preset.fault.found()) {
                const std::string why = describe({preset.fault.field, preset.fault.error});
                GLOBAL::log("MQTT: Preset refused: " + GLOBAL::peerTextForLog(why), GLOBAL::WARNING);
                ackUploadPreset(false, why);
                break;
            }
            const std::vector<DocumentFault> notTaken =
                document ? keysNotTaken(*document, current, getCapabilities()) : std::vector<DocumentFault>();
            logNotTaken("Preset", notTaken);
            GLOBAL::SubmittedChange change;
            change.base = current;
            change.rebuild = [document](const std::shared_ptr<INTERFACES::IContext>& inForce,
                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
                return presetOn(inForce, reader, document);
            };
            if (submitRequest(code, message->getMessageId(), preset.context, std::move(change), notTaken)) {
                GLOBAL::log("MQTT: Upload preset", GLOBAL::DEBUG);
            }
            break;
        }
        case MQTTCommandCode::DELETE_DEVICE: {
            const auto current = getContext();
            if (!current) {
                refuseCommand(code, "Reader not connected");
                break;
            }
            // Whole or not at all: stored with the cloud switched off, so that the next start
            // does not try again, and the identity deleted as that comes into force.
            GLOBAL::ModelessChange made = GLOBAL::modelessChange(current, GLOBAL::cloudSwitchedOff);
            made.change.deletesDevice = true;
            if (submitRequest(code, message->getMessageId(), made.firstMade.context, std::move(made.change))) {
                GLOBAL::log("MQTT: Delete device", GLOBAL::DEBUG);
            }
            break;
        }
        case MQTTCommandCode::START_LIVEREAD:
            ackStartLiveRead(true, "");
            publishReadingEvent(readingActive ? activeText : idleText);
            startLiveRead();
            GLOBAL::log("MQTT: Start live read", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::STOP_LIVEREAD:
            ackStopLiveRead(true, "");
            liveReadActive = false;
            liveReadMessageId = 0;
            stopTXThread();
            GLOBAL::log("MQTT: Stop live read", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::START_READING:
            if (liveReadActive) {
                const bool taken = toHub(*this, std::make_shared<GLOBAL::CommandStartReadingEPC>(), "Start reading");
                ackStartReading(taken, taken ? "" : kCommandsFull);
                if (taken) GLOBAL::log("MQTT: Start reading", GLOBAL::DEBUG);
            } else {
                ackStartReading(false, "Can not start reading while live read is closed");
                GLOBAL::log("MQTT: Can not start reading while live read is close", GLOBAL::DEBUG);
            }
            break;
        case MQTTCommandCode::STOP_READING:
            if (liveReadActive) {
                const bool taken = toHub(*this, std::make_shared<GLOBAL::CommandStopReadingEPC>(), "Stop reading");
                ackStopReading(taken, taken ? "" : kCommandsFull);
                if (taken) GLOBAL::log("MQTT: Stop reading", GLOBAL::DEBUG);
            } else {
                ackStopReading(false, "Can not stop reading while live read is closed");
                GLOBAL::log("MQTT: Can not stop reading while live read is closed", GLOBAL::DEBUG);
            }
            break;
        case MQTTCommandCode::RENEW_CERT:
            renewCert(params);
            break;
        default:
            // A word this device does not know, or none: no word to answer under, and nothing
            // of the pending request is touched.
            GLOBAL::log("MQTT: Unknown command ignored", GLOBAL::DEBUG);
            break;
    }
}

void MQTTOutput::refuseUnreadable(const MQTTCommandMessage& message) {
    const std::string& why = message.getProblem().empty() ? unknownCommand : message.getProblem();
    GLOBAL::log("MQTT: Command refused: " + GLOBAL::peerTextForLog(why), GLOBAL::WARNING);
    if (message.getMessageId().empty()) {
        return;  // nothing to answer under
    }
    // Under the word of the topic it came on, when that is a plain word: where the cloud
    // waits for the answer to what it meant to send.
    std::string word = message.getTopicWord();
    const bool plain = !word.empty() && word.size() <= 64 &&
                       word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                           std::string::npos;
    // Lower case, as every acknowledgement's word.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    ackCommandWord(plain ? word : "unknown", false, why, std::make_shared<MQTTAckNoParams>());
}

void MQTTOutput::refuseCommand(MQTTCommandCode code, const std::string& error) {
    switch (code) {
        case MQTTCommandCode::REQUEST_CONFIGURATION:
            ackRequestConfiguration(false, error);
            break;
        case MQTTCommandCode::REQUEST_CAPABILITIES:
            ackRequestCapabilities(false, error);
            break;
        case MQTTCommandCode::CHANGE_OPERATING_MODE:
            ackChangeOperatingMode(false, error);
            break;
        case MQTTCommandCode::UPGRADE:
            ackCommand("upgrade", false, error);
            break;
        case MQTTCommandCode::REBOOT:
            ackCommand("reboot", false, error);
            break;
        case MQTTCommandCode::UPLOAD_PRESET:
            ackUploadPreset(false, error);
            break;
        case MQTTCommandCode::DELETE_DEVICE:
            ackDeleteDevice(false, error);
            break;
        case MQTTCommandCode::START_LIVEREAD:
            ackStartLiveRead(false, error);
            break;
        case MQTTCommandCode::STOP_LIVEREAD:
            ackStopLiveRead(false, error);
            break;
        case MQTTCommandCode::START_READING:
            ackStartReading(false, error);
            break;
        case MQTTCommandCode::STOP_READING:
            ackStopReading(false, error);
            break;
        case MQTTCommandCode::RENEW_CERT:
            ackRenewCert(false, error);
            break;
        default:
            // No word to acknowledge under.
            break;
    }
}

void MQTTOutput::clearProvisioningToken() {
    const auto current = getContext();
    const auto cloud = cloudSettings(current);
    if (!cloud || cloud->getTokenNimbara().empty()) {
        return;
    }
    // The token is good for one provisioning only; it is kept no longer than that.
    const auto noToken = [](const std::shared_ptr<INTERFACES::IContext>& context) {
        GLOBAL::ChangeBuild built;
        if (const auto settings = cloudSettings(context)) {
            settings->setTokenNimbara("");
        }
        built.context = context;
        return built;
    };
    GLOBAL::ModelessChange made = GLOBAL::modelessChange(current, noToken);
    submitContext(made.firstMade.context, std::move(made.change));
}

// Acknowledgements

void MQTTOutput::ackCommandWord(const std::string& word, bool success, const std::string& error,
                                const std::shared_ptr<INTERFACES::IMQTTAckParams>& params) {
    getState()->publishAck(topicFor(TOPIC_ACK_COMMANDS, word), success, params, error);
}

namespace {
std::shared_ptr<INTERFACES::IMQTTAckParams> noParams() { return std::make_shared<MQTTAckNoParams>(); }
}  // namespace

void MQTTOutput::ackRequestConfiguration(bool success, const std::string& error) {
    ackCommandWord("request_configuration", success, error,
                   std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities()));
}

void MQTTOutput::ackRequestCapabilities(bool success, const std::string& error) {
    ackCommandWord("request_capabilities", success, error,
                   std::make_shared<MQTTAckCapabilitiesParams>(getCapabilities()));
}

void MQTTOutput::ackChangeOperatingMode(bool success, const std::string& error) {
    ackCommandWord("change_operating_mode", success, error,
                   std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities()));
}

void MQTTOutput::ackUploadPreset(bool success, const std::string& error, const std::vector<DocumentFault>& notTaken) {
    ackCommandWord("upload_preset", success, error,
                   std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities(), notTaken));
}

void MQTTOutput::ackDeleteDevice(bool success, const std::string& error) {
    ackCommandWord("delete_device", success, error, noParams());
}

void MQTTOutput::ackStartLiveRead(bool success, const std::string& error) {
    ackCommandWord("start_liveread", success, error, noParams());
}

void MQTTOutput::ackStopLiveRead(bool success, const std::string& error) {
    ackCommandWord("stop_liveread", success, error, noParams());
}

void MQTTOutput::ackStartReading(bool success, const std::string& error) {
    ackCommandWord("start_reading", success, error, noParams());
}

void MQTTOutput::ackStopReading(bool success, const std::string& error) {
    ackCommandWord("stop_reading", success, error, noParams());
}

void MQTTOutput::ackRenewCert(bool success, const std::string& error) {
    ackCommandWord("renew_cert", success, error, noParams());
}

void MQTTOutput::ackCommand(const std::string& command, bool success, const std::string& error) {
    ackCommandWord(command, success, error, std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities()));
}

void MQTTOutput::ackConfiguration(bool success, const std::string& error, const std::vector<DocumentFault>& notTaken) {
    getState()->publishAck(topicFor(TOPIC_ACK_CONFIGURATIONS, ""), success,
                           std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities(), notTaken), error);
}

void MQTTOutput::ackCapabilities(bool success, const std::string& error) {
    getState()->publishAck(topicFor(TOPIC_ACK_CAPABILITIES, ""), success,
                           std::make_shared<MQTTAckCapabilitiesParams>(getCapabilities()), error);
}

}  // namespace CIM_Subsystem
