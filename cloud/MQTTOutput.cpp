/*
 * Takes what the hub sends and turns it into work for the connection: settings and capabilities
 * are stored and announced, reads and log lines are buffered for the threads that publish them.
 * Internal events and received requests pass through one queue to the control thread, so
 * connecting, closing and handling requests follow one another. What the bus side wants published
 * goes to the current state, which calls back the publish methods here when the link may carry it.
 * shutDown undoes all this in a fixed order and needs the control thread still running when it
 * begins.
 */
#include "cloud/MQTTOutput.h"

#include <mosquitto.h>

#include <chrono>
#include <iostream>

#include "cloud/AMQTTMessage.h"
#include "cloud/MQTTCapMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTEventMessage.h"
#include "cloud/MQTTLiveReadMessage.h"
#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTStates.h"
#include "cloud/MQTTStatusMessage.h"
#include "cloud/Topics.h"
#include "core/Constants.h"
#include "core/DeviceStatus.h"
#include "core/FileUtils.h"
#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "modes/IContext.h"
#include "modes/SubmittedChange.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

namespace {
// Lets components below this one address the MQTT output by role (core/Receivers.h).
const INTERFACES::ReceiverClass<MQTTOutput> receiverClass(INTERFACES::Receiver::CloudOutput);

// The device status this output publishes is made by data processing, which cannot name
// the class; registered here, where the program always links it in.
struct StatusMessageRegistration {
    // The one static instance below runs this during static initialisation, so no other code has
    // to call it.
    StatusMessageRegistration() { GLOBAL::registerStatusMessageMaker(&makeMQTTStatusMessage); }
} statusMessageRegistration;

// Tag reads are admitted while the ring holds fewer than 202 - 2 = 200 entries. Logger lines and
// the null that stopTXThread pushes are not put to this test.
constexpr unsigned kRingAdmission = MQTTOutput::kRingCapacity - 2;

std::size_t outputHubHash() { return INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub); }

// The default clock is the wall clock and follows changes of the system time. Live read keeps only
// the low 32 bits and works with differences, so their wrap does no harm: a start at 4294967000
// and a now of 704 give 296 + 704 = 1000 ms.
std::uint64_t systemMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}
}  // namespace

// Another kind gives null. On the control queue a null only wakes the thread, which skips it, so
// such an event has no effect there.
std::shared_ptr<GLOBAL::Object> makeControlEvent(int kind) {
    switch (kind) {
        case GLOBAL::MQTT_CONFIGURE:
            return std::make_shared<MQTTConfigureMessage>();
        case GLOBAL::MQTT_CONNECTED:
            return std::make_shared<MQTTConnectedMessage>();
        case GLOBAL::MQTT_RECONNECT:
            return std::make_shared<MQTTReConnectMessage>();
        case GLOBAL::MQTT_DISCONNECT:
            return std::make_shared<MQTTDisconnectMessage>();
        case GLOBAL::MQTT_START:
            return std::make_shared<MQTTStartMessage>();
        default:
            return nullptr;
    }
}

// Only the paths are set here; the port, the renewal attempts and the two waits keep the defaults
// of their declarations.
MQTTOutput::Endpoints::Endpoints()
    : caCertFile(GLOBAL::MAIN_CA_CERT_PATH),
      clientCertFile(GLOBAL::MAIN_CLIENT_CERT_PATH),
      clientKeyFile(GLOBAL::MAIN_CLIENT_KEY_PATH),
      brokerUrlFile(GLOBAL::BROKER_URL_PATH),
      provisionedMarkerFile(GLOBAL::PROVISIONED_MARKER_PATH),
      backupClientCertFile(GLOBAL::TEMP_CLIENT_CERT_PATH),
      backupClientKeyFile(GLOBAL::TEMP_CLIENT_KEY_PATH),
      postUrlFile(GLOBAL::POST_URL_PATH),
      caBundleFile(GLOBAL::CA_BUNDLE_PATH) {}

