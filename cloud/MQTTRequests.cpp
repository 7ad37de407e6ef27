// The cloud's configuration-changing requests: one pending at a time, its record
// (CloudRequest) from when it is taken until it is answered, the others waiting in arrival
// order; their submissions to the hub, the hub's verdicts and the waits for them; the
// answers, kept while the link is down; and the deletion of the device as the change that
// deletes it comes into force.

#include "cloud/MQTTAckMessage.h"
#include "cloud/MQTTAckParams.h"
#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/TextRules.h"
#include "modes/IContext.h"
#include "modes/SubmittedChange.h"

namespace CIM_Subsystem {

namespace {

std::size_t hubHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub); }

// Set while a pending request is finished: its acknowledgements name that request, even
// when others have been received since. Per thread, since the hub's thread finishes requests
// while the control thread acknowledges new ones.
thread_local const std::string* finishedRequestId = nullptr;

struct FinishedRequest {
    explicit FinishedRequest(const std::string& id) { finishedRequestId = &id; }
    ~FinishedRequest() { finishedRequestId = nullptr; }
};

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

// Whether a request changes the configuration, and so waits for the one pending.
bool changesConfiguration(const std::shared_ptr<GLOBAL::Object>& message) {
    if (std::dynamic_pointer_cast<MQTTConfigMessage>(message)) {
        return true;
    }
    const auto command = std::dynamic_pointer_cast<MQTTCommandMessage>(message);
    if (!command) {
        return false;
    }
    const MQTTCommandCode code = command->getCommand();
    return code == MQTTCommandCode::CHANGE_OPERATING_MODE || code == MQTTCommandCode::UPLOAD_PRESET ||
           code == MQTTCommandCode::DELETE_DEVICE;
}

}  // namespace

const char* const MQTTOutput::kNoVerdictWithdrawn =
    "No verdict from the reader in time; the change was withdrawn and not applied";
const char* const MQTTOutput::kNoVerdictInHand =
    "No verdict from the reader in time; it is still applying the change, which it carries out whole or "
    "refuses whole, as the configuration it publishes shows";
const char* const MQTTOutput::kTooManyRequests =
    "Too many configuration requests waiting; this one was not taken, try again later";
const char* const MQTTOutput::kDeviceDeleted = "The device was deleted; the request was not applied";

void MQTTOutput::sendSubmission(const std::shared_ptr<INTERFACES::IContext>& submission,
                                GLOBAL::SubmittedChange change) {
    submission->setType(GLOBAL::CONTEXT_SUBMITTED);
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        submissions.push_back({submission, std::move(change)});
    }
    send(submission, hubHash(), true);
}

void MQTTOutput::submitContext(const std::shared_ptr<INTERFACES::IContext>& submission,
                               GLOBAL::SubmittedChange change) {
    if (submission) {
        sendSubmission(submission, std::move(change));
    }
}

bool MQTTOutput::submitRequest(MQTTCommandCode command, const std::string& messageId,
                               const std::shared_ptr<INTERFACES::IContext>& submission, GLOBAL::SubmittedChange change,
                               std::vector<DocumentFault> notTaken) {
    if (!submission) {
        return false;
    }
    submission->setType(GLOBAL::CONTEXT_SUBMITTED);
    bool taken = false;
    {
        // One step with the deletion's (deleteDeviceNow): either the deletion finds this
        // request pending and answers it, not applied, before the device leaves, or this
        // request finds the device leaving and is not taken. The request was checked against
        // the state when the control thread took it in; a web delete-device comes into force
        // on the hub's thread meanwhile, and a submission made after it would be applied
        // with nobody left to acknowledge it.
        std::lock_guard<std::mutex> lock(dataMutex);
        taken = !deletionDone && (isCurrent(stateReady) || isCurrent(stateCommandReceived));
        if (taken) {
            CloudRequest request;
            request.command = command;
            request.messageId = messageId;
            request.submission = submission;
            request.due = std::chrono::steady_clock::now() + endpoints.verdictWait;
            request.notTaken = std::move(notTaken);
            pendingRequest = std::move(request);
            requestPending = true;
            submissions.push_back({submission, std::move(change)});
            // In the same step: a deletion that finds the request pending finds the state
            // that answers it and then waits for nothing more.
            getState()->onConfigurationReceived();
        }
    }
    if (!taken) {
        GLOBAL::log("MQTT: Request dropped: the connection it came on is closing or closed", GLOBAL::WARNING);
        return false;
    }
    send(submission, hubHash(), true);
    return true;
}

