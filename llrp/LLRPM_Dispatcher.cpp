// LLRP manager: life cycle, the bus, the program's end of the link, and the reader's answers.

#include "llrp/LLRPM_Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/ResponseEPC.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPWire.h"
#include "modes/IContext.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"

namespace LLRPM_Subsystem {

namespace {
// Lets components below this one address the LLRP manager by role (core/Receivers.h).
const INTERFACES::ReceiverClass<LLRPM_Dispatcher> receiverClass(INTERFACES::Receiver::LLRPManager);

std::size_t dataProcessingHash() {
    static const std::size_t hash = INTERFACES::receiverHash(INTERFACES::Receiver::DataProcessing);
    return hash;
}

std::size_t readerManagerHash() {
    static const std::size_t hash = INTERFACES::receiverHash(INTERFACES::Receiver::ReaderManager);
    return hash;
}

const LLRP::CLLRPStatus* statusOf(const LLRP::CMessage& message) {
    switch (message.getType()) {
        case LLRP::ADD_ROSPEC_RESPONSE:
            return &static_cast<const LLRP::CADD_ROSPEC_RESPONSE&>(message).LLRPStatus;
        case LLRP::ENABLE_ROSPEC_RESPONSE:
            return &static_cast<const LLRP::CENABLE_ROSPEC_RESPONSE&>(message).LLRPStatus;
        case LLRP::DELETE_ROSPEC_RESPONSE:
            return &static_cast<const LLRP::CDELETE_ROSPEC_RESPONSE&>(message).LLRPStatus;
        case LLRP::START_ROSPEC_RESPONSE:
            return &static_cast<const LLRP::CSTART_ROSPEC_RESPONSE&>(message).LLRPStatus;
        case LLRP::STOP_ROSPEC_RESPONSE:
            return &static_cast<const LLRP::CSTOP_ROSPEC_RESPONSE&>(message).LLRPStatus;
        case LLRP::SET_READER_CONFIG_RESPONSE:
            return &static_cast<const LLRP::CSET_READER_CONFIG_RESPONSE&>(message).LLRPStatus;
        case LLRP::CLOSE_CONNECTION_RESPONSE:
            return &static_cast<const LLRP::CCLOSE_CONNECTION_RESPONSE&>(message).LLRPStatus;
        default:
            return nullptr;
    }
}

// Every answer tells the log whether the reader refused the request, with the reader's
// own code and text; a refusal is an error the user must see. True when accepted.
bool logAnswer(const LLRP::CMessage& message, const std::string& successText) {
    const LLRP::CLLRPStatus* status = statusOf(message);
    if (status != nullptr && status->StatusCode != 0) {
        std::string text = std::string(message.getName()) + " error: status " + std::to_string(status->StatusCode);
        if (!status->ErrorDescription.empty()) {
            text += " " + status->ErrorDescription;
        }
        GLOBAL::log(text, GLOBAL::ERROR);
        return false;
    }
    GLOBAL::log(successText, GLOBAL::DEBUG);
    return true;
}

// More requests than this awaiting an answer means the reader drops them; the oldest go.
constexpr std::size_t MAX_PENDING_REQUESTS = 64;

}  // namespace

LLRPM_Dispatcher::LLRPM_Dispatcher(std::string address, std::uint16_t port)
    : readerAddress(std::move(address)),
      readerConnection(readerAddress, port),
      transmitter(&readerConnection),
      protocol(&transmitter) {
    protocol.setKeepalivePeriod(KEEPALIVE_PERIOD_MS);
    for (auto& level : inputLevels) level.store(-1);
    transmitter.start();
}

LLRPM_Dispatcher::~LLRPM_Dispatcher() {
    // The crossing's steps write to the reader; they end before the link does.
    stopPPPThread();
    stop();
    // stop() leaves a link whose receive thread never ran; the threads go in any case.
    stopPerThread();
    stopGPIThread();
    llrpThread.stop([this] {
        readerConnection.interruptReceive();
        std::lock_guard<std::mutex> lock(linkWaitMutex);
        linkWaitCondition.notify_all();
    });
    transmitter.stop();
}

// ---- bus ------------------------------------------------------------------------------------

void LLRPM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                applyContext(received);
            }
            return;
        case GLOBAL::CAPABILITIES:
            if (auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                std::lock_guard<std::mutex> lock(stateMutex);
                capabilities = received;
            }
            return;
        case GLOBAL::COMMAND_LLRPM:
            // A message that claims the kind without being a command is ignored, not trusted.
            if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                command->execute(static_cast<INTERFACES::Dispatcher*>(this));
            }
            return;
        default:
            return;
    }
}