MQTTOutput::MQTTOutput() : MQTTOutput(Endpoints()) {}

MQTTOutput::MQTTOutput(const Endpoints& endpoints, std::shared_ptr<WEB_Subsystem::ShownConfigurations> shown)
    : endpoints(endpoints),
      clock(&systemMs),
      shownConfigurations(shown ? std::move(shown) : std::make_shared<WEB_Subsystem::ShownConfigurations>()) {
    // Seeded from the system's random source: with one fixed seed, readers would draw the same
    // retry pauses and come back to the broker together.
    std::random_device source("default");
    randomEngine.seed(source());
    // The states are handed this output as a plain pointer, so one taken with getState must not be
    // used once the output is gone.
    stateInit = std::make_shared<MQTTStateInit>(this);
    stateTryConnect = std::make_shared<MQTTStateTryConnect>(this);
    stateProvisioned = std::make_shared<MQTTStateProvisioned>(this);
    stateReady = std::make_shared<MQTTStateReady>(this);
    stateConnected = std::make_shared<MQTTStateConnected>(this);
    stateCommandReceived = std::make_shared<MQTTStateCommandReceived>(this);
    stateLeaving = std::make_shared<MQTTStateLeaving>(this);
    currentState = stateInit;
    // Last, because the new thread may call getState at once: the states and currentState must be
    // in place by then.
    startCSThread();
}

MQTTOutput::~MQTTOutput() { shutDown(); }

void MQTTOutput::shutDown() {
    // Makes a repeated call harmless: when a subclass has shut down already, the destructor's call
    // finds no thread and no connection and returns.
    if (!controlThread.joinable() && !mosq && !txThread.joinable()) {
        return;
    }
    // The backlog is thrown away before the state is disabled, so that the control thread comes to
    // the Disconnect event and the stop token without working through older messages first.
    logQueue.clear();
    controlQueue.clear();
    liveReadRing.clear();
    // In a connected state this posts Disconnect, which the control thread, still running,
    // handles before its stop token: the connection is closed and the threads stopped.
    getState()->disable();
    // Set before the wake, since the pauses test it when woken. A control thread sleeping before a
    // reconnection then returns and does not connect again.
    stopping = true;
    wakePauses();
    stopCSThread();
    // Left behind when a connection attempt was abandoned, or when no thread was there to
    // close it.
    disconnect();
    stopLThread();
    stopTXThread();
    // The true includes the request still waiting for its verdict, not only the answers that were
    // kept for the next connection.
    dropUnanswered("the program stops", true);
}

// Bus side