int MQTTOutput::getPendingCommand() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return pendingRequest && !pendingRequest->isConfiguration() ? static_cast<int>(pendingRequest->command) : -1;
}

int MQTTOutput::getPendingConfiguration() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return pendingRequest && pendingRequest->isConfiguration() ? static_cast<int>(GLOBAL::MQTT_CONFIG) : -1;
}

MQTTOutput::Claim MQTTOutput::claim(const std::shared_ptr<GLOBAL::Object>& submitted,
                                    GLOBAL::SubmittedChange* change) {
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
                if (change) {
                    *change = std::move(it->change);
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
    if (pendingRequest && pendingRequest->submission == submitted) {
        pendingRequest->claimed = true;
    }
    return Claim::Claimed;
}

bool MQTTOutput::claimSubmission(const std::shared_ptr<GLOBAL::Object>& submitted) {
    return claim(submitted) == Claim::Claimed;
}

void MQTTOutput::answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted, bool applied,
                                  const std::string& error) {
    CloudAnswer answer;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (!submitted || !pendingRequest || pendingRequest->submission != submitted) {
            // Given up already, its failure went out; or a submission nobody waits for.
            return;
        }
        answer.request = std::move(*pendingRequest);
        pendingRequest.reset();
    }
    answer.success = applied;
    answer.error = applied ? std::string() : error;
    getState()->answer(answer);
    endPendingRequest();
}

void MQTTOutput::endPendingRequest() {
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        requestPending = false;
    }
    // Wakes the control thread, which takes the next waiting request (an empty item only
    // wakes it).
    controlQueue.push(nullptr);
}

bool MQTTOutput::verdictAwaited(std::chrono::steady_clock::time_point& due) const {
    std::lock_guard<std::mutex> lock(dataMutex);
    if (!pendingRequest) {
        return false;
    }
    due = pendingRequest->due;
    return true;
}

void MQTTOutput::giveUpVerdict() {
    enum class Step { Nothing, Withdrawn, WaitingOn, GivenUp } step = Step::Nothing;
    CloudAnswer answer;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (!pendingRequest || std::chrono::steady_clock::now() < pendingRequest->due) {
            return;
        }
        if (!pendingRequest->claimed) {
            // Still queued at the hub: it is dropped there unapplied, so the failure holds.
            for (auto it = submissions.begin(); it != submissions.end(); ++it) {
                if (it->submission.lock() == pendingRequest->submission) {
                    submissions.erase(it);
                    break;
                }
            }
            withdrawn.emplace_back(pendingRequest->submission);
            step = Step::Withdrawn;
        } else if (!pendingRequest->inHand) {
            // The hub has it and answers it once the manager has applied it: a failure now
            // would be contradicted by the change coming into force afterwards.
            pendingRequest->inHand = true;
            pendingRequest->due += endpoints.inHandWait;
            step = Step::WaitingOn;
        } else {
            step = Step::GivenUp;
        }
        if (step != Step::WaitingOn) {
            answer.request = std::move(*pendingRequest);
            pendingRequest.reset();
        }
    }
    const std::string wait = describeWait(endpoints.verdictWait);
    switch (step) {
        case Step::Withdrawn:
            GLOBAL::log("MQTT: No verdict on the request within " + wait + ": withdrawn, not applied", GLOBAL::ERROR);
            answer.error = kNoVerdictWithdrawn;
            break;
        case Step::WaitingOn:
            GLOBAL::log("MQTT: No verdict on the request within " + wait +
                            ": the reader manager is applying it; waiting for its verdict",
                        GLOBAL::WARNING);
            return;
        case Step::GivenUp:
            GLOBAL::log("MQTT: No verdict on the request within " + wait + " and " +
                            describeWait(endpoints.inHandWait) + " more: the reader manager is still applying it",
                        GLOBAL::ERROR);
            answer.error = kNoVerdictInHand;
            break;
        case Step::Nothing:
            return;
    }
    getState()->answer(answer);
    endPendingRequest();
}

// Answers

void MQTTOutput::publishAck(const std::string& topic, bool success,
                            const std::shared_ptr<INTERFACES::IMQTTAckParams>& params, const std::string& error) {
    if (const auto* configuration = dynamic_cast<const MQTTAckConfigParams*>(params.get())) {
        shownConfigurations->remember(configuration->getContext());
    }
    MQTTAckMessage ack(finishedRequestId ? *finishedRequestId : getCommandMessageId(), params);
    ack.setSuccess(success);
    if (!success && !error.empty()) {
        ack.setErrorMessage(error);
    }
    stampOutgoing(ack);
    publish(topic, ack.toJSON());
}

