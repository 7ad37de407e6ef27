#pragma once

// LLRPM, the LLRP manager: the link to the reader's LLRP server and what travels on it.

#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"
#include "core/Thread.h"
#include "llrp/LLRPProtocol.h"
#include "llrp/LocalTimeZone.h"
#include "llrp/ReaderConnection.h"
#include "llrp/Transmitter.h"

namespace LLRP {
class CMessage;
}

namespace GLOBAL {
class ContextCapabilities;
class ContextUHFPortalPlus;
}

namespace INTERFACES {
class IContext;
class IEPC;
}  // namespace INTERFACES

namespace LLRPM_Subsystem {

// The LLRP manager: owns the link to the reader, executes the reader commands (kind 4),
// turns every tag read of a report into one record for data processing, reacts to the
// reader's events and answers, and hands the reader's capabilities to the reader manager
// during start-up.
//
// Threads it owns:
//   "LLRPThread" receives everything the reader sends (processMessage), takes a link on
//                which the reader has fallen silent for lost, and re-opens a lost link
//                with a growing pause between attempts, then brings the reader back to
//                the context in force;
//   "GPIThread"  applies the delays of GPI start and stop triggers;
//   "PerThread"  asks for a reading start every reading period (start_condition2 2);
//   "PPPThread"  in ZAV OdodazUvez mode, runs the crossing (LLRPM_DispatcherCrossing.cpp):
//                the GPI edges and ROSpec ends of that mode are queued to it in arrival
//                order, so its pauses (the window continuation, the no-exit alarm) hold
//                back only later crossing steps, never tag reports; it also shows the
//                outcome of a completed crossing on the outputs;
//   "TransThread" (the Transmitter's) sends.
// The command operations run on the thread that delivers the command (the bus delivers
// synchronously): the output hub's command thread, the start-up thread, or one of the
// threads above when a reaction loops back through the reader manager.
//
// Locks, never nested but for configureMutex, which is taken before any other:
//   configureMutex     held by configureMode while it queues a configuration; the answer to
//                      its GPI query waits for it (alone) before reacting, so what that
//                      answer makes the manager write follows the whole configuration;
//   stateMutex         guards `context`, `capabilities` (the pointers, not the objects),
//                      `pendingRequests`, the resumption after a reconnect (`resuming`,
//                      `resumeRetryAt`, `resumePauseMs`), the change under way
//                      (`changeUnderWay`, `changeEnabled`, `heldEdges`) and `rospecTriggers`;
//   communicationMutex guards `communicationErrorCauses` and serialises the writers of
//                      `communicationErrorFlag` (read as atomic);
//   perMutex           PerThread's timed wait; held while PerThread asks for a start;
//   gpiWaitMutex       GPIThread's delay wait;
//   pppMutex           guards `crossingSteps`, `pppWake` and the step counters; PPPThread
//                      waits on `pppCondition` with it (and on `crossingStepsDone` for
//                      waitForCrossingSteps); a step runs with it released;
//   linkMutex          serialises opening and closing of the link;
//   linkWaitMutex      LLRPThread's pause between reconnection attempts;
//   deleteMutex        stop()'s and shutdown()'s wait for the DELETE_ROSPEC_RESPONSE.
// `tagReads`, `heldReads`, `holdingReads`, `timeZone` and `lastHeard` belong to LLRPThread
// (and to whoever calls processMessage while LLRPThread does not run, as tests and
// benchmarks do).
//
// The tag path: LLRPThread handles every message one receive brought before it waits on the
// socket again, and the reads of all those reports go to data processing in one hand-off
// (at most MAX_HELD_READS at once); any other message sends the reads held before it first,
// so data processing sees reads and what other messages cause in the order they arrived.
class LLRPM_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher,
                         public INTERFACES::ILLRPMCommands {
public:
    // Longest wait of stop() for the reader to confirm that the ROSpecs are deleted.
    static constexpr int DELETE_WAIT_MS = 3000;
    // Longest wait of shutdown() for each of the reader's two answers (deletion, close).
    static constexpr int SHUTDOWN_WAIT_MS = 1000;
    // Pauses between attempts to re-open a lost link: the first, doubled up to the last.
    static constexpr int RECONNECT_FIRST_PAUSE_MS = 250;
    static constexpr int RECONNECT_LAST_PAUSE_MS = 8000;
    // The reader is asked for a KEEPALIVE every KEEPALIVE_PERIOD_MS. Once one came on a
    // link, a link that then brings nothing at all for KEEPALIVE_MISSED_PERIODS periods
    // belongs to a reader that hangs: it is given up and opened again.
    static constexpr int KEEPALIVE_PERIOD_MS = 2000;
    static constexpr int KEEPALIVE_MISSED_PERIODS = 3;

    explicit LLRPM_Dispatcher(std::string readerAddress, std::uint16_t port = ReaderConnection::LLRP_PORT);
    ~LLRPM_Dispatcher() override;

    // Contexts (kind 0), capabilities (kind 2) and reader commands (kind 4); every other
    // kind is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Reader link. connect: 1, or the connection's negative code.
    virtual int connect();
    virtual int start();
    virtual int stop();
    // The program's end of the link, in this order: the periodic start and the GPI
    // triggers stop; a ROSpec that the context is reading with is stopped (STOP_ROSPEC);
    // every ROSpec is deleted (DELETE_ROSPEC) and the answer awaited; LLRPThread stops, so
    // that the reader's end of the link is not taken for a loss to repair; CLOSE_CONNECTION
    // is sent and its answer awaited; the send thread stops and the link is closed. Each
    // wait lasts at most the shutdown wait, so the whole takes little more than twice that.
    // Reports that still arrive meanwhile (a link lagging behind a fast reader) are
    // delivered like any other: the reader sent them before it stopped.
    // 1 when the reader confirmed the close, -1 when it did not, 0 when there was no link.
    virtual int shutdown();
    virtual bool isConnected() const;

    const std::string& getReaderAddress() const { return readerAddress; }
    // Why the last attempt to open the link failed; empty after a success.
    std::string getLastConnectFailure() const { return readerConnection.getLastFailure(); }

    // Link and reader set-up.
    // Connects again; a reader that still holds the link closed before is tried again
    // for up to kBusyReaderPatienceMs.
    void reconnectReader() override;
    static constexpr int kBusyReaderPatienceMs = 2000;
    int disconnectReader() override;
    void enableImpinjExtensions() override;
    void getCapabilities() override;
    void getImpinjHubConfig() override;
    void deleteAllRospecs() override;
    // What the commands raise and clear: an error reported by an owner the command does not
    // name (communicationError), or by the one it names (the keep-alive watch, HTTP POST,
    // FTP), each its own cause.
    void communicationError() override;
    void communicationClearance() override;
    void communicationErrorOf(GLOBAL::CommunicationCause cause) override;
    void communicationClearanceOf(GLOBAL::CommunicationCause cause) override;
    void setGPO(int antenna, int request) override;
    void gpiSim(int eventCode, std::uint64_t timestamp) override;
    void startReadingSim() override;
    void stopReadingSim(std::uint64_t timestamp) override;

    // Configuring an operation mode.
    void configureExpert() override;
    void configureLiteCab() override;
    void configureCab() override;
    void configurePortal() override;
    void configurePortal201() override;
    void configurePortalPlus() override;
    void configureTabletop() override;
    void configureArch() override;
    void configureRof() override;
    void configureTunnel2() override;

    // Starting and stopping reading.
    void startReadingExpert() override;
    void stopReadingExpert() override;
    void startReadingLiteCab() override;
    void stopReadingLiteCab() override;
    void startReadingCab() override;
    void stopReadingCab() override;
    void startReadingPortal() override;
    void stopReadingPortal() override;
    void startReadingPortal201() override;
    void stopReadingPortal201() override;
    void startReadingPortalPlus() override;
    void stopReadingPortalPlus() override;
    void startReadingTabletop() override;
    void stopReadingTabletop() override;
    void startReadingArch() override;
    void stopReadingArch() override;
    void startReadingRof() override;
    void stopReadingRof() override;
    void startReadingTunnel2() override;
    void stopReadingTunnel2() override;

    // The GPO items of the context put into the state their modes ask for.
    virtual void applyGPOSettings();

    // Reactions to the reader (also reached by the simulation commands).
    void handleStartOfROSpec();
    void handleEndOfROSpec(std::uint64_t timestamp);
    void handleGPI1Low(std::uint64_t timestamp) { handleGPIEdge(1, false, timestamp); }
    void handleGPI1High(std::uint64_t timestamp) { handleGPIEdge(1, true, timestamp); }
    void handleGPI2Low(std::uint64_t timestamp) { handleGPIEdge(2, false, timestamp); }
    void handleGPI2High(std::uint64_t timestamp) { handleGPIEdge(2, true, timestamp); }
    void handleGPI3Low(std::uint64_t timestamp) { handleGPIEdge(3, false, timestamp); }
    void handleGPI3High(std::uint64_t timestamp) { handleGPIEdge(3, true, timestamp); }
    void handleGPI4Low(std::uint64_t timestamp) { handleGPIEdge(4, false, timestamp); }
    void handleGPI4High(std::uint64_t timestamp) { handleGPIEdge(4, true, timestamp); }

    // Status texts: 0 plain, 1 reading activity, 2 GPI status (see sendMarker).
    void sendMarker(std::string text, int markerType);
    void sendGPIMarker();

    // One message from the reader, as LLRPThread handles it: a report becomes records for
    // data processing, anything else goes to handleMessage.
    void processMessage(const LLRP::CMessage& message);

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilitiesObject() const;
    LLRP_Subsystem::LLRPProtocol& getProtocol() { return protocol; }
    bool isCommunicationErrorFlagged() const { return communicationErrorFlag.load(); }
    bool isPerThreadRunning() const { return perThread.isRunning(); }
    bool isPPPThreadRunning() const { return pppThread.isRunning(); }
    // True while PPPThread shows a completed crossing (its pause included).
    bool isPortalPlusSequenceActive() const { return pppActive.load(); }
    // Waits until PPPThread has run every crossing step queued before the call; false when
    // that takes longer than `timeoutMs`.
    bool waitForCrossingSteps(int timeoutMs);

    // The crossing's waits: the pause before a continued window's ROSpec, the alarm's blink
    // interval and a second of the portalplus_pause; tests shorten them.
    struct PortalPlusTiming {
        int continuationPauseMs = 30;
        int blinkIntervalMs = 250;
        int pauseSecondMs = 1000;
    };
    void setPortalPlusTiming(const PortalPlusTiming& timing);
    std::int64_t getReadingPeriod() const { return readingPeriod.load(); }

    // Shortens stop()'s wait for tests that end a link without deleting ROSpecs.
    void setDeleteWaitMs(int milliseconds) { deleteWaitMs.store(milliseconds); }
    // The keep-alive period asked of the reader and the silent periods after which the
    // link counts as lost; a period of 0 asks for no keep-alives and watches nothing.
    // Takes effect with the next request to the reader (factory reset, re-opened link).
    void setKeepalive(int periodMs, int missedPeriods);
    // Shortens shutdown()'s waits for tests of a reader that does not answer.
    void setShutdownWaitMs(int milliseconds) { shutdownWaitMs.store(milliseconds); }

protected:
    // The crossing sequence of ZAV OdodazUvez owns the end of its ROSpecs and its sensor
    // inputs; these are its entry points.
    virtual void handlePortalPlusEndOfROSpec(std::uint64_t timestamp);
    virtual void handlePortalPlusSensor(int port, bool high, std::uint64_t timestamp);
    // PPPThread goes with the ZAV OdodazUvez contexts; a subclass that receives what the
    // thread sends stops it in its own destructor.
    void startPPPThread();
    void stopPPPThread();

private:
    // The wall clock in microseconds: the time of an event the reader did not date, and the
    // end of a ROF acquisition that the program ends.
    static std::uint64_t nowMicros();
    // The causes of a communication error, one per owner. The error stands while any cause
    // holds, so one cause going away (the link back, a delivery, an acknowledgement) never
    // hides another that still holds.
    enum CommunicationErrorCause : unsigned {
        REPORTED_ERROR = 1,       // reported by a command that names no owner
        LINK_LOST = 2,            // the link to the reader is down
        LINK_INPUT_LOW = 4,       // the network input (GPI 4) of a mode that watches it is low
        KEEPALIVE_UNANSWERED = 8, // the keep-alive watch missed an acknowledgement
        HTTP_POST_FAILED = 16,    // the HTTP POST output gave a report up
        FTP_FAILED = 32,          // the FTP output gave a file up
    };
    static unsigned causeBit(GLOBAL::CommunicationCause cause);
    void raiseCommunicationError(unsigned cause);
    // Only when that cause held; the error ends when no cause is left.
    void clearCommunicationError(unsigned cause);
    // The error's signals: a mode's stop, its GPO pattern, the status "NOK", the log line.
    // The caller holds communicationShowMutex.
    void showCommunicationError();
    // The signals again while the error stands (a ZAV OdodazUvez window's end).
    void reshowCommunicationError();

    // Waits, under deleteMutex, for a DELETE_ROSPEC answer; a reader that never confirms
    // holds the caller only `waitMs` and is named in the log.
    void awaitDeletion(std::unique_lock<std::mutex>& lock, int waitMs, const std::function<bool()>& deleted);
    // For a stop whose wait for the close answer ran out: the reads the reports still in the
    // link hold were made before the reader took the stop; they are counted in the log as
    // not handed on, rather than lost unseen with the link.
    void countReadsLeftInLink(int waitMs);
    void handleMessage(const LLRP::CMessage& message);
    void deliverReport(const LLRP::CMessage& message);
    void handleReaderEventNotification(const LLRP::CMessage& message);
    void handleReaderCapabilities(const LLRP::CMessage& message);
    void handleReaderConfig(const LLRP::CMessage& message);
    // Asks for the GPI states on behalf of `asker`'s configuration (under configureMutex).
    void queryGPIStates(const std::shared_ptr<INTERFACES::IContext>& asker);
    // `asker` when it is still the context in force, else null.
    std::shared_ptr<INTERFACES::IContext> askerInForce(const std::weak_ptr<INTERFACES::IContext>& asker) const;
    void forwardCapabilities(const std::shared_ptr<INTERFACES::IContext>& context,
                             const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    void updateGPIStates(const LLRP::CMessage& message, INTERFACES::IContext& context);
    void applyContext(const std::shared_ptr<INTERFACES::IContext>& context);
    // The crossing under way, or the side the last one began at, from the ZAV OdodazUvez
    // context `previous` to `next`; nothing for other modes. Called with stateMutex held.
    void handCrossingOn(INTERFACES::IContext& previous, INTERFACES::IContext& next);
    // Whether a change took the crossing of `current` over (LLRPM_DispatcherCrossing.cpp).
    bool leftToAChange(INTERFACES::IContext& current);

    // The mode's set-up, then its ROSpec: removed first (whatever the reader still holds of
    // it, from an earlier run or an earlier link), added and enabled. `resumeReading` says
    // that the context holds a start (IContext::configureAgain), which runs once the
    // reader has accepted the ROSpec; it only names that in the log.
    void configureMode(int operationMode, bool resumeReading = false);
    // The window of a toggle_session mode ended: its Gen2 session changes and its ROSpec is
    // replaced with the other session; nothing else is set up, saved or reset.
    void toggleSessionAtWindowEnd(const std::shared_ptr<INTERFACES::IContext>& current);
    void startReadingMode(int operationMode);
    void stopReadingMode(int operationMode);

    void handleGPIEdge(int port, bool high, std::uint64_t timestamp);
    // `missed`: an edge the reader did not report, which the next one showed.
    void takeGPIEdge(int port, bool high, std::uint64_t timestamp, bool missed);
    void applyGPIEdge(const std::shared_ptr<INTERFACES::IContext>& current, int port, bool high,
                      std::uint64_t timestamp);
    void applyEndOfROSpec(const std::shared_ptr<INTERFACES::IContext>& current, std::uint64_t timestamp);

    // The crossing (PPPThread). A step of `current` runs only while it is in force; one of
    // no context (null) runs whichever is.
    void queueCrossingStep(const std::shared_ptr<INTERFACES::IContext>& current, std::function<void()> step);
    void runPPPThread();
    // False when the thread was asked to stop during the pause.
    bool pausePPPThread(int milliseconds);
    void portalPlusSensorLow(int nearSide, std::uint64_t timestamp);
    void portalPlusSensorHigh();
    void startPortalPlusCrossing(std::uint64_t timestamp);
    void completePortalPlusCrossing(std::uint64_t timestamp);
    // A window that goes on: after a pause the next ROSpec starts, unless a stop came.
    void continuePortalPlusReading();
    // The window ends: the no-exit alarm or the outcome of the crossing. True when the
    // Gen2 session is to alternate (toggleSessionAfterWindow) after it.
    bool closePortalPlusWindow(const std::shared_ptr<INTERFACES::IContext>& current,
                               GLOBAL::ContextUHFPortalPlus& portal);
    void toggleSessionAfterWindow(const std::shared_ptr<INTERFACES::IContext>& current);
    void signalPortalPlusNoExit();
    void queueGPIEvent(int port, int level, std::uint64_t timestamp);

    void sendToDataProcessing(const std::shared_ptr<GLOBAL::Object>& message);
    // Hands `reads` on in one go and empties it.
    void sendReadsToDataProcessing(std::vector<std::shared_ptr<GLOBAL::Object>>& reads);
    void sendToReaderManager(const std::shared_ptr<GLOBAL::Object>& message);

    // Threads.
    void runLLRPThread();
    void runGPIThread();
    void runPerThread();
    void startPerThread();
    void stopPerThread();
    void stopGPIThread();
    // False when the thread was asked to stop during the wait.
    bool pauseLLRPThread(int milliseconds);
    bool waitGPIDelay(int milliseconds);
    // Opens the link again after a loss; true when it is up.
    bool reopenLink();
    void onLinkLost();
    void onLinkRestored();
    // Brings a reader on a new link back to the context in force, and to reading when the
    // context was reading (or about to).
    void restoreReader();
    // How long the reader may still stay silent before its link counts as lost;
    // NOT_WATCHED while no keep-alive is expected.
    static constexpr std::int64_t NOT_WATCHED = std::numeric_limits<std::int64_t>::min();
    std::int64_t silenceLeftMs() const;
    // The wait of the next receive so that a silent link is noticed in time (-1: none).
    int receiveWaitMs() const;
    // True when the reader has been silent for too long; the link is then given up.
    bool giveUpSilentLink();

    // Requests whose answers move something on, by MessageID: an answer counts only for
    // the request it answers, and only for the context that sent it while that context
    // is still in force.
    // SessionROSpec: the ROSpec replaced for a session change, which configures nothing.
    // GpiQuery: a configuration's query of the GPI states, whose answer reacts for it alone.
    // InputsBeforeChange, InputsAfterChange: the reader's inputs read as a change lets the
    // configuration go and once the new one is in force (LLRPM_DispatcherChangeInputs.cpp).
    enum class RequestPurpose {
        ClearROSpec,
        AddROSpec,
        EnableROSpec,
        SessionROSpec,
        GpiQuery,
        InputsBeforeChange,
        InputsAfterChange
    };
    struct PendingRequest {
        RequestPurpose purpose = RequestPurpose::AddROSpec;
        std::weak_ptr<INTERFACES::IContext> context;
        bool resumeReading = false;
    };
    // Under stateMutex.
    void expectAnswer(std::uint32_t messageId, PendingRequest request);
    // Whether `message` answers a GPI query, by its MessageID; if so, takes the context that
    // asked and the query's purpose. Other reader configuration answers belong to the
    // context in force.
    bool takeGpiQuery(const LLRP::CMessage& message, std::weak_ptr<INTERFACES::IContext>& asker,
                      RequestPurpose& purpose);
    // Takes the request that `answer` answers; false when it answers none of them.
    bool takeRequest(const LLRP::CMessage& answer, PendingRequest& request);
    // The context that sent `request` when it is still the one in force, else null.
    std::shared_ptr<INTERFACES::IContext> requesterInForce(const PendingRequest& request) const;
    void handleAddROSpecAnswer(const LLRP::CMessage& message);
    // Reading resumed after a reconnect goes on being asked for until the reader accepts a
    // START_ROSPEC: a refusal is tried again after the link's back-off.
    void handleStartROSpecAnswer(const LLRP::CMessage& message);
    // LLRPThread: asks for the start again when a refused resumption is due; the wait of
    // the next receive at most until then (-1: nothing due).
    void retryResumptionIfDue();
    int resumeWaitMs() const;
    void forgetResumption();
    // Removes the mode's ROSpec, adds the one built for `current` (its answer expected with
    // `addPurpose`) and enables it; false (nothing sent) when the builder refused it.
    bool replaceROSpec(int operationMode, const std::shared_ptr<INTERFACES::IContext>& current,
                       const std::shared_ptr<GLOBAL::ContextCapabilities>& caps, RequestPurpose addPurpose,
                       bool resumeReading);
    void handleEnableROSpecAnswer(const LLRP::CMessage& message);
    void handleDeleteROSpecAnswer(const LLRP::CMessage& message);

    // The reader's inputs through a change (LLRPM_DispatcherChangeInputs.cpp). From the moment
    // a change lets the configuration go until the new one is in force, the reader has no
    // ROSpec to take a GPI trigger's edge, and the factory reset of the change even stops it
    // reporting its inputs: the edges heard meanwhile are held, the inputs are read again
    // once the new ROSpec is enabled (an edge never heard shows as a level other than the
    // last one known), and what the new ROSpec's GPI triggers would have made of those
    // edges, the program does.
    struct HeldEdge {
        int port;
        bool high;
        std::uint64_t timestamp;
        bool beforeEnabling;  // the new ROSpec was not enabled yet: its start trigger missed it
    };
    struct RospecGpiTriggers {
        int startPort = 0;  // 0: no GPI start trigger
        bool startHigh = false;
        int stopPort = 0;  // 0: no GPI stop trigger
        bool stopHigh = false;
    };
    static constexpr std::size_t MAX_HELD_EDGES = 64;
    // deleteAllRospecs: the change begins, the inputs as the configuration goes are asked for.
    void beginChange();
    // The GPI triggers of the ROSpec given to the reader for the configuration in force.
    void noteRospecTriggers(const LLRP::CROSpec& rospec);
    // During a change, an edge to the level already known follows one the reader did not
    // report (its input was not set up): that one is taken first.
    bool missedEdgeBefore(int port, bool high);
    // Every edge the reader reports: the level is known from now on, and held during a change.
    void noteEdge(int port, bool high, std::uint64_t timestamp, bool missed);
    // The new configuration's ROSpec is enabled: the inputs are read again.
    void readInputsAfterChange(const std::shared_ptr<INTERFACES::IContext>& current);
    // What an answer to one of the change's queries says of the inputs (null: none came).
    void takeInputsBeforeChange(const LLRP::CMessage& answer);
    void finishChange(const LLRP::CMessage* answer, const std::shared_ptr<INTERFACES::IContext>& current);
    // The change ends with nothing to apply (the link went, a mode without a ROSpec, a refusal).
    void dropChange();
    // The level each input was last heard at, from an answer or an edge (-1: not known).
    int knownLevel(int port) const;
    void setKnownLevel(int port, bool high);

    // A window bounded by a duration keeps its end through a change that carries reading
    // over (LLRPM_DispatcherWindowEnd.cpp). The reader's start of a ROSpec, unless it
    // continues a window under way (`current` takes reading over), begins one: true then;
    // its end ends it, unless the ROSpec was removed at a change.
    bool noteWindowStart(INTERFACES::IContext& current);
    void noteWindowEnd(INTERFACES::IContext& current);
    // The ROSpec that continues the window (`current` takes reading over) keeps the
    // configured duration for the windows after it, and the window's own end is kept to
    // apart from it; one whose end passed is not started again, and its window ends
    // (closeContinuedWindow).
    void keepWindowEnd(LLRP::CROSpec& rospec, INTERFACES::IContext& current);
    // The configuration `current` holds a start for is in force: a window to continue
    // whose end passed meanwhile is not started again.
    void dropContinuationPastItsEnd(INTERFACES::IContext& current);
    // The start held to continue the window is withdrawn, and the window ends.
    void closeContinuedWindow(INTERFACES::IContext& current);
    // LLRPThread: the continued window's end, which the reader's count of the configured
    // duration passes: the wait of the next receive at most until then (-1: nothing due, or
    // the reader not yet reading for it), and its STOP_ROSPEC once due.
    int windowEndWaitMs() const;
    void stopWindowAtItsEndIfDue();

    std::weak_ptr<INTERFACES::IContext> resuming;
    std::chrono::steady_clock::time_point resumeRetryAt{};
    bool resumeRetryDue = false;
    int resumePauseMs = RECONNECT_FIRST_PAUSE_MS;

    std::string readerAddress;
    ReaderConnection readerConnection;
    Transmitter transmitter;
    GLOBAL::ObjectQueue gpiEventQueue;
    LLRP_Subsystem::LLRPProtocol protocol;

    std::atomic<bool> rospecsDeleted{false};
    std::atomic<bool> windowClosed{true};
    // When the reading window under way began (steady clock, ms; NO_WINDOW when none is):
    // set by the reader's start of a ROSpec, unless that start continues a window over a
    // change, and cleared by the end of a window.
    static constexpr std::int64_t NO_WINDOW = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> windowStartMs{NO_WINDOW};
    // The end a window continued over a change keeps to (same clock; NO_WINDOW: none).
    std::atomic<std::int64_t> windowEndMs{NO_WINDOW};
    // The inputs' levels as last heard, ports 1 to 4 (-1: not known on this link).
    static constexpr int KNOWN_INPUTS = 4;
    std::array<std::atomic<int>, KNOWN_INPUTS + 1> inputLevels{};
    // Set while any cause of a communication error holds (`communicationErrorCauses`).
    std::atomic<bool> communicationErrorFlag{false};
    unsigned communicationErrorCauses = 0;
    std::atomic<std::int64_t> readingPeriod{0};
    std::atomic<std::uint64_t> lastGpiTime{0};
    std::atomic<int> deleteWaitMs{DELETE_WAIT_MS};
    std::atomic<int> keepaliveMissedPeriods{KEEPALIVE_MISSED_PERIODS};
    // A KEEPALIVE came on the current link: from now on its silence counts.
    std::atomic<bool> keepaliveSeen{false};
    std::atomic<int> shutdownWaitMs{SHUTDOWN_WAIT_MS};
    // Capabilities answers in a row that could not be imported whole; reset by a whole one.
    // Only the LLRP receive thread touches it.
    int failedCapabilityImports = 0;

    std::mutex configureMutex;
    mutable std::mutex stateMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    // An answer to the previous mode's ROSpec that arrives after a new context was handed
    // over would otherwise count as the new context's configuration, and the new context
    // would skip it. Emptied when the link goes: those answers never come.
    std::map<std::uint32_t, PendingRequest> pendingRequests;
    // The change under way and the edges it holds (see HeldEdge); the triggers of the ROSpec
    // in force.
    bool changeUnderWay = false;
    bool changeEnabled = false;
    std::vector<HeldEdge> heldEdges;
    RospecGpiTriggers rospecTriggers;

    std::mutex communicationMutex;
    // Held from a change of the causes until its signals (a mode's stop, GPOs, status) are
    // out, so the last signal shown is always that of the causes as they stand. Recursive:
    // the mode's stop runs under it, and whatever that may call back here waits for nothing.
    std::recursive_mutex communicationShowMutex;
    std::mutex perMutex;
    std::condition_variable perCondition;
    std::mutex gpiWaitMutex;
    std::condition_variable gpiWaitCondition;
    std::mutex linkMutex;
    std::mutex linkWaitMutex;
    std::condition_variable linkWaitCondition;
    std::mutex deleteMutex;
    std::condition_variable deleteCondition;

    struct CrossingStep {
        std::weak_ptr<INTERFACES::IContext> context;  // runs only while still in force
        bool anyContext = false;                     // runs with whichever context is in force
        std::function<void()> run;
    };
    std::mutex pppMutex;
    std::condition_variable pppCondition;
    std::condition_variable crossingStepsDone;
    std::deque<CrossingStep> crossingSteps;
    std::uint64_t crossingStepsQueued = 0;
    std::uint64_t crossingStepsRun = 0;
    bool pppWake = false;
    std::atomic<bool> pppActive{false};
    // Milliseconds since 1970 at which the current crossing began; PPPThread's.
    std::uint64_t portalPlusTime = 0;
    std::atomic<int> continuationPauseMs{30};
    std::atomic<int> blinkIntervalMs{250};
    std::atomic<int> pauseSecondMs{1000};
    // DELETE_ROSPEC_RESPONSEs received, under deleteMutex: shutdown() waits for the answer
    // to its own deletion, not for one that an earlier deletion left behind.
    std::uint64_t deleteAnswers = 0;

    // LLRPThread's own.
    std::vector<std::shared_ptr<INTERFACES::IEPC>> tagReads;
    // Reads of the reports handled so far in this pass, not yet handed on; held only while
    // `holdingReads` (LLRPThread's pass over one receive).
    static constexpr std::size_t MAX_HELD_READS = 1024;
    std::vector<std::shared_ptr<GLOBAL::Object>> heldReads;
    bool holdingReads = false;
    // LLRPThread's id while it runs. A report handed to processMessage on another thread
    // meanwhile (a test playing the reader) goes on by itself and touches none of the
    // thread's own members above.
    std::atomic<std::thread::id> readerThreadId{};
    LocalTimeZone timeZone;
    bool linkLossReported = false;
    std::chrono::steady_clock::time_point lastHeard;

    // Declared last: destroyed first, after the destructor has stopped them.
    GLOBAL::WorkerThread llrpThread{"LLRPThread"};
    GLOBAL::WorkerThread gpiThread{"GPIThread"};
    GLOBAL::WorkerThread perThread{"PerThread"};
    GLOBAL::WorkerThread pppThread{"PPPThread"};
};

}  // namespace LLRPM_Subsystem
