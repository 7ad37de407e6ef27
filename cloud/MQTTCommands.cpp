// Remote configuration and commands of the cloud connection, and their acknowledgements.

#include "cloud/ConfigurationSnapshot.h"
#include "cloud/MQTTAckMessage.h"
#include "cloud/MQTTAckParams.h"
#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/DocumentChecks.h"

namespace CIM_Subsystem {

namespace {

std::size_t hubHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub); }

const std::string notForThisDevice = "Request is not for this device";
const std::string noParameters = "Command has no parameters";

// The commands that read their parameters; without any they cannot be carried out.
bool readsParameters(MQTTCommandCode code) {
    return code == MQTTCommandCode::CHANGE_OPERATING_MODE || code == MQTTCommandCode::UPGRADE ||
           code == MQTTCommandCode::UPLOAD_PRESET || code == MQTTCommandCode::RENEW_CERT;
}

std::shared_ptr<INTERFACES::INimbaraSettings> cloudSettings(const std::shared_ptr<INTERFACES::IContext>& context) {
    const auto system = context ? context->getSystemSettings() : nullptr;
    return system ? system->getNimbaraSettings() : nullptr;
}

// Set while a pending request is finished: its acknowledgements name that request, even
// when others have been received since. Per thread, since the hub's thread finishes requests
// while the control thread acknowledges new ones.
thread_local const std::string* finishedRequestId = nullptr;

struct FinishedRequest {
    explicit FinishedRequest(const std::string& id) { finishedRequestId = &id; }
    ~FinishedRequest() { finishedRequestId = nullptr; }
};

}  // namespace

// Context and markers

void MQTTOutput::setContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    std::lock_guard<std::mutex> lock(dataMutex);
    context = value;
}

void MQTTOutput::setPreviousContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    std::lock_guard<std::mutex> lock(dataMutex);
    previousContext = value;
}

std::string MQTTOutput::getCommandMessageId() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return commandMessageId;
}

const char* const MQTTOutput::kNoVerdictWithdrawn =
    "No verdict from the reader in time; the change was withdrawn and not applied";
const char* const MQTTOutput::kNoVerdictInHand =
    "No verdict from the reader in time; it is still applying the change, which it carries out whole or "
    "refuses whole, as the configuration it publishes shows";

void MQTTOutput::submitContext(const std::shared_ptr<INTERFACES::IContext>& submission, bool awaited) {
    if (!submission) {
        return;
    }
    submission->setType(GLOBAL::CONTEXT_SUBMITTED);
    if (awaited) {
        std::lock_guard<std::mutex> lock(dataMutex);
        // What the request changes in the reader's own system, against the context in force
        // when it came (every request that waits keeps that as the previous context).
        submissions.push_back({submission, GLOBAL::readerShellChanges(submission, previousContext, capabilities)});
        awaitedSubmission = submission;
        awaitedClaimed = false;
        awaitingInHand = false;
        verdictDue = std::chrono::steady_clock::now() + endpoints.verdictWait;
    }
    send(submission, hubHash(), true);
}