void MQTTOutput::refuseRequest(const std::shared_ptr<GLOBAL::Object>& message, const std::string& error) {
    const auto configuration = std::dynamic_pointer_cast<MQTTConfigMessage>(message);
    const auto command = std::dynamic_pointer_cast<MQTTCommandMessage>(message);
    if (!configuration && !command) {
        return;
    }
    if (configuration) {
        // Its "message_id" is read with the rest of it.
        configuration->parse();
    }
    const std::string id = configuration ? configuration->getMessageId() : command->getMessageId();
    const FinishedRequest finished(id);
    if (configuration) {
        ackConfiguration(false, error);
    } else {
        refuseCommand(command->getCommand(), error);
    }
}

bool MQTTOutput::linkComesBack() const {
    if (stopping) {
        return false;
    }
    const auto current = getContext();
    return GLOBAL::cloudSwitchedOn(current);
}

void MQTTOutput::holdAnswer(const CloudAnswer& answer) {
    enum class Step { Kept, Dropped, SentNow } step = Step::SentNow;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        // Read under the lock that sendHeldAnswers takes once Ready is current: either the
        // link is back already and the answer goes now, or it is kept before they are sent.
        if (!isCurrent(stateReady) && !isCurrent(stateCommandReceived)) {
            step = linkComesBack() ? Step::Kept : Step::Dropped;
            if (step == Step::Kept) {
                heldAnswers.push_back(answer);
            }
        }
    }
    switch (step) {
        case Step::Kept:
            GLOBAL::log("MQTT: The answer to request " + GLOBAL::peerTextForLog(answer.request.messageId) +
                            " waits for the connection to come back",
                        GLOBAL::WARNING);
            break;
        case Step::Dropped:
            GLOBAL::log("MQTT: Request " + GLOBAL::peerTextForLog(answer.request.messageId) +
                            " not answered: the cloud connection is closed for good",
                        GLOBAL::WARNING);
            break;
        case Step::SentNow:
            getState()->answer(answer);
            break;
    }
}

void MQTTOutput::sendHeldAnswers() {
    std::vector<CloudAnswer> held;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        held.swap(heldAnswers);
    }
    for (const auto& answer : held) {
        getState()->answer(answer);
    }
}

void MQTTOutput::dropUnanswered(const std::string& why, bool pendingToo) {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        for (const auto& answer : heldAnswers) {
            ids.push_back(answer.request.messageId);
        }
        heldAnswers.clear();
    }
    if (pendingToo) {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (pendingRequest) {
            ids.push_back(pendingRequest->messageId);
            pendingRequest.reset();
        }
    }
    for (const auto& id : ids) {
        GLOBAL::log("MQTT: Request " + GLOBAL::peerTextForLog(id) + " not answered: " + why, GLOBAL::WARNING);
    }
}

void MQTTOutput::publishAnswer(const CloudAnswer& answer) {
    if (!isCurrent(stateReady) && !isCurrent(stateCommandReceived)) {
        // The link went down since the state was read: kept for when it is back.
        holdAnswer(answer);
        return;
    }
    const bool success = answer.success;
    const std::string& error = answer.error;
    // Nothing of a refused request was taken: the context this output holds is still the
    // one in force, which its acknowledgement carries.
    const FinishedRequest finished(answer.request.messageId);
    switch (answer.request.command) {
        case MQTTCommandCode::UNKNOWN:
            ackConfiguration(success, error, success ? answer.request.notTaken : std::vector<DocumentFault>());
            if (!success) {
                GLOBAL::log("MQTT: Can not apply context", GLOBAL::ERROR);
            }
            break;
        case MQTTCommandCode::CHANGE_OPERATING_MODE:
            ackChangeOperatingMode(success, error);
            if (success) {
                getState()->publishCapabilities();
            } else {
                GLOBAL::log("MQTT: Can not change operating mode", GLOBAL::ERROR);
            }
            break;
        case MQTTCommandCode::UPLOAD_PRESET:
            ackUploadPreset(success, error, success ? answer.request.notTaken : std::vector<DocumentFault>());
            if (!success) {
                GLOBAL::log("MQTT: Preset not valid", GLOBAL::ERROR);
            }
            break;
        case MQTTCommandCode::DELETE_DEVICE:
            ackDeleteDevice(success, error);
            if (!success) {
                GLOBAL::log("MQTT: Can not delete the device", GLOBAL::ERROR);
            }
            break;
        default:
            break;
    }
}