void MQTTOutput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    // The kind selects the case, and most cases then check the class with a dynamic cast; an
    // object whose class does not fit its kind is ignored. All of this runs on the sender's
    // thread, so the slow work of connecting is left to the control thread.
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT: {
            const auto delivered = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
            if (!delivered) {
                return;
            }
            // The hub hands one copy to every output: this output keeps a copy of its own,
            // since it marks it as a submission, which the others must not see.
            const auto received = delivered->clone();
            // Every later sending of this context to the hub arrives there as a submission.
            received->setType(GLOBAL::CONTEXT_SUBMITTED);
            fillDeviceUid(delivered);
            bool deleting = false;
            {
                // Storing the context and judging the deletion are one step. The device is deleted
                // only when a deletion is expected, has not happened yet and this very context
                // switches the cloud off; a context with the cloud still on that comes in between
                // deletes nothing.
                std::lock_guard<std::mutex> lock(dataMutex);
                context = received;
                deleting = deletionExpected && !deletionDone && !GLOBAL::cloudSwitchedOn(received);
            }
            // The change that deletes the device came into force: deleted now, before the
            // link hears of the settings that switch it off.
            if (deleting) {
                // Called after the block has released dataMutex: the deletion takes that mutex
                // itself, and a std::mutex must not be locked twice by one thread.
                deleteDeviceNow();
            }
            // Raised before the wake and before the state posts its Configure event. A reconnect
            // pause tests the flag when woken, and the control thread lowers it when it takes that
            // event; raised later, it could stay up after the event was handled and cut the next
            // pause short.
            newSettings = true;
            wakePauses();
            getState()->onSettingsChanged();
            // A configuration that switches the cloud off is not the cloud's to hear: the
            // device leaves it (the Configure event just posted closes the connection).
            if (GLOBAL::cloudSwitchedOn(received)) {
                getState()->publishConfiguration();
            }
            // A pending remote request is finished by the hub's verdict on its own
            // submission (answerSubmission), not by whichever context comes by.
            break;
        }
        case GLOBAL::CAPABILITIES: {
            auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message);
            if (!received) {
                return;
            }
            {
                // Stored before it is announced, because publishCapabilities reads the member back
                // through getCapabilities. The lock ends with the block, since that getter takes
                // it again.
                std::lock_guard<std::mutex> lock(dataMutex);
                capabilities = received;
            }
            getState()->publishCapabilities();
            break;
        }
        case GLOBAL::RESPONSE_EPC:
            if (liveReadActive) {
                if (liveReadRing.size() < kRingAdmission) {
                    // The static cast relies on the kind alone: whatever reports RESPONSE_EPC must
                    // be a GLOBAL::Response.
                    liveReadRing.push(std::static_pointer_cast<GLOBAL::Response>(message));
                } else {
                    GLOBAL::log("MQTT QUEUE: skipping EPCs", GLOBAL::DEBUG);
                }
            }
            break;
        case GLOBAL::RESPONSE_STATUS: {
            const auto current = getContext();
            const auto record = std::dynamic_pointer_cast<GLOBAL::Response>(message);
            if (!current || !record) {
                return;
            }
            std::string text = record->toString();
            const auto output = current->getDataOutputSettings();
            const std::string lineEnd = output ? output->getNewLineString(output->getNewLine()) : std::string();
            // The line end is cut by its length, without comparing characters: with a
            // two-character line end, a nine-character text that starts with <START> becomes
            // exactly <START>. Without output settings nothing is cut, and the text must match as
            // it is.
            if (text.size() >= lineEnd.size()) {
                text.erase(text.size() - lineEnd.size());
            }
            // readingActive follows each start and stop, also without a live read; the event for
            // the cloud is made only during one.
            if (text == "<START>") {
                readingActive = true;
                if (liveReadActive) publishReadingEvent(activeText);
            } else if (text == "<STOP>") {
                readingActive = false;
                if (liveReadActive) publishReadingEvent(idleText);
            }
            break;
        }
        case GLOBAL::RESPONSE_LOGGER:
            // These lines share the ring with the reads and so keep their place among them.
            // takeLiveReadBatch passes them on but leaves them out of its count of tag reads.
            if (liveReadActive) {
                liveReadRing.push(std::static_pointer_cast<GLOBAL::Response>(message));
            }
            break;
        case GLOBAL::RESPONSE_ERROR:
            // Errors of other components answer no request of this output; the refusal of
            // its own submissions comes through answerSubmission.
            break;
        case GLOBAL::RESPONSE_IMAGE_STATUS: {
            const auto progress = std::dynamic_pointer_cast<GLOBAL::ResponseImageStatus>(message);
            if (!progress) {
                return;
            }
            // Each step is told twice: to the web interface through reportStatus, and to the cloud
            // as an event through the current state.
            switch (progress->getStatus()) {
                case 0:
                    reportStatus("Downloading");
                    publishUpgradeEvent("DOWNLOAD");
                    GLOBAL::log("MQTT: Update downloading", GLOBAL::INFO);
                    break;
                case 1:
                    reportStatus("Upgrading");
                    publishUpgradeEvent("UPGRADE");
                    GLOBAL::log("MQTT: Update upgrading", GLOBAL::INFO);
                    break;
                case 2:
                    reportStatus("Rebooting");
                    publishRebootEvent();
                    GLOBAL::log("MQTT: Update rebooting", GLOBAL::INFO);
                    break;
                case -1: {
                    const auto reader = getCapabilities();
                    // Decides which pair of image files is removed below. Without capabilities the
                    // reader counts as not extended.
                    const bool extended = reader && reader->getModelNumber() == 2001052;
                    for (const auto& path : extended ? std::vector<std::string>{GLOBAL::FW_IMAGE_X_PATH,
                                                                                 GLOBAL::CL_IMAGE_X_PATH}
                                                     : std::vector<std::string>{GLOBAL::FW_IMAGE_PATH,
                                                                                 GLOBAL::CL_IMAGE_PATH}) {
                        // Either file may be absent when the update failed, so each is looked for
                        // before it is removed.
                        if (GLOBAL::fileExists(path)) GLOBAL::removeFile(path);
                    }
                    reportStatus("Upgrade error");
                    publishUpgradeEvent("ERROR");
                    GLOBAL::log("MQTT: Update error", GLOBAL::ERROR);
                    break;
                }
                default:
                    break;
            }
            break;
        }
        case GLOBAL::MQTT_COMMAND:
            // Received cloud commands share this kind without being executable commands.
            if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                command->execute(this);
            }
            break;
        case GLOBAL::MQTT_STATUS: {
            const auto status = std::dynamic_pointer_cast<MQTTStatusMessage>(message);
            if (!status) {
                return;
            }
            // Stamped before toJSON, since the text is made from the message as it stands at that
            // moment.
            stampOutgoing(*status);
            const std::string text = status->toJSON();
            getState()->publish(topicFor(TOPIC_EVENT_STATUS, ""), text);
            break;
        }
        case GLOBAL::MQTT_LOG:
            // Dropped silently beyond the limit: logging here would feed the very queue
            // that is full.
            if (logQueue.size() < kLogAdmissionLimit) {
                // Admission ends at 2000 of the queue's 2500 places, which leaves room for the
                // null that stopLThread pushes to end the log thread.
                logQueue.push(message);
            }
            break;
        default:
            break;
    }
}