namespace {
// Takes `submitted` out of `list`, with the entries whose submission is gone; whether it was there.
bool takeOut(std::vector<std::weak_ptr<GLOBAL::Object>>& list, const std::shared_ptr<GLOBAL::Object>& submitted) {
    bool found = false;
    for (auto it = list.begin(); it != list.end();) {
        const auto pending = it->lock();
        if (!pending || pending == submitted) {
            found = found || (pending && pending == submitted);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

std::string describeWait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}
}  // namespace

MQTTOutput::Claim MQTTOutput::claim(const std::shared_ptr<GLOBAL::Object>& submitted,
                                    GLOBAL::ReaderShellCommands* readerShell) {
    std::lock_guard<std::mutex> lock(dataMutex);
    if (takeOut(withdrawn, submitted)) {
        return Claim::Withdrawn;
    }
    bool found = false;
    for (auto it = submissions.begin(); it != submissions.end();) {
        const auto pending = it->submission.lock();
        if (!pending || pending == submitted) {
            if (pending && pending == submitted) {
                found = true;
                if (readerShell) {
                    *readerShell = std::move(it->readerShell);
                }
            }
            it = submissions.erase(it);
        } else {
            ++it;
        }
    }
    if (!found) {
        return Claim::NotOurs;
    }
    if (awaitedSubmission == submitted) {
        awaitedClaimed = true;
    }
    return Claim::Claimed;
}

bool MQTTOutput::claimSubmission(const std::shared_ptr<GLOBAL::Object>& submitted) {
    return claim(submitted) == Claim::Claimed;
}

void MQTTOutput::answerSubmission(bool applied, const std::string& error) {
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (!awaitedSubmission) {
            // Given up already; its failure went out.
            return;
        }
        awaitedSubmission.reset();
    }
    if (applied) {
        getState()->onApplyDone(true);
    } else {
        getState()->onApplyError(false, error);
    }
}

void MQTTOutput::giveUpVerdict() {
    enum class Step { Nothing, Withdrawn, WaitingOn, GivenUp } step = Step::Nothing;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (!awaitedSubmission || std::chrono::steady_clock::now() < verdictDue) {
            return;
        }
        if (!awaitedClaimed) {
            // Still queued at the hub: it is dropped there unapplied, so the failure holds.
            for (auto it = submissions.begin(); it != submissions.end(); ++it) {
                if (it->submission.lock() == awaitedSubmission) {
                    submissions.erase(it);
                    break;
                }
            }
            withdrawn.emplace_back(awaitedSubmission);
            awaitedSubmission.reset();
            step = Step::Withdrawn;
        } else if (!awaitingInHand) {
            // The hub has it and answers it once the manager has applied it: a failure now
            // would be contradicted by the change coming into force afterwards.
            awaitingInHand = true;
            verdictDue += endpoints.inHandWait;
            step = Step::WaitingOn;
        } else {
            awaitedSubmission.reset();
            step = Step::GivenUp;
        }
    }
    const std::string wait = describeWait(endpoints.verdictWait);
    switch (step) {
        case Step::Withdrawn:
            GLOBAL::log("MQTT: No verdict on the request within " + wait + ": withdrawn, not applied", GLOBAL::ERROR);
            getState()->onApplyError(false, kNoVerdictWithdrawn);
            break;
        case Step::WaitingOn:
            GLOBAL::log("MQTT: No verdict on the request within " + wait +
                            ": the reader manager is applying it; waiting for its verdict",
                        GLOBAL::WARNING);
            break;
        case Step::GivenUp:
            GLOBAL::log("MQTT: No verdict on the request within " + wait + " and " +
                            describeWait(endpoints.inHandWait) + " more: the reader manager is still applying it",
                        GLOBAL::ERROR);
            getState()->onApplyError(false, kNoVerdictInHand);
            break;
        case Step::Nothing:
            break;
    }
}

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
    if (message->getFault().found()) {
        // Refused before anything of it is taken: the context in force stays, and the
        // failure says which value and why.
        GLOBAL::log("MQTT: Configuration refused: " + describe(message->getFault()), GLOBAL::WARNING);
        ackConfiguration(false, describe(message->getFault()));
        return;
    }
    setPreviousContext(current->clone());
    const auto received = message->getContext();
    setContext(received);
    if (message->getOldConfigHash() == configurationHash(received)) {
        ackConfiguration(true, "");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        pendingMessageId = commandMessageId;
    }
    pendingConfiguration = GLOBAL::MQTT_CONFIG;
    getState()->onConfigurationReceived();
    submitContext(received, true);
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
            {
                std::lock_guard<std::mutex> lock(dataMutex);
                pendingMessageId = commandMessageId;
            }
            pendingCommand = static_cast<int>(code);
            setPreviousContext(current->clone());
            getState()->onConfigurationReceived();
            // The device stays reachable where it is, whatever the new mode's defaults say.
            const auto network = current->getNetworkSettings();
            const auto next = GLOBAL::changeOperatingMode(current, params->getMode());
            next->setType(GLOBAL::CONTEXT_SUBMITTED);
            next->setNetworkSettings(network);
            setContext(next);
            submitContext(next, true);
            GLOBAL::log("MQTT: Change Operating Mode", GLOBAL::DEBUG);
            break;
        }
        case MQTTCommandCode::UPGRADE:
            send(std::make_shared<GLOBAL::CommandPrepareUpgradeImage>(params->getFirmwareUrl(),
                                                                      params->getFirmwareHash(),
                                                                      params->getUpgradeUrl(),
                                                                      params->getUpgradeHash()),
                 hubHash(), true);
            GLOBAL::log("MQTT: Start update", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::REBOOT:
            send(std::make_shared<GLOBAL::CommandRShellReboot>(), hubHash(), true);
            GLOBAL::log("MQTT: Reboot", GLOBAL::DEBUG);
            break;
        case MQTTCommandCode::UPLOAD_PRESET: {
            const auto current = getContext();
            if (!current) {
                break;  // nothing to change yet
            }
            // Built whole, and checked as every received configuration is, before anyone
            // else sees the preset.
            auto next = freshContext(current);
            if (const auto document = params->getConfigurationDocument()) {
                const DocumentFault fault = applyCheckedConfiguration(*document, next, getCapabilities());
                if (fault.found()) {
                    GLOBAL::log("MQTT: Preset refused: " + describe(fault), GLOBAL::WARNING);
                    ackUploadPreset(false, describe(fault));
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> lock(dataMutex);
                pendingMessageId = commandMessageId;
            }
            pendingCommand = static_cast<int>(code);
            setPreviousContext(current->clone());
            next->setType(GLOBAL::CONTEXT_SUBMITTED);
            setContext(next);
            getState()->onConfigurationReceived();
            submitContext(next, true);
            GLOBAL::log("MQTT: Upload preset", GLOBAL::DEBUG);
            break;
        }
        case MQTTCommandCode::DELETE_DEVICE: {
            ackDeleteDevice(true, "");
            deprovision();
            getState()->disable();
            // Stored with the cloud switched off, so that the next start does not try again.
            if (const auto current = getContext()) {
                const auto next = current->clone();
                if (const auto cloud = cloudSettings(next)) {
                    cloud->setEnableNimbara(false);
                }
                setContext(next);
                submitContext(next, false);
            }
            GLOBAL::log("MQTT: Delete device", GLOBAL::DEBUG);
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
                ackStartReading(true, "");
                send(std::make_shared<GLOBAL::CommandStartReadingEPC>(), hubHash(), true);
                GLOBAL::log("MQTT: Start reading", GLOBAL::DEBUG);
            } else {
                ackStartReading(false, "Can not start reading while live read is closed");
                GLOBAL::log("MQTT: Can not start reading while live read is close", GLOBAL::DEBUG);
            }
            break;
        case MQTTCommandCode::STOP_READING:
            if (liveReadActive) {
                ackStopReading(true, "");
                send(std::make_shared<GLOBAL::CommandStopReadingEPC>(), hubHash(), true);
                GLOBAL::log("MQTT: Stop reading", GLOBAL::DEBUG);
            } else {
                ackStopReading(false, "Can not stop reading while live read is closed");
                GLOBAL::log("MQTT: Can not stop reading while live read is closed", GLOBAL::DEBUG);
            }
            break;
        case MQTTCommandCode::RENEW_CERT:
            renewCert(params);
            break;
        default:
            pendingCommand = -1;
            break;
    }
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

void MQTTOutput::recreateContext() {
    if (const auto current = getContext()) {
        setContext(freshContext(current));
    }
}

std::shared_ptr<INTERFACES::IContext> MQTTOutput::freshContext(const std::shared_ptr<INTERFACES::IContext>& current) {
    const auto network = current->getNetworkSettings();
    const auto system = current->getSystemSettings();
    const std::string password = system ? system->getLoginPassword() : std::string();
    const auto next = GLOBAL::createContext(getCapabilities(), current->getOperationMode());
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

void MQTTOutput::clearProvisioningToken() {
    const auto current = getContext();
    const auto cloud = cloudSettings(current);
    if (!cloud || cloud->getTokenNimbara().empty()) {
        return;
    }
    // The token is good for one provisioning only; it is kept no longer than that.
    const auto next = current->clone();
    cloudSettings(next)->setTokenNimbara("");
    setContext(next);
    submitContext(next, false);
}

// The hub's answer

void MQTTOutput::finishPendingCommand(bool success, const std::string& error) {
    std::string requestId;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        requestId = pendingMessageId;
    }
    const FinishedRequest finished(requestId);
    const auto restore = [this] {
        std::shared_ptr<INTERFACES::IContext> previous;
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            previous = previousContext;
        }
        if (previous) {
            setContext(previous);
        }
    };
    if (pendingConfiguration == GLOBAL::MQTT_CONFIG) {
        if (success) {
            ackConfiguration(true, "");
        } else {
            restore();
            ackConfiguration(false, error);
            GLOBAL::log("MQTT: Can not apply context", GLOBAL::ERROR);
        }
    }
    pendingConfiguration = -1;
    switch (pendingCommand.load()) {
        case static_cast<int>(MQTTCommandCode::CHANGE_OPERATING_MODE):
            if (success) {
                ackChangeOperatingMode(true, "");
                getState()->publishCapabilities();
            } else {
                restore();
                ackChangeOperatingMode(false, error);
                GLOBAL::log("MQTT: Can not change operating mode", GLOBAL::ERROR);
            }
            break;
        case static_cast<int>(MQTTCommandCode::UPLOAD_PRESET):
            if (success) {
                ackUploadPreset(true, "");
            } else {
                restore();
                ackUploadPreset(false, error);
                GLOBAL::log("MQTT: Preset not valid", GLOBAL::ERROR);
            }
            break;
        default:
            break;
    }
    pendingCommand = -1;
}

// Acknowledgements

void MQTTOutput::publishAck(const std::string& topic, bool success,
                            const std::shared_ptr<INTERFACES::IMQTTAckParams>& params, const std::string& error) {
    MQTTAckMessage ack(finishedRequestId ? *finishedRequestId : getCommandMessageId(), params);
    ack.setSuccess(success);
    if (!success && !error.empty()) {
        ack.setErrorMessage(error);
    }
    stampOutgoing(ack);
    publish(topic, ack.toJSON());
}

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

void MQTTOutput::ackUploadPreset(bool success, const std::string& error) {
    ackCommandWord("upload_preset", success, error,
                   std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities()));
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

void MQTTOutput::ackConfiguration(bool success, const std::string& error) {
    getState()->publishAck(topicFor(TOPIC_ACK_CONFIGURATIONS, ""), success,
                           std::make_shared<MQTTAckConfigParams>(getContext(), getCapabilities()), error);
}

void MQTTOutput::ackCapabilities(bool success, const std::string& error) {
    getState()->publishAck(topicFor(TOPIC_ACK_CAPABILITIES, ""), success,
                           std::make_shared<MQTTAckCapabilitiesParams>(getCapabilities()), error);
}

}  // namespace CIM_Subsystem
