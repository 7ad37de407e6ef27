// The cloud's configuration-changing requests: one pending at a time, the others waiting in
// arrival order; their submissions to the hub, the hub's verdicts and the waits for them;
// and the deletion of the device as the change that deletes it comes into force.

#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "modes/IContext.h"

namespace CIM_Subsystem {

namespace {

std::size_t hubHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub); }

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

void MQTTOutput::submitContext(const std::shared_ptr<INTERFACES::IContext>& submission,
                               GLOBAL::SubmittedChange change, bool awaited) {
    if (!submission) {
        return;
    }
    submission->setType(GLOBAL::CONTEXT_SUBMITTED);
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        submissions.push_back({submission, std::move(change)});
        if (awaited) {
            awaitedSubmission = submission;
            awaitedClaimed = false;
            awaitingInHand = false;
            requestPending = true;
            verdictDue = std::chrono::steady_clock::now() + endpoints.verdictWait;
        }
    }
    send(submission, hubHash(), true);
}

void MQTTOutput::submitCommand(MQTTCommandCode code, const std::shared_ptr<INTERFACES::IContext>& submission,
                                GLOBAL::SubmittedChange change) {
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        pendingMessageId = commandMessageId;
    }
    pendingCommand = static_cast<int>(code);
    getState()->onConfigurationReceived();
    submitContext(submission, std::move(change), true);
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
    if (awaitedSubmission == submitted) {
        awaitedClaimed = true;
    }
    return Claim::Claimed;
}

bool MQTTOutput::claimSubmission(const std::shared_ptr<GLOBAL::Object>& submitted) {
    return claim(submitted) == Claim::Claimed;
}

void MQTTOutput::answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted, bool applied,
                                  const std::string& error) {
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        if (!submitted || awaitedSubmission != submitted) {
            // Given up already, its failure went out; or a submission nobody waits for.
            return;
        }
        awaitedSubmission.reset();
    }
    if (applied) {
        getState()->onApplyDone(true);
    } else {
        getState()->onApplyError(false, error);
    }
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
            endPendingRequest();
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
            endPendingRequest();
            break;
        case Step::Nothing:
            break;
    }
}

// The line of requests

void MQTTOutput::takeRequest(const std::shared_ptr<GLOBAL::Object>& message) {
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
    std::shared_ptr<GLOBAL::Object> pending;
    bool ownPending = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        deletionDone = true;
        waiting.swap(waitingRequests);
        pending = awaitedSubmission;
        ownPending = pending && pending == deletionRequest;
        if (pending && !ownPending) {
            // Behind this change at the hub: dropped there, never applied after the deletion.
            for (auto it = submissions.begin(); it != submissions.end(); ++it) {
                if (it->submission.lock() == pending) {
                    submissions.erase(it);
                    break;
                }
            }
            withdrawn.emplace_back(pending);
        }
        awaitedSubmission.reset();
    }
    // Every request is answered before the delete event and the disconnect event.
    if (pending) {
        if (ownPending) {
            getState()->onApplyDone(true);
        } else {
            getState()->onApplyError(false, kDeviceDeleted);
        }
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
    if (pending) {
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
