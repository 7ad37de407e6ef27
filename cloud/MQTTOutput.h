#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "cloud/AMQTTState.h"
#include "cloud/BrokerAddress.h"
#include "cloud/CloudRequest.h"
#include "cloud/IMQTTCommand.h"
#include "core/CommandsMQTT.h"
#include "core/Dispatcher.h"
#include "core/NameLookup.h"
#include "core/ObjectQueue.h"
#include "web/ShownConfigurations.h"
#include "core/Response.h"
#include "core/RingBuffer.h"
#include "core/Thread.h"
#include "modes/SubmittedChange.h"

struct mosquitto;
struct mosquitto_message;

namespace INTERFACES {
class IContext;
}
namespace GLOBAL {
class ContextCapabilities;
}

namespace CIM_Subsystem {

// Where a certificate renewal writes the new client pair, and the CA bundle that the
// renewal endpoint is verified against.
struct RenewalFiles {
    std::string clientCertFile;
    std::string clientKeyFile;
    std::string caBundleFile;
    RenewalFiles();  // the reader's own paths
};

// Fetches a new client certificate and key from `url` with the one-time `token` and writes
// them over the current pair. True only when both were received and written.
bool renewCertificate(const std::string& token, const std::string& url);
bool renewCertificate(const std::string& token, const std::string& url, const RenewalFiles& files);

class MQTTCommandMessage;
class MQTTConfigMessage;

// The internal event of the connection of that kind (21 to 25).
std::shared_ptr<GLOBAL::Object> makeControlEvent(int kind);

// The output of the hub that attaches the reader to the cloud over MQTT with TLS.
//
// Threads that enter it:
//   - the bus thread that calls update (contexts, capabilities, reads, commands);
//   - "MQTTCSThread", the control thread: configure, connecting with its retries,
//     disconnect, and every internal event (controlQueue);
//   - "MQTTNetThread", the network thread of a link that came up: the library's callbacks,
//     which only log, call the current state and post;
//   - "MQTTLThread": publishes cloud log lines (logQueue) while Ready;
//   - "MQTTTXThread": publishes live-read batches.
// Guards:
//   stateMutex     guards currentState and leaveDeferred (switched and read from all of the
//                  above);
//   dataMutex      guards context and capabilities, and the remote requests' bookkeeping
//                  (see there);
//   connectionMutex guards mosq and networkThread and is held while an instance is made or
//                  closed, and by publish, subscribe and unsubscribe for the length of one
//                  library call, so that no thread publishes through an instance being
//                  destroyed; never held while waiting for the broker;
//   pauseMutex     with pauseWake lets the retry loop and the reconnect pause end at once
//                  when the state leaves TryConnect or the output is destroyed, and guards
//                  the outcome of a connection attempt (awaitingAttempt, attemptFailure);
//   ackMutex       guards unacknowledged (see there).
// Order when nested: dataMutex before stateMutex (a request becomes pending as the state
// switches to CommandReceived); pauseMutex before stateMutex; connectionMutex before ackMutex
// and pauseMutex.
// The queues and the ring lock themselves; the flags and counters of live read are atomic.
//
// The operations that the states call are virtual, so that a test can record them.
class MQTTOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver,
                   public INTERFACES::IMQTTCommands {
public:
    // Where the device keeps its cloud identity, and the broker's port. Defaults are the
    // reader's own paths and the MQTT-over-TLS port.
    struct Endpoints {
        std::string caCertFile;
        std::string clientCertFile;
        std::string clientKeyFile;
        std::string brokerUrlFile;
        std::string provisionedMarkerFile;
        // The previous client pair, kept while a renewed one has not yet connected.
        std::string backupClientCertFile;
        std::string backupClientKeyFile;
        // The provisioning endpoint's URL, and the CA bundle that the provisioning and
        // renewal endpoints are verified against.
        std::string postUrlFile;
        std::string caBundleFile;
        int brokerPort = 8883;
        // Connection attempts with a renewed pair before it is given up for the previous one.
        int renewalAttempts = 3;
        // How long a request that waits for the hub's verdict on its submission waits at most.
        // The hub handles submissions one at a time; ahead of this one may be a web change
        // (which waits up to 5 s for its own verdict) and the manager applying a context,
        // which configures the reader over LLRP, each answer awaited for seconds, with a
        // reconnection when the mode leaves Disabled. A working reader needs a few seconds
        // for all of it; 30 s is several times that, and it is the time in which a dead link
        // is noticed, so the cloud hears of a request within the horizon it watches the
        // device on.
        std::chrono::milliseconds verdictWait{std::chrono::seconds(30)};
        // How much longer a request waits once the hub has its submission in hand: the hub
        // answers every submission it took once the manager has applied it (whole, its
        // reader-shell commands included), and the manager's part is bounded by its own
        // limits (each reader-shell command is stopped after 10 s; applying runs ten at
        // most). Only past this does the request fail, saying the change is still applied.
        std::chrono::milliseconds inHandWait{std::chrono::seconds(120)};
        Endpoints();
    };

    MQTTOutput();
    // `shown`: the history of configurations shown that this output adds what it sends to
    // and looks a received configuration's base up in, the one the hub also hands the web
    // API; one of its own when none is given.
    explicit MQTTOutput(const Endpoints& endpoints,
                        std::shared_ptr<WEB_Subsystem::ShownConfigurations> shown = nullptr);
    ~MQTTOutput() override;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
    void deleteDevice() override;

    // Broker connection, on the control thread.
    virtual void connect();
    void connectBroker(const std::string& caFile, const std::string& certFile, const std::string& keyFile);
    void disconnect();
    void configure();
    void startOrProvision();
    bool certificatesPresent() const;

    virtual void publish(const std::string& topic, const std::string& payload);
    virtual void postMessage(const std::shared_ptr<GLOBAL::Object>& message);
    virtual void subscribe(const std::string& topic);
    virtual void unsubscribe(const std::string& topic);
    virtual void subscribeAll();
    virtual void subscribeStart();

    std::shared_ptr<INTERFACES::AMQTTState> getState() const;
    void setStateInit();
    void setStateTryConnect();
    void setStateConnected();
    void setStateProvisioned();
    void setStateReady();
    void setStateCommandReceived();
    void setStateLeaving();
    // Switch from `from` only while it is current: false when another thread has switched
    // first (to Leaving or Init), whose state then stands. Switching to Ready also tells, in
    // `leaveDeferred`, whether a disable waited for the verdict (deferLeave).
    bool setStateReadyFrom(const INTERFACES::AMQTTState* from, bool* leaveDeferred = nullptr);
    bool setStateCommandReceivedFrom(const INTERFACES::AMQTTState* from);
    // While `from` (CommandReceived) is current, the disable waits until the request being
    // applied has its verdict; false when `from` is no longer current.
    bool deferLeave(const INTERFACES::AMQTTState* from);
    // A later enable: the disable that waits, if any, is called off.
    void cancelDeferredLeave();
    // "init", "tryConnect", "provision" (Provisioned), "ready", "connected",
    // "command received" or "leaving".
    std::string getStateName() const;
    void printState() const;

    void startCSThread();
    void stopCSThread();
    virtual void startLThread();
    void stopLThread();
    void startTXThread();
    void stopTXThread();

    // The pause before the next connection attempt: 1 to 10 s at random, so that readers
    // that lost the broker together do not all come back at once. A test may make it longer.
    virtual int retryPauseSeconds();

    // Status for the web user interface (kind 19, directed to the output hub).
    virtual void reportStatus(const std::string& text);
    virtual void publishEvent(const std::string& topic, const std::string& status);
    virtual void publishConfiguration();
    virtual void publishCapabilities();
    virtual void publishCapConfig();
    virtual void publishDeleteDeviceEvent();
    void publishDisconnectEvent();
    void publishRebootEvent();
    void publishUpgradeEvent(const std::string& status);
    // The cloud's reading event. One that comes while a request is being applied (the
    // CommandReceived state publishes no event) is held, and sent once the request's verdict
    // has been answered (sendHeldReadingEvents), or before the next one, whichever comes
    // first: the cloud hears every start and stop, in order.
    void publishReadingEvent(const std::string& status);
    // The reading events held meanwhile, through the state now current.
    void sendHeldReadingEvents();
    virtual void publishLiveRead();
    // What the Leaving state refuses: one publication (a live-read batch, when one is
    // waiting), counted; the close logs the count.
    virtual void dropPublication(const std::string& topic);
    virtual void dropLiveRead();

    // Remote commands and provisioning.
    virtual bool provision(const std::string& token);
    virtual void deprovision();
    virtual void finishCertificateRenewal(bool success);
    virtual void publishAck(const std::string& topic, bool success,
                            const std::shared_ptr<INTERFACES::IMQTTAckParams>& params, const std::string& error);
    // The acknowledgement of a configuration-changing request, made from its record: of its
    // kind, under its own "message_id", with its verdict. The states call it while the link
    // serves (Ready, CommandReceived).
    virtual void publishAnswer(const CloudAnswer& answer);
    // A verdict that comes while the link is down or closing: kept, and sent once the link is
    // Ready again (sendHeldAnswers); dropped and logged when the connection is not to come
    // back (the cloud switched off, the program's stop). Sent at once when the link is back
    // by the time it is kept.
    virtual void holdAnswer(const CloudAnswer& answer);
    // On the control thread, once the link is Ready again: the answers kept meanwhile.
    void sendHeldAnswers();
    // Tells the cloud how a live read ended while the connection was down; control thread,
    // once Ready.
    void publishOwedLiveReadEnd();
    virtual void clearProvisioningToken();
    // The RENEW_CERT steps: renews the client pair with the command's token and URL.
    void renewCert(const std::shared_ptr<INTERFACES::IMQTTCommandParams>& params);
    virtual void ackRenewCert(bool success, const std::string& error);

    // Received configurations and commands, on the control thread. A request that changes
    // the configuration (a configuration, CHANGE_OPERATING_MODE, UPLOAD_PRESET,
    // DELETE_DEVICE) submits a context to the hub, with how to make it again on the
    // configuration in force, and stays pending until the hub gives its verdict on that very
    // submission (answerSubmission). One such request is pending at a time: those that come
    // meanwhile wait in arrival order (at most kMaxWaitingRequests; one more is refused at
    // once) and are taken one by one once the pending one is answered. Requests that change
    // nothing are handled as they come. Any other context or error that reaches this output
    // finishes nothing.
    void takeRequest(const std::shared_ptr<GLOBAL::Object>& message);
    void handleConfiguration(const std::shared_ptr<MQTTConfigMessage>& message);
    // A configuration on a hash this program showed: the change `sent` made there (`builtOn`),
    // carried onto the configuration in force.
    void handleConfigurationOnBase(const MQTTConfigMessage& message, const std::shared_ptr<INTERFACES::IContext>& builtOn,
                                   const std::shared_ptr<const rapidjson::Document>& sent);
    void handleCommand(const std::shared_ptr<MQTTCommandMessage>& message);
    // Gives the message a copy of the current context and the capabilities and lets it
    // apply its payload onto that copy.
    void loadConfigMessage(const std::shared_ptr<MQTTConfigMessage>& message);
    static constexpr std::size_t kMaxWaitingRequests = 8;
    static const char* const kTooManyRequests;
    static const char* const kDeviceDeleted;
    // Asked by the hub, on its command thread, for each submission the web API did not
    // claim: Claimed when it is a context this output submitted (how to make it again on
    // the configuration in force is then moved into `change` when given); Withdrawn when the
    // request gave up waiting before the hub came to it (its failure is acknowledged
    // already, so the hub must not apply it); else NotOurs. Each submission is claimed or
    // withdrawn once.
    using Claim = GLOBAL::SubmissionClaim;
    Claim claim(const std::shared_ptr<GLOBAL::Object>& submitted, GLOBAL::SubmittedChange* change = nullptr);
    // claim() == Claim::Claimed.
    bool claimSubmission(const std::shared_ptr<GLOBAL::Object>& submitted);
    // The hub's verdict on the claimed submission `submitted`: applied, or refused with the
    // text. It answers the request that submitted it, and no other: a verdict on a request
    // that was given up already (see verdictWait) is dropped, so every request is answered
    // once, under its own "message_id".
    void answerSubmission(const std::shared_ptr<GLOBAL::Object>& submitted, bool applied, const std::string& error);
    // The hub is about to apply a change that deletes the device (`ownRequest`: this
    // output's DELETE_DEVICE submission, or null for the web API's): when the context with
    // the cloud switched off reaches this output, the pending and waiting requests are
    // answered, then the delete event goes out, the identity is deleted and the link is
    // left, before anything else hears of the new settings. finishDeletion, once the hub
    // has the manager's verdict, deletes the identity then if the change was applied and
    // that had not happened yet, and ends the expectation either way.
    void expectDeletion(const std::shared_ptr<GLOBAL::Object>& ownRequest);
    void finishDeletion(bool applied);
    // Texts of a request that had no verdict in time: still in the hub's queue after
    // verdictWait (it is withdrawn and never applied), or in the manager's hands after
    // inHandWait more (it is carried out whole or refused whole, as the configuration the
    // device publishes next shows).
    static const char* const kNoVerdictWithdrawn;
    static const char* const kNoVerdictInHand;
    // Acknowledgements; each is made with the context and capabilities current when made.
    void ackRequestConfiguration(bool success, const std::string& error);
    void ackRequestCapabilities(bool success, const std::string& error);
    void ackChangeOperatingMode(bool success, const std::string& error);
    // The keys of a configuration or preset that were not taken go with a success.
    void ackUploadPreset(bool success, const std::string& error, const std::vector<DocumentFault>& notTaken = {});
    void ackDeleteDevice(bool success, const std::string& error);
    void ackStartLiveRead(bool success, const std::string& error);
    void ackStopLiveRead(bool success, const std::string& error);
    void ackStartReading(bool success, const std::string& error);
    void ackStopReading(bool success, const std::string& error);
    void ackCommand(const std::string& command, bool success, const std::string& error);
    void ackConfiguration(bool success, const std::string& error, const std::vector<DocumentFault>& notTaken = {});
    void ackCapabilities(bool success, const std::string& error);
    // -1, or the code of the command (2, 6 or 7) whose submission is pending.
    int getPendingCommand() const;
    // -1, or 26 while a received configuration is pending.
    int getPendingConfiguration() const;

    // Live read. It ends by itself kLiveReadLimitMs after its start (by `clock`), and with
    // the connection; either end is told to the cloud on TOPIC_EVENT_LIVEREAD_END ("TIME_LIMIT"
    // at once, "LINK_LOST" or "DISCONNECTED" when the connection is Ready again) and
    // logged. The cloud resumes with START_LIVEREAD.
    static constexpr std::uint32_t kLiveReadLimitMs = 300000;
    void startLiveRead();
    void stopLiveRead();
    bool isLiveReadActive() const { return liveReadActive.load(); }

    // The topic of a template, with its command word and this device's UID.
    std::string topicFor(const std::string& topicTemplate, const std::string& command) const;
    std::string getDeviceUid() const;

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;
    unsigned getPendingLogCount() const;
    // QoS-1 publications of the current connection that the broker has not acknowledged.
    unsigned getUnacknowledgedCount();
    // Takes the oldest waiting cloud log line (blocks while none waits); for a caller that
    // drains the queue itself while the log thread is not running.
    std::shared_ptr<GLOBAL::Object> takeLogMessage();

    // The millisecond clock that live read measures its 300 s with; tests replace it.
    void setClock(std::function<std::uint64_t()> clock);

    static constexpr unsigned kQueueCapacity = 2500;
    static constexpr unsigned kLogAdmissionLimit = 2000;
    static constexpr unsigned kRingCapacity = 202;


protected:
    // For a recording subclass: ends the control thread before the subclass goes away.
    void shutDown();
    // The socket of the broker connection, -1 without one; lets a test cut the line.
    int brokerSocket();
    // What the library calls for every received message, on its network thread; a fuzz
    // target calls it with arbitrary topics and payloads.
    static void onMessageCallback(struct mosquitto* handle, void* user, const struct mosquitto_message* message);

private:
    // Certificate renewal, on the control thread.
    bool renewalUnderWay() const;
    // Puts the previous client pair back in place of the renewed one; false when the backups
    // were not both there or a move failed.
    bool restorePreviousPair();
    // Counts one connection attempt with a renewed pair; once the bound is passed the
    // previous pair is restored and true is returned (the caller then connects with it).
    bool renewedPairGivenUp();
    // Sets up a fresh client instance for the given files; connectionMutex is held.
    bool newInstance(const std::string& caFile, const std::string& certFile, const std::string& keyFile);
    // Ends and frees the instance, if any; connectionMutex is held.
    void closeInstance();
    // Starts the network thread of an instance whose link just came up; connectionMutex is
    // held.
    void startNetworkThread();
    void runNetworkLoop(struct mosquitto* handle);
    // One connection attempt on the control thread, bounded in time: connected (the state
    // has left TryConnect for Connected), failed with `reason`, or given way to new settings,
    // a switch-off or the output's end. The instance of a failed attempt is gone.
    // Its name lookup (kLookupTimeout) and its connect through the CONNACK (kConnectTimeout)
    // are bounded each, and the control thread holds no lock while it waits for the lookup
    // or for the broker's TCP port to answer.
    enum class Attempt { Connected, Failed, GaveWay };
    // The broker's name looked up; Connected when it was found, its addresses in `found`.
    Attempt lookUpBroker(GLOBAL::NameLookup::Result& found, std::string& reason);
    // The broker's port reached over TCP at one of `addresses` before `deadline`, each in a
    // non-blocking connect of our own that is closed again; Connected when one answered.
    Attempt reachBroker(const std::vector<GLOBAL::NameLookup::Address>& addresses,
                        std::chrono::steady_clock::time_point deadline, std::string& reason);
    Attempt attemptConnection(const std::string& caFile, const std::string& certFile, const std::string& keyFile,
                              std::string& reason);
    // From a callback: the attempt under way failed; false when none is awaited.
    bool failAttempt(const std::string& reason);
    // Waits (bounded) until every publication of the instance is acknowledged or the link
    // is down; the number still unacknowledged.
    unsigned awaitAcknowledgements();

    // Publishes the held reading events through the current state; eventMutex held.
    void publishHeldReadingEvents();
    void runCSThread();
    // On the control thread, once the pending request's wait has passed: a submission the
    // hub has not claimed yet is withdrawn and the request fails; one it has claimed is
    // waited for inHandWait more, after which the request fails.
    void giveUpVerdict();
    // Whether a request waits for its verdict, and until when.
    bool verdictAwaited(std::chrono::steady_clock::time_point& due) const;
    // The pending request and the kept answers, at the stop or once the cloud is switched
    // off: no answer can reach the cloud any more; they are dropped, each logged.
    void dropUnanswered(const std::string& why, bool pendingToo);
    // Whether the connection is to come back after a close (the cloud on, no stop).
    bool linkComesBack() const;
    void runLThread();
    void runTXThread();
    // Takes the live-read records up to the mark; the number of tag reads among them.
    int takeLiveReadBatch(std::vector<std::shared_ptr<GLOBAL::Response>>& records);
    // Sleeps up to `seconds`, ending early when `stop` holds (checked on every wake).
    void pause(int seconds, const std::function<bool()>& stop);
    void wakePauses();
    void setState(const std::shared_ptr<INTERFACES::AMQTTState>& state);
    bool isCurrent(const std::shared_ptr<INTERFACES::AMQTTState>& state) const;
    std::uint64_t nowMs() const;

    static void onConnectCallback(struct mosquitto* handle, void* user, int result);
    static void onDisconnectCallback(struct mosquitto* handle, void* user, int result);
    static void onPublishCallback(struct mosquitto* handle, void* user, int messageId);
    static void onLogCallback(struct mosquitto* handle, void* user, int level, const char* text);

    const Endpoints endpoints;
    const std::string activeText = "ACTIVE";
    const std::string idleText = "IDLE";

    mutable std::mutex dataMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;

    GLOBAL::ObjectQueue controlQueue{kQueueCapacity};
    GLOBAL::ObjectQueue logQueue{kQueueCapacity};
    GLOBAL::RingBufferForward<std::shared_ptr<GLOBAL::Response>> liveReadRing{kRingCapacity};

    std::mutex connectionMutex;
    struct mosquitto* mosq = nullptr;
    const int willQos = 1;
    BrokerAddress brokerAddress;  // control thread only
    // "MQTTNetThread": the network loop of an instance whose link came up; started and
    // stopped under connectionMutex. networkWake ends its wait after a lost link at a stop.
    GLOBAL::WorkerThread networkThread{"MQTTNetThread"};
    std::mutex networkMutex;
    std::condition_variable networkWake;
    // Set by the connect callback, cleared by the disconnect callback and by the close.
    // During an attempt the callbacks run on the control thread, inside mosquitto_loop.
    std::atomic<bool> linkUp{false};
    // Publications refused since the link last came up. Only the first is logged: with the
    // log going to the cloud, a link that is down would otherwise log a line of its own for
    // every line it cannot send. The connect callback says how many more there were.
    std::atomic<unsigned> refusedPublications{0};
    // Publications the Leaving state refused since the last close, and those that came after
    // the goodbye.
    std::atomic<unsigned> droppedWhileLeaving{0};
    // Guarded by connectionMutex: the disconnect event of this instance went out (or it is
    // closing without one); nothing is published after it. Cleared by a new instance.
    bool farewellSent = false;
    // `ackMutex` guards `unacknowledged`: QoS-1 publications of the current instance not
    // yet acknowledged by the broker (counted by publish, taken off by the publish
    // callback); `acknowledged` wakes an orderly close waiting for them.
    std::mutex ackMutex;
    std::condition_variable acknowledged;
    unsigned unacknowledged = 0;
    // Guarded by pauseMutex: an attempt under way waits for its outcome, which the callbacks
    // set as the reason of its failure.
    bool awaitingAttempt = false;
    std::string attemptFailure;
    std::string libraryError;
    // Control thread only: attempts made with a renewed pair, and a renewal given up because
    // the broker refused the new pair, whose failure is acknowledged once Ready again.
    int renewalAttemptCount = 0;
    bool renewalRefused = false;

    GLOBAL::WorkerThread controlThread{"MQTTCSThread"};
    GLOBAL::WorkerThread logThread{"MQTTLThread"};
    // Own thread handling: a live read that times out ends its thread by itself, and the
    // next start or the destructor joins what is left of it.
    std::mutex txMutex;  // serialises startTXThread, stopTXThread and the join
    std::thread txThread;
    std::atomic<bool> txRunning{false};

    std::atomic<bool> liveReadActive{false};
    std::atomic<std::uint32_t> liveReadStart{0};
    std::atomic<unsigned> liveReadMessageId{0};
    std::atomic<bool> readingActive{false};
    // Control thread only (and shutDown once it has ended): why the live read ended with
    // the last connection, said when the next one is Ready; empty when nothing is owed.
    std::string liveReadEndOwed;
    std::function<std::uint64_t()> clock;  // set before threads use it

    std::mutex randomMutex;
    std::mt19937 randomEngine;
    std::uniform_int_distribution<int> retryDelay{1, 10};

    std::mutex pauseMutex;
    std::condition_variable pauseWake;
    std::atomic<bool> stopping{false};
    // Set by a new configuration until the control thread takes its Configure event: a
    // connection attempt under way gives way to it, since the control thread cannot judge
    // the new settings while it retries.
    std::atomic<bool> newSettings{false};

    // Remote requests. `commandMessageId`, `submissions` and `pendingRequest` are guarded by
    // dataMutex.
    void setContext(const std::shared_ptr<INTERFACES::IContext>& value);
    std::string getCommandMessageId() const;
    // Sends a context to the hub with how to make it again; nobody waits for its verdict.
    void submitContext(const std::shared_ptr<INTERFACES::IContext>& submission, GLOBAL::SubmittedChange change);
    // The request `command` (UNKNOWN: a configuration) under `messageId` becomes the pending
    // request, its record holding `submission`, which goes to the hub; its verdict answers it.
    // Checked, made pending and switched to CommandReceived in one step under dataMutex,
    // which the deletion of the device takes too: false (logged, nothing sent) when the
    // device is leaving by then, whatever the state was when the request was taken in.
    // `notTaken`: the keys of its document that its acknowledgement names, once applied.
    bool submitRequest(MQTTCommandCode command, const std::string& messageId,
                       const std::shared_ptr<INTERFACES::IContext>& submission, GLOBAL::SubmittedChange change,
                       std::vector<DocumentFault> notTaken = {});
    // Hands `submission` to the hub, noted as ours with how to make it again.
    void sendSubmission(const std::shared_ptr<INTERFACES::IContext>& submission, GLOBAL::SubmittedChange change);
    // The pending request is done with (answered or given up): the next waiting one may be
    // taken.
    void endPendingRequest();
    // Takes the oldest waiting request, if no request is pending; on the control thread.
    void takeWaitingRequest();
    // The failed acknowledgement of a request that is not taken, under its own "message_id".
    void refuseRequest(const std::shared_ptr<GLOBAL::Object>& message, const std::string& error);
    // See expectDeletion: answers what is pending and waiting, then deletes the device.
    void deleteDeviceNow();
    // Once the connection the waiting requests came on is closed, no answer reaches the
    // cloud: they are dropped, counted in the log.
    void dropWaitingRequests();
    // The failed acknowledgement of a refused command, on the topic of its own word.
    void refuseCommand(MQTTCommandCode code, const std::string& error);
    // A command whose name cannot be read: logged, and answered (success false, why) under
    // its topic's word when it carries a message_id.
    void refuseUnreadable(const MQTTCommandMessage& message);
    void ackCommandWord(const std::string& word, bool success, const std::string& error,
                        const std::shared_ptr<INTERFACES::IMQTTAckParams>& params);
    std::string commandMessageId;
    // Submissions sent to the hub and not yet claimed, with how to make each again.
    struct PendingSubmission {
        std::weak_ptr<GLOBAL::Object> submission;
        GLOBAL::SubmittedChange change;
    };
    std::vector<PendingSubmission> submissions;
    // Submissions given up before the hub claimed them, until it meets them.
    std::vector<std::weak_ptr<GLOBAL::Object>> withdrawn;
    // The request that waits for the hub's verdict on its submission; none while no request
    // waits. Taken out, whole, by whatever answers it: the verdict, the give-up, the
    // deletion of the device, the stop.
    std::optional<CloudRequest> pendingRequest;
    // Guarded by answerMutex: verdicts that came while the link was down, until it is Ready
    // again. answerMutex is taken before stateMutex and dataMutex, never while either is held.
    std::mutex answerMutex;
    std::vector<CloudAnswer> heldAnswers;
    // Guarded by eventMutex, which each reading event holds until it is published or held,
    // so that they leave in the order they came: those that came while a request was being
    // applied. eventMutex is taken before stateMutex and connectionMutex.
    std::mutex eventMutex;
    std::vector<std::string> heldReadingEvents;
    // The configurations shown (sent to the cloud, shown by the web API), which a received
    // one may name as its base. Guards itself; read by any thread.
    const std::shared_ptr<WEB_Subsystem::ShownConfigurations> shownConfigurations;
    // Guarded by dataMutex: a configuration-changing request is pending (from its
    // submission until its verdict is acknowledged and the state is Ready again), and the
    // ones received meanwhile, in arrival order.
    bool requestPending = false;
    std::deque<std::shared_ptr<GLOBAL::Object>> waitingRequests;
    // Guarded by dataMutex: a deletion of the device is expected with the change the hub is
    // applying (its own request, if it is this output's), and whether it has happened.
    bool deletionExpected = false;
    bool deletionDone = false;
    std::shared_ptr<GLOBAL::Object> deletionRequest;

    mutable std::mutex stateMutex;
    // Guarded by stateMutex: a disable waits for the verdict of the request in CommandReceived;
    // any switch clears it.
    bool leaveDeferred = false;
    std::shared_ptr<INTERFACES::AMQTTState> stateInit;
    std::shared_ptr<INTERFACES::AMQTTState> stateTryConnect;
    std::shared_ptr<INTERFACES::AMQTTState> stateProvisioned;
    std::shared_ptr<INTERFACES::AMQTTState> stateReady;
    std::shared_ptr<INTERFACES::AMQTTState> stateConnected;
    std::shared_ptr<INTERFACES::AMQTTState> stateCommandReceived;
    std::shared_ptr<INTERFACES::AMQTTState> stateLeaving;
    std::shared_ptr<INTERFACES::AMQTTState> currentState;
};

}  // namespace CIM_Subsystem