void MQTTOutput::deleteDevice() { getState()->deleteDevice(); }

// States

std::shared_ptr<INTERFACES::AMQTTState> MQTTOutput::getState() const {
    // The pointer is copied under the lock and used after it, so a state's method runs unlocked
    // and may be overtaken by a switch. A switch that must not overwrite another thread's goes
    // through the methods that take a from state.
    std::lock_guard<std::mutex> lock(stateMutex);
    return currentState;
}

void MQTTOutput::setState(const std::shared_ptr<INTERFACES::AMQTTState>& state) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        currentState = state;
        leaveDeferred = false;
    }
    // Only after stateMutex is released: wakePauses takes pauseMutex, which comes first in the
    // lock order. Taken inside the block, the two could deadlock with a waiter that reads the
    // state while it holds pauseMutex.
    wakePauses();
}

// Comparing, reading the deferred leave and switching happen under one lock, so a disable is not
// lost: deferLeave either came before and is reported here, or comes after and gets false, since
// its state is no longer current. On false, the caller's deferred is left as it was.
bool MQTTOutput::setStateReadyFrom(const INTERFACES::AMQTTState* from, bool* deferred) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (currentState.get() != from) {
            return false;
        }
        if (deferred) {
            *deferred = leaveDeferred;
        }
        currentState = stateReady;
        leaveDeferred = false;
    }
    wakePauses();
    return true;
}

// Fails when another thread has moved the state on, for example to Leaving; a request then cannot
// pull the link back from being closed.
bool MQTTOutput::setStateCommandReceivedFrom(const INTERFACES::AMQTTState* from) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (currentState.get() != from) {
            return false;
        }
        currentState = stateCommandReceived;
        leaveDeferred = false;
    }
    wakePauses();
    return true;
}

