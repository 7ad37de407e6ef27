// The broker connection of the MQTT output: settings, connection attempts with their
// retries, the orderly close, publishing, and the library's connection callbacks.

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"
#include "core/FileUtils.h"
#include "core/JsonInput.h"
#include "core/Logger.h"
#include "core/NameLookup.h"
#include "core/PeerBounds.h"
#include "core/StopBounds.h"
#include "core/TextRules.h"
#include "modes/IContext.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"

namespace CIM_Subsystem {

namespace {

std::string errorText(int result) { return mosquitto_strerror(result); }

// Short enough that a connection that died without a word is noticed within about 30 s:
// the library sends a PINGREQ after one interval without traffic from the broker and gives
// the link up when the next interval passes without an answer (at most two intervals),
// and the broker publishes the last will after one and a half. The cost is one small
// packet each way per interval on an idle link.
constexpr int kKeepAliveSeconds = 15;
// Time for the broker's name lookup; a name server that does not answer fails the attempt.
constexpr auto kLookupTimeout = std::chrono::duration_cast<std::chrono::seconds>(GLOBAL::PEER_LOOKUP_BOUND);
// Time for the TCP connect, the TLS handshake and the CONNACK once the name is found.
constexpr auto kConnectTimeout = std::chrono::duration_cast<std::chrono::seconds>(GLOBAL::PEER_CONNECT_HANDSHAKE_BOUND);
// How long an orderly close waits for the acknowledgements of what it still published.
constexpr auto kAcknowledgementWait = GLOBAL::STOP_CLOUD_ACKNOWLEDGEMENT_BOUND;
// One turn of the network thread's loop: how long it waits for the broker at most before it
// looks at the keep-alive and at a stop again.
constexpr int kNetworkSliceMs = 100;
// After a stop the network thread still writes the DISCONNECT queued by the close; a link
// that will not take it is given up after this, as long as the library itself takes to give
// up a silent broker.
constexpr std::chrono::seconds kDisconnectWriteLimit{2 * kKeepAliveSeconds};
// Far above any configuration document; a larger payload is refused unread.
constexpr int kMaxReceivedPayload = 1 << 20;
}  // namespace

// Connection

void MQTTOutput::configure() {
    const auto current = getContext();
    if (!current) {
        return;
    }
    const auto system = current->getSystemSettings();
    const auto cloud = system ? system->getNimbaraSettings() : nullptr;
    if (!cloud) {
        getState()->disable();
        return;
    }
    if (cloud->getEnableNimbara()) {
        // Switched on again before a disable that waited for a verdict took effect: the
        // connection stays.
        cancelDeferredLeave();
        if (getDeviceUid().empty()) {
            // The UID names the device on every topic; it is made from the MAC address read
            // from the reader, and the configuration that brings it configures the link again.
            GLOBAL::log("MQTT: Not connecting yet: the reader's MAC address, which names the device, is not read yet",
                        GLOBAL::INFO);
            return;
        }
        startOrProvision();
        return;
    }
    getState()->disable();
    // Kept for a link that is not coming back.
    dropUnanswered("the cloud connection is switched off", false);
    if (!certificatesPresent()) {
        reportStatus("Not provisioned");
    }
}

void MQTTOutput::startOrProvision() {
    if (GLOBAL::fileExists(endpoints.clientCertFile) && GLOBAL::fileExists(endpoints.clientKeyFile) &&
        GLOBAL::fileExists(endpoints.caCertFile)) {
        getState()->connect();
        return;
    }
    const auto current = getContext();
    const auto system = current ? current->getSystemSettings() : nullptr;
    const auto cloud = system ? system->getNimbaraSettings() : nullptr;
    const std::string token = cloud ? cloud->getTokenNimbara() : std::string();
    if (!token.empty()) {
        getState()->provision(token);
    } else {
        reportStatus("Not provisioned");
    }
}

bool MQTTOutput::certificatesPresent() const {
    return GLOBAL::fileExists(endpoints.clientCertFile) && GLOBAL::fileExists(endpoints.clientKeyFile) &&
           GLOBAL::fileExists(endpoints.caCertFile) && GLOBAL::fileExists(endpoints.brokerUrlFile);
}

void MQTTOutput::connect() {
    renewedPairGivenUp();
    std::string stored;
    GLOBAL::readBrokerUrlFile(endpoints.brokerUrlFile, stored);
    std::string error;
    if (!parseBrokerAddress(stored, endpoints.brokerPort, brokerAddress, error)) {
        GLOBAL::log("MQTT: Broker address refused: " + GLOBAL::peerTextForLog(error), GLOBAL::ERROR);
        reportStatus("Disconnected");
        // Nothing to try until new settings (or a new provisioning) come.
        setStateInit();
        return;
    }
    connectBroker(endpoints.caCertFile, endpoints.clientCertFile, endpoints.clientKeyFile);
}

void MQTTOutput::connectBroker(const std::string& caFile, const std::string& certFile, const std::string& keyFile) {
    // Every attempt ends in connected, failed or given way; a failure of any kind is
    // logged and reported once for the whole run of retries, which go on with the back-off
    // until one connects or the settings change.
    bool reported = false;
    while (true) {
        std::string reason;
        const Attempt outcome = attemptConnection(caFile, certFile, keyFile, reason);
        if (outcome != Attempt::Failed) {
            return;
        }
        if (!reported) {
            reported = true;
            GLOBAL::log("MQTT: Can not connect to server: " + reason, GLOBAL::ERROR);
            // Published through the hub's command thread; nothing here waits for it.
            reportStatus("Disconnected");
        }
        if (!isCurrent(stateTryConnect) || stopping) {
            return;
        }
        if (newSettings) {
            // Abandoned for the new settings, which start over from Init.
            setStateInit();
            return;
        }
        const int seconds = retryPauseSeconds();
        // Ends as soon as the state leaves TryConnect (cloud switched off, output destroyed).
        pause(seconds, [this] { return !isCurrent(stateTryConnect) || stopping || newSettings; });
        if (!isCurrent(stateTryConnect) || stopping) {
            return;
        }
        if (newSettings) {
            setStateInit();
            return;
        }
        // A renewed pair that keeps failing is replaced by the previous one before the next
        // attempt, which makes a fresh instance with whatever pair is in place.
        renewedPairGivenUp();
    }
}

// The broker's name is looked up on a thread of its own (GLOBAL::NameLookup) while the
// control thread, holding no lock, looks every slice at whether it should leave: a
// switch-off, new settings or the stop end the wait at once, and the lookup is left to end
// by itself. Connected stands for "found" here.
MQTTOutput::Attempt MQTTOutput::lookUpBroker(GLOBAL::NameLookup::Result& found, std::string& reason) {
    const auto lookup = GLOBAL::NameLookup::start(brokerAddress.host, std::to_string(brokerAddress.port));
    const auto deadline = std::chrono::steady_clock::now() + kLookupTimeout;
    while (!lookup->wait(std::chrono::milliseconds(kNetworkSliceMs), found)) {
        if (stopping || newSettings || !isCurrent(stateTryConnect)) {
            lookup->cancel();
            return Attempt::GaveWay;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lookup->cancel();
            reason = "no answer to the name lookup of " + brokerAddress.host + " within " +
                     std::to_string(kLookupTimeout.count()) + " s";
            return Attempt::Failed;
        }
    }
    if (found.error != 0) {
        reason = "name lookup of " + brokerAddress.host + " failed: " + found.errorText();
        return Attempt::Failed;
    }
    if (found.addresses.empty()) {
        reason = "name lookup of " + brokerAddress.host + " gave no address";
        return Attempt::Failed;
    }
    return Attempt::Connected;
}

// The library's TCP connect blocks until the kernel gives up, about two minutes for an
// address that drops every packet. So the broker's port is first reached here, at every
// address found at once, without blocking: the control thread, holding no lock, looks every
// slice at whether it should leave, and gives up at the attempt's deadline. The library
// tries the addresses in the order found and stays on the first that does not refuse, so
// the port counts as reached only when the first address that did not refuse answered;
// when all refuse, the attempt fails at once, as the library's connect would. The sockets
// are closed again and the library connects at once. Connected stands for "answered" here.
MQTTOutput::Attempt MQTTOutput::reachBroker(const std::vector<GLOBAL::NameLookup::Address>& addresses,
                                            std::chrono::steady_clock::time_point deadline, std::string& reason) {
    // In the order found: the sockets whose connect has not failed, and which of them
    // answered (closed at once, their descriptor -1).
    std::vector<pollfd> tries;
    std::vector<bool> answered;
    int firstError = 0;
    const auto closeAll = [&tries] {
        for (const pollfd& p : tries) {
            if (p.fd >= 0) ::close(p.fd);
        }
    };
    for (const auto& address : addresses) {
        const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            firstError = firstError != 0 ? firstError : errno;
            continue;
        }
        const bool now = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0;
        if (!now && errno != EINPROGRESS) {
            firstError = firstError != 0 ? firstError : errno;
            ::close(fd);
            continue;
        }
        if (now) {
            ::close(fd);
        }
        tries.push_back(pollfd{now ? -1 : fd, POLLOUT, 0});
        answered.push_back(now);
    }
    while (!tries.empty() && !answered.front()) {
        const int ready = ::poll(tries.data(), tries.size(), kNetworkSliceMs);
        if (ready < 0 && errno != EINTR) {
            firstError = firstError != 0 ? firstError : errno;
            break;
        }
        for (std::size_t i = 0; ready > 0 && i < tries.size();) {
            if (tries[i].revents == 0) {
                ++i;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(tries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                // Done with; poll passes over a negative descriptor.
                ::close(tries[i].fd);
                tries[i].fd = -1;
                answered[i] = true;
                ++i;
                continue;
            }
            firstError = firstError != 0 ? firstError : error;
            ::close(tries[i].fd);
            tries.erase(tries.begin() + static_cast<std::ptrdiff_t>(i));
            answered.erase(answered.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (tries.empty() || answered.front()) {
            break;
        }
        if (stopping || newSettings || !isCurrent(stateTryConnect)) {
            closeAll();
            return Attempt::GaveWay;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            closeAll();
            reason = "no answer from " + brokerAddress.host + ":" + std::to_string(brokerAddress.port) + " within " +
                     std::to_string(kConnectTimeout.count()) + " s";
            return Attempt::Failed;
        }
    }
    closeAll();
    if (!tries.empty() && answered.front()) {
        return Attempt::Connected;
    }
    reason = std::strerror(firstError != 0 ? firstError : ECONNREFUSED);
    return Attempt::Failed;
}

MQTTOutput::Attempt MQTTOutput::attemptConnection(const std::string& caFile, const std::string& certFile,
                                                  const std::string& keyFile, std::string& reason) {
    GLOBAL::NameLookup::Result found;
    Attempt step = lookUpBroker(found, reason);
    // The TCP connect, the TLS handshake and the CONNACK share one bound.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    if (step == Attempt::Connected) {
        step = reachBroker(found.addresses, deadline, reason);
    }
    if (step != Attempt::Connected) {
        if (step == Attempt::GaveWay && newSettings && !stopping) {
            setStateInit();
        }
        return step;
    }
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (!newInstance(caFile, certFile, keyFile)) {
            reason = "no client instance";
            return Attempt::Failed;
        }
        {
            std::lock_guard<std::mutex> pauseLock(pauseMutex);
            attemptFailure.clear();
            libraryError.clear();
            awaitingAttempt = true;
        }
        // The host name is checked against the broker's certificate as well. The library
        // looks the name up once more (found just now) and connects to the port that has
        // just answered.
        const int result = mosquitto_connect(mosq, brokerAddress.host.c_str(), brokerAddress.port, kKeepAliveSeconds);
        if (result != MOSQ_ERR_SUCCESS) {
            reason = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : errorText(result);
            closeInstance();
            std::lock_guard<std::mutex> pauseLock(pauseMutex);
            awaitingAttempt = false;
            return Attempt::Failed;
        }
    }
    // libmosquitto returns once the TCP connection stands. The TLS handshake and the
    // CONNACK are driven here, on the control thread, in short slices: the outcome of every
    // step is seen (the library's own thread would end on a TLS failure without a word),
    // and the attempt is bounded, so a peer that never answers ends it as well. The
    // network thread starts only for a connection that stands.
    Attempt outcome = Attempt::GaveWay;
    while (true) {
        int result;
        {
            std::lock_guard<std::mutex> lock(connectionMutex);
            if (!mosq) {
                break;
            }
            result = mosquitto_loop(mosq, kNetworkSliceMs, 1);
            if (linkUp) {
                startNetworkThread();
                std::lock_guard<std::mutex> pauseLock(pauseMutex);
                awaitingAttempt = false;
                return Attempt::Connected;
            }
        }
        std::string failure;
        std::string detail;
        {
            std::lock_guard<std::mutex> pauseLock(pauseMutex);
            failure = attemptFailure;
            detail = libraryError;
        }
        if (result != MOSQ_ERR_SUCCESS && failure.empty()) {
            failure = result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : errorText(result);
        }
        if (!failure.empty()) {
            reason = detail.empty() ? failure : failure + " (" + detail + ")";
            outcome = Attempt::Failed;
            break;
        }
        if (stopping || newSettings || !isCurrent(stateTryConnect)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            reason = "no answer within " + std::to_string(kConnectTimeout.count()) + " s";
            outcome = Attempt::Failed;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        closeInstance();
    }
    {
        std::lock_guard<std::mutex> pauseLock(pauseMutex);
        awaitingAttempt = false;
    }
    if (outcome == Attempt::GaveWay && newSettings && !stopping) {
        setStateInit();
    }
    return outcome;
}

bool MQTTOutput::newInstance(const std::string& caFile, const std::string& certFile, const std::string& keyFile) {
    // An instance left by an abandoned attempt; never two at once.
    closeInstance();
    mosquitto_lib_init();
    mosq = mosquitto_new(getDeviceUid().c_str(), true, this);
    if (!mosq) {
        mosquitto_lib_cleanup();
        return false;
    }
    farewellSent = false;
    {
        std::lock_guard<std::mutex> lock(ackMutex);
        unacknowledged = 0;
    }
    mosquitto_connect_callback_set(mosq, &MQTTOutput::onConnectCallback);
    mosquitto_disconnect_callback_set(mosq, &MQTTOutput::onDisconnectCallback);
    mosquitto_message_callback_set(mosq, &MQTTOutput::onMessageCallback);
    mosquitto_publish_callback_set(mosq, &MQTTOutput::onPublishCallback);
    mosquitto_log_callback_set(mosq, &MQTTOutput::onLogCallback);
    mosquitto_tls_set(mosq, caFile.c_str(), nullptr, certFile.c_str(), keyFile.c_str(), nullptr);
    mosquitto_reconnect_delay_set(mosq, 3600, 36000, false);
    const std::string will = topicFor(TOPIC_LASTWILL, "");
    mosquitto_will_set(mosq, will.c_str(), 0, nullptr, willQos, true);
    return true;
}

void MQTTOutput::closeInstance() {
    if (!mosq) {
        return;
    }
    linkUp = false;
    // On a link that stands the network thread writes the DISCONNECT queued here, so the
    // broker takes the close as orderly and keeps the last will; then it ends.
    mosquitto_disconnect(mosq);
    networkThread.stop([this] {
        std::lock_guard<std::mutex> lock(networkMutex);
        networkWake.notify_all();
    });
    mosquitto_destroy(mosq);
    mosq = nullptr;
    mosquitto_lib_cleanup();
}

// The library has a network thread of its own (mosquitto_loop_start), but it cannot be
// relied on to stop: after a lost link it sleeps in its reconnect pause, and the byte that
// mosquitto_loop_stop sends to wake it is lost when it comes just before that pause begins;
// the stop then waits out the whole pause (an hour here, since reconnecting is the control
// thread's work). This thread runs the same loop and waits on a condition of its own.
void MQTTOutput::startNetworkThread() {
    // Publications from other threads are queued for this thread rather than written by
    // the caller.
    mosquitto_threaded_set(mosq, true);
    struct mosquitto* const handle = mosq;
    networkThread.start([this, handle] { runNetworkLoop(handle); });
}

void MQTTOutput::runNetworkLoop(struct mosquitto* handle) {
    std::chrono::steady_clock::time_point stopSeen{};
    while (true) {
        // Keep-alives, reads, writes and the callbacks all happen in here. Once the link is
        // lost (the disconnect callback has told) it returns at once with an error.
        const int result = mosquitto_loop(handle, kNetworkSliceMs, 1);
        if (!networkThread.isRunning()) {
            if (result != MOSQ_ERR_SUCCESS) {
                break;  // the close's DISCONNECT is written, or the link was gone already
            }
            const auto now = std::chrono::steady_clock::now();
            if (stopSeen == std::chrono::steady_clock::time_point{}) {
                stopSeen = now;
            } else if (now - stopSeen >= kDisconnectWriteLimit) {
                break;
            }
            continue;
        }
        if (result != MOSQ_ERR_SUCCESS) {
            // Reconnecting is the control thread's; until the close, wait to be stopped.
            std::unique_lock<std::mutex> lock(networkMutex);
            networkWake.wait_for(lock, std::chrono::milliseconds(kNetworkSliceMs),
                                 [this] { return !networkThread.isRunning(); });
        }
    }
}

unsigned MQTTOutput::awaitAcknowledgements() {
    std::unique_lock<std::mutex> lock(ackMutex);
    acknowledged.wait_for(lock, kAcknowledgementWait, [this] { return unacknowledged == 0 || !linkUp; });
    return unacknowledged;
}

void MQTTOutput::disconnect() {
    bool present;
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        present = mosq != nullptr;
    }
    if (present) {
        // From here on only the goodbye is published on this connection. A disable switched
        // to Leaving already when it posted the Disconnect; a lost link, a renewal and the
        // output's end come here from other states.
        setStateLeaving();
    }
    stopLThread();
    stopTXThread();
    if (present && liveReadActive.exchange(false) && !stopping) {
        // The batches stop with the connection: the cloud is told why once it can hear it,
        // and starts the live read again if it still wants one. (At the program's stop
        // there is no next connection to tell.)
        liveReadMessageId = 0;
        liveReadRing.clear();
        liveReadEndOwed = linkUp ? "DISCONNECTED" : "LINK_LOST";
        GLOBAL::log(std::string("MQTT: Live read ended: ") +
                        (linkUp ? "the connection is closed" : "the link to the broker was lost") +
                        "; the cloud is told when the connection is back",
                    GLOBAL::WARNING);
    }
    if (present) {
        reportStatus(certificatesPresent() ? "Disconnected" : "Not provisioned");
        // A lost link has no one to say goodbye to.
        if (linkUp) {
            publishDisconnectEvent();
        }
        // An orderly goodbye: what was published (the disconnect event, and before it an
        // acknowledgement or a delete-device event) is acknowledged before the DISCONNECT,
        // so the broker neither drops it nor takes the close for a lost line. Bounded, for a
        // broker that no longer answers.
        const unsigned left = awaitAcknowledgements();
        if (left > 0 && linkUp) {
            GLOBAL::log("MQTT: Closing with " + std::to_string(left) + " publications unacknowledged", GLOBAL::WARNING);
        }
        std::lock_guard<std::mutex> lock(connectionMutex);
        farewellSent = true;
        closeInstance();
    }
    setStateInit();
    const unsigned dropped = droppedWhileLeaving.exchange(0);
    if (dropped > 0) {
        GLOBAL::log("MQTT: " + std::to_string(dropped) + " publications dropped: the connection was closing",
                    GLOBAL::WARNING);
    }
}

void MQTTOutput::publish(const std::string& topic, const std::string& payloadText) {
    // Every topic of this device's disconnect event starts so; the UID behind it is this device's.
    static const std::string farewellTopic = TOPIC_EVENT_DISCONNECT.substr(0, TOPIC_EVENT_DISCONNECT.find(UID_PLACEHOLDER));
    const bool farewell = topic.compare(0, farewellTopic.size(), farewellTopic) == 0;
    std::lock_guard<std::mutex> lock(connectionMutex);
    if (!mosq) {
        return;
    }
    if (farewellSent) {
        // Whoever judged the state before the goodbye went out: nothing follows it.
        droppedWhileLeaving.fetch_add(1);
        return;
    }
    // Judged and published in one step, under connectionMutex.
    farewellSent = farewell;
    {
        // Counted before the library can see the acknowledgement.
        std::lock_guard<std::mutex> ackLock(ackMutex);
        ++unacknowledged;
    }
    const int result = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payloadText.size()),
                                         payloadText.data(), 1, false);
    if (result != MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard<std::mutex> ackLock(ackMutex);
            --unacknowledged;
        }
        if (refusedPublications.fetch_add(1) == 0) {
            GLOBAL::log("MQTT: Can not publish to " + topic + ": " + errorText(result), GLOBAL::WARNING);
        }
    }
}