void LLRPM_Dispatcher::applyContext(const std::shared_ptr<INTERFACES::IContext>& received) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Taken over with the context, so that no crossing step finds the new one without it.
        if (context) handCrossingOn(*context, *received);
        context = received;
    }
    // A new context always restarts the periodic start with its own period.
    auto startStop = startStopOf(received);
    stopPerThread();
    if (startStop && startStop->getStartCondition2() == 2) {
        const int period = startStop->getReadingPeriod();
        if (period > 0) {
            readingPeriod.store(period);
            startPerThread();
        } else {
            // A period of zero would ask for a start in a tight loop.
            GLOBAL::log("LLRP: periodic reading without a reading period, not started", GLOBAL::WARNING);
        }
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        capabilities = GLOBAL::makeCapabilitiesForMode(capabilities, received->getOperationMode());
    }
    if (modeRowOf(received.get()).events.crossingOwnsWindow) {
        startPPPThread();
    } else {
        stopPPPThread();
    }
    // A mode without a ROSpec puts in no configuration for edges to wait for.
    if (modeRowOf(received.get()).rospec == GLOBAL::RospecKind::NONE) {
        dropChange();
    }
    // The network input means nothing to a mode that does not watch it: an error it raised
    // ends with that mode. Errors of other causes stay.
    if (!modeRowOf(received.get()).events.gpi4WatchesLink) {
        clearCommunicationError(LINK_INPUT_LOW);
    }
}

std::shared_ptr<INTERFACES::IContext> LLRPM_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> LLRPM_Dispatcher::getCapabilitiesObject() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return capabilities;
}

void LLRPM_Dispatcher::sendToDataProcessing(const std::shared_ptr<GLOBAL::Object>& message) {
    send(message, dataProcessingHash(), true);
}

void LLRPM_Dispatcher::sendReadsToDataProcessing(std::vector<std::shared_ptr<GLOBAL::Object>>& reads) {
    sendAll(reads, dataProcessingHash(), true);
    reads.clear();
}

void LLRPM_Dispatcher::sendToReaderManager(const std::shared_ptr<GLOBAL::Object>& message) {
    send(message, readerManagerHash(), true);
}

// ---- the program's end of the link --------------------------------------------------------

int LLRPM_Dispatcher::shutdown() {
    stopPerThread();
    stopGPIThread();
    if (!isConnected()) {
        // Nothing to tell the reader: only the threads go.
        stop();
        transmitter.stop();
        return 0;
    }
    // The reader stops at once rather than when the deletion reaches the running ROSpec.
    const auto current = getContext();
    if (current && (current->isStateReading() || current->isStateRequestReading())) {
        stopReadingMode(current->getOperationMode());
    }
    const int waitMs = shutdownWaitMs.load();
    std::uint64_t answersBefore = 0;
    {
        std::lock_guard<std::mutex> lock(deleteMutex);
        answersBefore = deleteAnswers;
    }
    // Sent in order behind the stop: its answer means the reader has taken both.
    protocol.deleteAllROSpecs();
    {
        std::unique_lock<std::mutex> lock(deleteMutex);
        awaitDeletion(lock, waitMs, [&] { return deleteAnswers != answersBefore; });
    }
    // From here this thread alone reads the link, so the reader's end of it after the
    // close answer is not taken for a loss to repair.
    llrpThread.stop([this] {
        readerConnection.interruptReceive();
        std::lock_guard<std::mutex> lock(linkWaitMutex);
        linkWaitCondition.notify_all();
    });
    std::lock_guard<std::mutex> lock(linkMutex);
    int result = -1;
    if (readerConnection.isConnected()) {
        protocol.closeConnection();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (result != 1 && readerConnection.isConnected()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            std::unique_ptr<LLRP::CMessage> message(readerConnection.receiveMessage(static_cast<int>(left.count())));
            if (message && message->getType() == LLRP::RO_ACCESS_REPORT) {
                // A link that lagged behind the reader still carries reports sent before
                // the stop: their reads go on to data processing like every other.
                deliverReport(*message);
            } else if (message && message->getType() == LLRP::CLOSE_CONNECTION_RESPONSE) {
                logAnswer(*message, "CLOSE_CONNECTION_RESPONSE successful");
                result = 1;
            }
            // What else still comes (keep-alives, events) has no one left to act on it.
        }
        if (result != 1) {
            GLOBAL::log("LLRP: no CLOSE_CONNECTION_RESPONSE within " + std::to_string(waitMs) +
                            " ms, closing the link anyway",
                        GLOBAL::WARNING);
            // Counting is quick: half the wait reaches the end of a link that handing on
            // could not, and keeps the stop within its bound.
            countReadsLeftInLink(waitMs / 2);
        }
    }
    transmitter.stop();
    readerConnection.disconnect();
    return result;
}