// Only notes the wish to leave and closes nothing. The code that takes the state back to Ready
// learns of it through setStateReadyFrom and has to act on it, because the flag is cleared there.
bool MQTTOutput::deferLeave(const INTERFACES::AMQTTState* from) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (currentState.get() != from) {
        return false;
    }
    leaveDeferred = true;
    return true;
}

void MQTTOutput::cancelDeferredLeave() {
    std::lock_guard<std::mutex> lock(stateMutex);
    leaveDeferred = false;
}

// The answer can be out of date as soon as the lock is released, so it suits a decision to send or
// hold, not a switch of state.
bool MQTTOutput::isCurrent(const std::shared_ptr<INTERFACES::AMQTTState>& state) const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return currentState == state;
}

void MQTTOutput::setStateInit() { setState(stateInit); }
void MQTTOutput::setStateTryConnect() { setState(stateTryConnect); }
void MQTTOutput::setStateConnected() { setState(stateConnected); }
void MQTTOutput::setStateProvisioned() { setState(stateProvisioned); }
void MQTTOutput::setStateReady() { setState(stateReady); }
void MQTTOutput::setStateCommandReceived() { setState(stateCommandReceived); }
void MQTTOutput::setStateLeaving() { setState(stateLeaving); }

// One copy of the state is compared throughout, so a switch meanwhile cannot mix two answers. The
// last name is the fall-through: a state added to the class but not listed here would be reported
// as command received.
std::string MQTTOutput::getStateName() const {
    const auto state = getState();
    return state == stateInit             ? "init"
           : state == stateTryConnect     ? "tryConnect"
           : state == stateProvisioned    ? "provision"
           : state == stateReady          ? "ready"
           : state == stateConnected      ? "connected"
           : state == stateLeaving        ? "leaving"
                                          : "command received";
}

void MQTTOutput::printState() const { std::cout << "State: " << getStateName() << std::endl; }

// Threads

int MQTTOutput::retryPauseSeconds() {
    // Each draw changes the engine, so callers on different threads must take turns. Both bounds,
    // 1 and 10, can be drawn.
    std::lock_guard<std::mutex> random(randomMutex);
    return retryDelay(randomEngine);
}

// The condition is tested before sleeping, so a pause whose reason has already gone returns at
// once. It runs with pauseMutex held and must not take that mutex itself.
void MQTTOutput::pause(int seconds, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(pauseMutex);
    pauseWake.wait_for(lock, std::chrono::seconds(seconds), stop);
}

void MQTTOutput::wakePauses() {
    // Taken so that a waiter between its test and its wait cannot miss the wake.
    { std::lock_guard<std::mutex> lock(pauseMutex); }
    // All waiters are woken, because the control thread and the live-read thread sleep on the same
    // condition variable; waking just one might pick the thread whose condition does not hold.
    pauseWake.notify_all();
}

void MQTTOutput::startCSThread() {
    controlThread.start([this] { runCSThread(); });
}

// The null releases a thread blocked in pop. runCSThread skips it and comes back to its loop test,
// which ends the thread; stopLThread works in the same way.
void MQTTOutput::stopCSThread() {
    controlThread.stop([this] { controlQueue.push(nullptr); });
}

void MQTTOutput::startLThread() {
    logThread.start([this] { runLThread(); });
}

void MQTTOutput::stopLThread() {
    logThread.stop([this] { logQueue.push(nullptr); });
}