void MQTTOutput::subscribe(const std::string& topic) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    const int result = mosq ? mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1) : MOSQ_ERR_NO_CONN;
    if (result != MOSQ_ERR_SUCCESS) {
        GLOBAL::log("MQTT: Can not subscribe to " + topic + ": " + errorText(result), GLOBAL::ERROR);
    }
}

void MQTTOutput::unsubscribe(const std::string& topic) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    const int result = mosq ? mosquitto_unsubscribe(mosq, nullptr, topic.c_str()) : MOSQ_ERR_NO_CONN;
    if (result != MOSQ_ERR_SUCCESS) {
        GLOBAL::log("MQTT: Can not unsubscribe from " + topic + ": " + errorText(result), GLOBAL::ERROR);
    }
}

void MQTTOutput::subscribeAll() {
    subscribe(topicFor(TOPIC_CONFIGURATION_IN, ""));
    subscribe(topicFor(TOPIC_COMMAND_IN, "+"));
}

void MQTTOutput::subscribeStart() { subscribe(topicFor(TOPIC_COMMAND_IN, "start")); }

void MQTTOutput::postMessage(const std::shared_ptr<GLOBAL::Object>& message) { controlQueue.push(message); }

// Callbacks, on the network thread (on the control thread during an attempt): log, call
// the state, post; never block.