// ---- answers matched to their requests ------------------------------------------------------

void LLRPM_Dispatcher::expectAnswer(std::uint32_t messageId, PendingRequest request) {
    if (pendingRequests.size() >= MAX_PENDING_REQUESTS) {
        pendingRequests.erase(pendingRequests.begin());
    }
    pendingRequests[messageId] = std::move(request);
}

bool LLRPM_Dispatcher::takeRequest(const LLRP::CMessage& answer, PendingRequest& request) {
    std::lock_guard<std::mutex> lock(stateMutex);
    auto it = pendingRequests.find(answer.getMessageID());
    if (it == pendingRequests.end()) {
        return false;
    }
    request = std::move(it->second);
    pendingRequests.erase(it);
    return true;
}

std::shared_ptr<INTERFACES::IContext> LLRPM_Dispatcher::requesterInForce(const PendingRequest& request) const {
    return askerInForce(request.context);
}

void LLRPM_Dispatcher::handleAddROSpecAnswer(const LLRP::CMessage& message) {
    PendingRequest request;
    const bool taken = takeRequest(message, request);
    const bool matched = taken && request.purpose == RequestPurpose::AddROSpec;
    if (!logAnswer(message, "ADD_ROSPEC_RESPONSE successful")) {
        return;
    }
    rospecsDeleted.store(false);
    if (taken && request.purpose == RequestPurpose::SessionROSpec) {
        return;  // the configuration was made before; only its session changed
    }
    std::shared_ptr<INTERFACES::IContext> requester = matched ? requesterInForce(request) : nullptr;
    if (!requester) {
        GLOBAL::log("LLRP: " + describeMessage(message) + " answers no configuration in force, ignored",
                    GLOBAL::DEBUG);
        return;
    }
    // A window carried over a change whose end passed meanwhile is not started again.
    dropContinuationPastItsEnd(*requester);
    // A reading to resume is the start the context holds: the end of the configuration runs it.
    requester->configured();
    if (request.resumeReading && !requester->isStateIdle() && !requester->isStateConfigure()) {
        GLOBAL::log("LLRP: reading resumes", GLOBAL::INFO);
        // The start went out from configured(); a refusal of it is asked again (the
        // answer comes on this thread, after this).
        std::lock_guard<std::mutex> lock(stateMutex);
        resuming = requester;
        resumeRetryDue = false;
        resumePauseMs = RECONNECT_FIRST_PAUSE_MS;
    }
}

void LLRPM_Dispatcher::handleStartROSpecAnswer(const LLRP::CMessage& message) {
    const bool accepted = logAnswer(message, "START_ROSPEC_RESPONSE successful");
    std::shared_ptr<INTERFACES::IContext> waiting;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        waiting = resuming.lock();
        if (waiting && waiting != context) waiting.reset();
    }
    // The context is asked outside the lock: its own calls come back into this object.
    if (accepted || !waiting || !waiting->isStateRequestReading()) {
        forgetResumption();
        return;
    }
    const LLRP::CLLRPStatus* status = statusOf(message);
    std::lock_guard<std::mutex> lock(stateMutex);
    GLOBAL::log("LLRP: the reader refused to resume reading after the reconnect (status " +
                    std::to_string(status != nullptr ? status->StatusCode : 0) + "), asking again in " +
                    std::to_string(resumePauseMs) + " ms",
                GLOBAL::WARNING);
    resumeRetryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(resumePauseMs);
    resumeRetryDue = true;
    resumePauseMs = std::min(resumePauseMs * 2, RECONNECT_LAST_PAUSE_MS);
}