void MQTTOutput::runCSThread() {
    while (controlThread.isRunning()) {
        // Done at the start of each round, so that a request left waiting is taken up as soon as
        // the message that ended the pending one has been handled.
        takeWaitingRequest();
        std::shared_ptr<GLOBAL::Object> message;
        std::chrono::steady_clock::time_point due;
        // A request waiting for its verdict is given up at its time, also while other
        // messages keep coming.
        if (!verdictAwaited(due)) {
            // No verdict is due, so the thread may sleep until the next message.
            message = controlQueue.pop();
        } else if (std::chrono::steady_clock::now() >= due || !controlQueue.popUntil(due, message)) {
            // The round starts afresh, because giving up may have set a later time for a
            // submission the hub already has in hand, or made room for a waiting request.
            giveUpVerdict();
            continue;
        }
        if (!message) {
            continue;
        }
        switch (message->getType()) {
            case GLOBAL::MQTT_CONFIGURE:
                // Lowered before configure, not after: settings that arrive while it is connecting
                // raise the flag again and make that attempt give way. Lowering it afterwards
                // would wipe out their signal.
                newSettings = false;
                configure();
                break;
            case GLOBAL::MQTT_CONNECTED:
                // With the marker file present, a new connection goes to onProvisioned. MQTT_START
                // removes the file before it calls onStart, so connections after that go to
                // onStart directly.
                if (GLOBAL::fileExists(endpoints.provisionedMarkerFile)) {
                    getState()->onProvisioned();
                } else {
                    getState()->onStart();
                }
                break;
            case GLOBAL::MQTT_RECONNECT: {
                // Closed before the pause, so that no half-dead connection lingers through it.
                // Requests that came over it are dropped, as their answers have no way back.
                disconnect();
                dropWaitingRequests();
                const int seconds = retryPauseSeconds();
                // New settings end the pause at once, as they end the retry loop: their
                // Configure event, queued behind this one, connects with them (or not, when
                // they switch the cloud off).
                pause(seconds, [this] { return stopping || newSettings; });
                // Tested again, since the pause also returns when its time is simply up. With new
                // settings, connecting here would only be repeated by the Configure event.
                if (!stopping && !newSettings) {
                    configure();
                }
                break;
            }
            case GLOBAL::MQTT_DISCONNECT:
                disconnect();
                dropWaitingRequests();
                break;
            case GLOBAL::MQTT_START:
                GLOBAL::removeFile(endpoints.provisionedMarkerFile);
                getState()->onStart();
                break;
            case GLOBAL::MQTT_CONFIG:
            case GLOBAL::MQTT_COMMAND:
                // Configurations and commands take the same way in, so those that change the
                // configuration share one waiting line and keep their order.
                takeRequest(message);
                break;
            default:
                break;
        }
    }
}

// The dynamic cast gives null both for the null of stopLThread and for an object of another class;
// in either case the loop test is made again. A line is stamped when it is taken from the queue,
// not when it was logged.
void MQTTOutput::runLThread() {
    while (logThread.isRunning()) {
        const auto message = std::dynamic_pointer_cast<MQTTLogMessage>(logQueue.pop());
        if (!message) {
            continue;
        }
        stampOutgoing(*message);
        const std::string text = message->toJSON();
        getState()->publishLog(topicFor(TOPIC_LOGS, ""), text);
    }
}

// Events and publications

void MQTTOutput::reportStatus(const std::string& text) {
    // Addressed to the output hub inside the program, not to the broker, so it does not depend on
    // the link.
    send(std::make_shared<GLOBAL::ResponseMQTTStatus>(text), outputHubHash(), true);
}

void MQTTOutput::publishEvent(const std::string& topic, const std::string& status) {
    MQTTEventMessage event(status);
    stampOutgoing(event);
    const std::string text = event.toJSON();
    publish(topicFor(topic, ""), text);
}

void MQTTOutput::publishUpgradeEvent(const std::string& status) {
    getState()->publishEvent(topicFor(TOPIC_EVENT_UPGRADE, ""), status);
}

void MQTTOutput::publishReadingEvent(const std::string& status) {
    // The new event joins the list first and then the whole list is sent, so held events leave
    // before it: with ACTIVE still held, an IDLE that comes after the request sends ACTIVE, then
    // IDLE.
    std::lock_guard<std::mutex> lock(eventMutex);
    heldReadingEvents.push_back(status);
    if (!isCurrent(stateCommandReceived)) {
        publishHeldReadingEvents();
    }
}