// The line of requests

void MQTTOutput::takeRequest(const std::shared_ptr<GLOBAL::Object>& message) {
    // A request taken once the device is leaving (or has left) the connection it came on
    // could neither be acknowledged there nor change the state that closes it.
    if (!isCurrent(stateReady) && !isCurrent(stateCommandReceived)) {
        GLOBAL::log("MQTT: Request dropped: the connection it came on is closing or closed", GLOBAL::WARNING);
        return;
    }
    if (changesConfiguration(message)) {
        std::unique_lock<std::mutex> lock(dataMutex);
        if (requestPending || !waitingRequests.empty()) {
            if (waitingRequests.size() >= kMaxWaitingRequests) {
                lock.unlock();
                GLOBAL::log("MQTT: Request refused: " + std::to_string(kMaxWaitingRequests) +
                                " configuration requests wait already",
                            GLOBAL::WARNING);
                refuseRequest(message, kTooManyRequests);
                return;
            }
            waitingRequests.push_back(message);
            return;
        }
    }
    if (const auto configuration = std::dynamic_pointer_cast<MQTTConfigMessage>(message)) {
        handleConfiguration(configuration);
    } else {
        handleCommand(std::dynamic_pointer_cast<MQTTCommandMessage>(message));
    }
}

void MQTTOutput::takeWaitingRequest() {
    std::shared_ptr<GLOBAL::Object> next;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (requestPending || waitingRequests.empty()) {
            return;
        }
        next = waitingRequests.front();
        waitingRequests.pop_front();
    }
    // Taken on the connection it came on, or not at all: once it is closing, no answer could
    // reach the cloud.
    if (!isCurrent(stateReady) && !isCurrent(stateCommandReceived)) {
        GLOBAL::log("MQTT: Request dropped: the connection it came on is closing or closed", GLOBAL::WARNING);
        return;
    }
    if (const auto configuration = std::dynamic_pointer_cast<MQTTConfigMessage>(next)) {
        handleConfiguration(configuration);
    } else {
        handleCommand(std::dynamic_pointer_cast<MQTTCommandMessage>(next));
    }
}

// Deleting the device

void MQTTOutput::expectDeletion(const std::shared_ptr<GLOBAL::Object>& ownRequest) {
    std::lock_guard<std::mutex> lock(dataMutex);
    deletionExpected = true;
    deletionDone = false;
    deletionRequest = ownRequest;
}

void MQTTOutput::finishDeletion(bool applied) {
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        due = applied && deletionExpected && !deletionDone;
    }
    if (due) {
        deleteDeviceNow();
    }
    std::lock_guard<std::mutex> lock(dataMutex);
    deletionExpected = false;
    deletionDone = false;
    deletionRequest.reset();
}

void MQTTOutput::deleteDeviceNow() {
    std::deque<std::shared_ptr<GLOBAL::Object>> waiting;
    std::optional<CloudAnswer> answer;
    bool ownPending = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        deletionDone = true;
        waiting.swap(waitingRequests);
        if (pendingRequest) {
            ownPending = pendingRequest->submission == deletionRequest;
            if (!ownPending) {
                // Behind this change at the hub: dropped there, never applied after the deletion.
                for (auto it = submissions.begin(); it != submissions.end(); ++it) {
                    if (it->submission.lock() == pendingRequest->submission) {
                        submissions.erase(it);
                        break;
                    }
                }
                withdrawn.emplace_back(pendingRequest->submission);
            }
            answer = CloudAnswer{std::move(*pendingRequest), ownPending, ownPending ? "" : kDeviceDeleted};
            pendingRequest.reset();
        }
    }
    // Every request is answered before the delete event and the disconnect event.
    if (answer) {
        getState()->answer(*answer);
    }
    for (const auto& request : waiting) {
        refuseRequest(request, kDeviceDeleted);
    }
    if (ownPending) {
        // The cloud asked for it and has its answer: no delete event to tell it.
        deprovision();
        getState()->disable();
    } else {
        getState()->deleteDevice();
    }
    if (answer) {
        endPendingRequest();
    }
}

void MQTTOutput::dropWaitingRequests() {
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        dropped = waitingRequests.size();
        waitingRequests.clear();
    }
    if (dropped > 0) {
        GLOBAL::log("MQTT: " + std::to_string(dropped) +
                        " waiting requests dropped: the connection they came on is closed",
                    GLOBAL::WARNING);
    }
}

}  // namespace CIM_Subsystem