int LLRPM_Dispatcher::resumeWaitMs() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!resumeRetryDue) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resumeRetryAt -
                                                                            std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void LLRPM_Dispatcher::retryResumptionIfDue() {
    std::shared_ptr<INTERFACES::IContext> waiting;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!resumeRetryDue || std::chrono::steady_clock::now() < resumeRetryAt) {
            return;
        }
        resumeRetryDue = false;
        waiting = resuming.lock();
        if (waiting && waiting != context) waiting.reset();
    }
    if (!waiting || !waiting->isStateRequestReading()) {
        forgetResumption();
        return;
    }
    GLOBAL::log("LLRP: asking the reader again to resume reading", GLOBAL::INFO);
    startReadingMode(waiting->getOperationMode());
}

void LLRPM_Dispatcher::forgetResumption() {
    std::lock_guard<std::mutex> lock(stateMutex);
    resuming.reset();
    resumeRetryDue = false;
}

void LLRPM_Dispatcher::handleEnableROSpecAnswer(const LLRP::CMessage& message) {
    PendingRequest request;
    const bool matched = takeRequest(message, request) && request.purpose == RequestPurpose::EnableROSpec;
    std::shared_ptr<INTERFACES::IContext> current = matched ? requesterInForce(request) : nullptr;
    if (!logAnswer(message, "ENABLE_ROSPEC_RESPONSE successful")) {
        // The configuration is not in force: nothing takes the edges a change held for it.
        if (current) dropChange();
        return;
    }
    if (!current) {
        return;
    }
    // A mode may start reading by itself the first time its ROSpec is enabled, when its
    // configuration said so (selfStartOf); only for the enabling that configuration asked for.
    if (current->takeFirstEnablingStart()) {
        current->setFirstStart(false);
        current->startReading();
    }
    readInputsAfterChange(current);
}

void LLRPM_Dispatcher::handleDeleteROSpecAnswer(const LLRP::CMessage& message) {
    PendingRequest request;
    if (takeRequest(message, request) && request.purpose == RequestPurpose::ClearROSpec) {
        // The ROSpec is removed before it is added; a reader that does not hold it (a fresh
        // or restarted one) refuses the removal, which is as good as done.
        const LLRP::CLLRPStatus* status = statusOf(message);
        const int code = status != nullptr ? status->StatusCode : 0;
        GLOBAL::log(code == 0 ? std::string("DELETE_ROSPEC_RESPONSE successful")
                              : "DELETE_ROSPEC_RESPONSE: status " + std::to_string(code) +
                                    ", the reader held no such ROSpec",
                    GLOBAL::DEBUG);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(deleteMutex);
        rospecsDeleted.store(true);
        ++deleteAnswers;
    }
    deleteCondition.notify_all();
    logAnswer(message, "DELETE_ROSPEC_RESPONSE successful");
}


void LLRPM_Dispatcher::handleMessage(const LLRP::CMessage& message) {
    switch (message.getType()) {
        case LLRP::READER_EVENT_NOTIFICATION:
            handleReaderEventNotification(message);
            return;
        case LLRP::KEEPALIVE:
            // Answered ahead of everything queued, so a busy send queue never makes the
            // reader think we are gone.
            protocol.acknowledgeKeepalive(message.getMessageID());
            keepaliveSeen.store(true);
            GLOBAL::log("KEEPALIVE", GLOBAL::DEBUG);
            return;
        case LLRP::CUSTOM_MESSAGE:
            GLOBAL::log("CUSTOM_MESSAGE", GLOBAL::DEBUG);
            return;
        case LLRP::ADD_ROSPEC_RESPONSE:
            handleAddROSpecAnswer(message);
            return;
        case LLRP::DELETE_ROSPEC_RESPONSE:
            handleDeleteROSpecAnswer(message);
            return;
        case LLRP::START_ROSPEC_RESPONSE:
            handleStartROSpecAnswer(message);
            return;
        case LLRP::STOP_ROSPEC_RESPONSE:
            logAnswer(message, "STOP_ROSPEC_RESPONSE successful");
            return;
        case LLRP::SET_READER_CONFIG_RESPONSE:
            logAnswer(message, "SET_READER_CONFIG_RESPONSE");
            return;
        case LLRP::ENABLE_ROSPEC_RESPONSE:
            handleEnableROSpecAnswer(message);
            return;
        case LLRP::ERROR_MESSAGE: {
            // The reader could not take a message of ours at all. When that is its inputs
            // after a change, the change ends with the edges it heard.
            std::weak_ptr<INTERFACES::IContext> asker;
            RequestPurpose purpose = RequestPurpose::GpiQuery;
            if (takeGpiQuery(message, asker, purpose) && purpose == RequestPurpose::InputsAfterChange) {
                if (auto inForce = askerInForce(asker)) finishChange(nullptr, inForce);
            }
            const auto& error = static_cast<const LLRP::CERROR_MESSAGE&>(message);
            std::string text = "LLRP: ERROR_MESSAGE for message id " + std::to_string(message.getMessageID()) +
                               ": status " + std::to_string(error.LLRPStatus.StatusCode);
            if (!error.LLRPStatus.ErrorDescription.empty()) text += " " + error.LLRPStatus.ErrorDescription;
            GLOBAL::log(text, GLOBAL::WARNING);
            return;
        }
        case LLRP::GET_READER_CONFIG_RESPONSE:
            handleReaderConfig(message);
            GLOBAL::log("GET_READER_CONFIG_RESPONSE", GLOBAL::DEBUG);
            return;
        case LLRP::GET_READER_CAPABILITIES_RESPONSE:
            handleReaderCapabilities(message);
            return;
        default:
            return;
    }
}