bool MQTTOutput::failAttempt(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(pauseMutex);
        if (!awaitingAttempt || !isCurrent(stateTryConnect)) {
            return false;
        }
        if (attemptFailure.empty()) {
            attemptFailure = reason;
        }
    }
    pauseWake.notify_all();
    return true;
}

void MQTTOutput::onMessageCallback(struct mosquitto*, void* user, const struct mosquitto_message* message) {
    auto* self = static_cast<MQTTOutput*>(user);
    if (!message || !message->topic) {
        return;
    }
    const std::string topic = message->topic;
    if (topic == self->topicFor(TOPIC_COMMAND_IN, "start")) {
        self->postMessage(makeControlEvent(GLOBAL::MQTT_START));
        return;
    }
    const std::string configurationTopic = self->topicFor(TOPIC_CONFIGURATION_IN, "");
    const std::string commandPrefix = self->topicFor(TOPIC_COMMAND_IN, "");
    const bool isConfiguration = topic == configurationTopic;
    if (!isConfiguration && topic.compare(0, commandPrefix.size(), commandPrefix) != 0) {
        return;
    }
    if (message->payloadlen < 0 || message->payloadlen > kMaxReceivedPayload) {
        GLOBAL::log("MQTT: Message too large on " + GLOBAL::peerTextForLog(topic), GLOBAL::WARNING);
        return;
    }
    std::string payload;
    if (message->payload) {
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    }
    rapidjson::Document document;
    if (!GLOBAL::parseJson(document, payload) || !document.IsObject()) {
        GLOBAL::log("MQTT: Message is no JSON object on " + GLOBAL::peerTextForLog(topic), GLOBAL::WARNING);
        return;
    }
    if (isConfiguration) {
        self->postMessage(std::make_shared<MQTTConfigMessage>(payload));
    } else {
        // The command is named by the word in the payload, whatever word the topic ends in.
        self->postMessage(std::make_shared<MQTTCommandMessage>(payload, topic.substr(commandPrefix.size())));
    }
}