void MQTTOutput::sendHeldReadingEvents() {
    std::lock_guard<std::mutex> lock(eventMutex);
    // Another request being applied already: they go with its verdict.
    if (!isCurrent(stateCommandReceived)) {
        publishHeldReadingEvents();
    }
}

void MQTTOutput::publishHeldReadingEvents() {
    for (const auto& status : heldReadingEvents) {
        getState()->publishEvent(topicFor(TOPIC_EVENT_READING, ""), status);
    }
    // Emptied whatever the state did with the events, so each is offered to a state once and not
    // repeated.
    heldReadingEvents.clear();
}

void MQTTOutput::publishRebootEvent() { getState()->publishEmptyEvent(topicFor(TOPIC_EVENT_REBOOT, "")); }

void MQTTOutput::publishDisconnectEvent() { getState()->publishGoodbye(); }

void MQTTOutput::publishDeleteDeviceEvent() {
    getState()->publishEmptyEvent(topicFor(TOPIC_EVENT_DELETE_DEVICE, ""));
}

void MQTTOutput::publishConfiguration() {
    // One copy of the pointer serves both the message and the history, so they speak of the same
    // context even when update replaces the member meanwhile. Before the first context nothing is
    // sent.
    const auto current = getContext();
    if (!current) {
        return;
    }
    MQTTConfigMessage message(current, getCapabilities());
    stampOutgoing(message);
    // Remembered before it is sent: the cloud may answer at once with a configuration that names
    // this one as its base, and the lookup must find it.
    shownConfigurations->remember(current);
    publish(topicFor(TOPIC_CONFIGURATIONS, ""), message.toJSON());
}

void MQTTOutput::publishCapabilities() {
    const auto reader = getCapabilities();
    if (!reader) {
        return;
    }
    MQTTCapMessage message(reader);
    stampOutgoing(message);
    publish(topicFor(TOPIC_CAPABILITIES, ""), message.toJSON());
}

void MQTTOutput::publishCapConfig() {
    // Both parts are needed for the combined message; while either has not arrived yet, nothing
    // goes out.
    const auto reader = getCapabilities();
    const auto current = getContext();
    // Only on a connection that is up and not being left; what comes after its goodbye is
    // refused by publish itself.
    if (!reader || !current || (!isCurrent(stateReady) && !isCurrent(stateCommandReceived))) {
        return;
    }
    MQTTCapConfigMessage message(reader, current);
    stampOutgoing(message);
    // As in publishConfiguration, the history must know the context before the cloud can refer to
    // it.
    shownConfigurations->remember(current);
    publish(topicFor(TOPIC_CAPCONFIG, ""), message.toJSON());
}

// Data

std::string MQTTOutput::topicFor(const std::string& topicTemplate, const std::string& command) const {
    return makeTopic(topicTemplate, command);
}

std::string MQTTOutput::getDeviceUid() const { return deviceUid(); }

std::shared_ptr<INTERFACES::IContext> MQTTOutput::getContext() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> MQTTOutput::getCapabilities() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return capabilities;
}

int MQTTOutput::brokerSocket() {
    // Held through the library call, so that the instance cannot be freed by a close on another
    // thread in the middle of it.
    std::lock_guard<std::mutex> lock(connectionMutex);
    return mosq ? mosquitto_socket(mosq) : -1;
}

unsigned MQTTOutput::getPendingLogCount() const { return logQueue.size(); }

unsigned MQTTOutput::getUnacknowledgedCount() {
    // The count is changed by publish and by the library's publish callback, which run on
    // different threads.
    std::lock_guard<std::mutex> lock(ackMutex);
    return unacknowledged;
}

// Takes from the same queue as the log thread, so with both at work each line reaches only one of
// them. The result may be null when a stop token is next in the queue.
std::shared_ptr<GLOBAL::Object> MQTTOutput::takeLogMessage() { return logQueue.pop(); }

}  // namespace CIM_Subsystem