void LLRPM_Dispatcher::handleReaderCapabilities(const LLRP::CMessage& message) {
    // A reader asked again this often in a row without a whole answer is left alone: its
    // answer will not change, and the log says why nothing is configured.
    constexpr int MAX_CAPABILITY_REQUESTS = 5;
    std::shared_ptr<GLOBAL::ContextCapabilities> fresh = GLOBAL::makeCapabilities();
    const int result = protocol.parseReaderCapabilities(message, fresh);
    if (result != GLOBAL::CAPABILITIES_IMPORT_COMPLETE) {
        // A part of an answer would look like a reader with no tables and offer almost no
        // mode; the capabilities known so far stay, and the reader is asked again.
        ++failedCapabilityImports;
        const bool askAgain = failedCapabilityImports < MAX_CAPABILITY_REQUESTS;
        GLOBAL::log("LLRP: reader capabilities not usable (import result " + std::to_string(result) + "); " +
                        (askAgain ? "asking again"
                                  : "gave up after " + std::to_string(failedCapabilityImports) + " answers"),
                    askAgain ? GLOBAL::WARNING : GLOBAL::ERROR);
        if (askAgain) {
            protocol.getReaderCapabilities();
        }
        return;
    }
    failedCapabilityImports = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        capabilities = fresh;
    }
    protocol.getReaderConfig();
}

std::uint64_t LLRPM_Dispatcher::nowMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void LLRPM_Dispatcher::handleReaderEventNotification(const LLRP::CMessage& message) {
    const auto& notification = static_cast<const LLRP::CREADER_EVENT_NOTIFICATION&>(message);
    // A reader that reports its uptime instead of UTC gets the time of arrival.
    std::uint64_t time = nowMicros();
    if (notification.ReaderEventNotificationData && notification.ReaderEventNotificationData->UTCTimestamp) {
        time = notification.ReaderEventNotificationData->UTCTimestamp->Microseconds;
    }
    const LLRP_Subsystem::ReaderEventInfo info = protocol.parseReaderEventNotification(message);
    if (LLRP_Subsystem::isGPIEventCode(info.gpiEvent)) {
        handleGPIEdge(info.gpiEvent / 10, info.gpiEvent % 10 == 1, time);
    }
    if (info.rospecEvent == 1) {
        handleStartOfROSpec();
        GLOBAL::log("StartOfROSpec event", GLOBAL::DEBUG);
    } else if (info.rospecEvent == 2) {
        handleEndOfROSpec(time);
        GLOBAL::log("EndOfROspec event", GLOBAL::DEBUG);
    }
    if (info.bufferWarning) {
        GLOBAL::log("LLRP buffer level warning event", GLOBAL::WARNING);
    }
    if (info.bufferOverflow) {
        GLOBAL::log("LLRP buffer overflow event", GLOBAL::ERROR);
    }
}

}  // namespace LLRPM_Subsystem