void MQTTOutput::onConnectCallback(struct mosquitto*, void* user, int result) {
    auto* self = static_cast<MQTTOutput*>(user);
    if (result == 0) {
        GLOBAL::log("MQTT: Connected ", GLOBAL::INFO);
        const unsigned refused = self->refusedPublications.exchange(0);
        if (refused > 1) {
            GLOBAL::log("MQTT: " + std::to_string(refused - 1) + " more publications could not be sent while the link was down",
                        GLOBAL::WARNING);
        }
        self->linkUp = true;
        self->getState()->onConnected();
    } else if (!self->failAttempt(mosquitto_connack_string(result))) {
        GLOBAL::log("MQTT: Not able to connect: " + std::string(mosquitto_connack_string(result)), GLOBAL::ERROR);
    }
}

void MQTTOutput::onDisconnectCallback(struct mosquitto*, void* user, int result) {
    auto* self = static_cast<MQTTOutput*>(user);
    const bool wasUp = self->linkUp.exchange(false);
    {
        // Wakes an orderly close waiting for acknowledgements that will not come now.
        std::lock_guard<std::mutex> lock(self->ackMutex);
    }
    self->acknowledged.notify_all();
    if (result == 0) {
        GLOBAL::log("MQTT: Disconnect", GLOBAL::INFO);
        return;
    }
    // A failed attempt is the control thread's to log and retry.
    if (!wasUp && self->failAttempt(errorText(result))) {
        return;
    }
    GLOBAL::log("MQTT: Unexpected disconnect: " + errorText(result), GLOBAL::ERROR);
    unsigned lost;
    {
        std::lock_guard<std::mutex> lock(self->ackMutex);
        lost = self->unacknowledged;
    }
    if (lost > 0) {
        // A clean session: the broker keeps nothing of them, and the new connection does not
        // send them again.
        GLOBAL::log("MQTT: " + std::to_string(lost) + " publications since the last acknowledgement are lost with the connection",
                    GLOBAL::WARNING);
    }
    self->getState()->onDisconnected();
}

void MQTTOutput::onLogCallback(struct mosquitto*, void* user, int level, const char* text) {
    auto* self = static_cast<MQTTOutput*>(user);
    if (level != MOSQ_LOG_ERR || !text) {
        return;
    }
    // Kept as the detail of a failed attempt (the TLS library's reason, say); the first
    // one names the cause, later ones its consequences.
    std::lock_guard<std::mutex> lock(self->pauseMutex);
    if (self->awaitingAttempt && self->libraryError.empty()) {
        self->libraryError = text;
    }
}

void MQTTOutput::onPublishCallback(struct mosquitto*, void* user, int) {
    auto* self = static_cast<MQTTOutput*>(user);
    {
        std::lock_guard<std::mutex> lock(self->ackMutex);
        if (self->unacknowledged > 0) {
            --self->unacknowledged;
        }
    }
    self->acknowledged.notify_all();
}

}  // namespace CIM_Subsystem
