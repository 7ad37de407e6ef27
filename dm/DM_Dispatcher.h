#pragma once

// DM, data processing: the worker chain that turns tag reads into output lines.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandsDM.h"
#include "core/Dispatcher.h"
#include "core/StopBounds.h"
#include "core/Thread.h"
#include "dm/DMDefaultWorker.h"
#include "dm/TagOutputLine.h"
#include "dm/WorkerChainFactory.h"

namespace INTERFACES {
class IContext;
class IDataOutputSettings;
class IDMWorker;
class IEPC;
}  // namespace INTERFACES
namespace GLOBAL {
class ContextCapabilities;
}

namespace DM_Subsystem {

class DMROFBase;

// Tag data processing on the bus. Every tag read, combo and simulated read, GPI record and
// reader status text passes through the worker chain that the current context calls for
// (built anew for every context, always ending in a DMDefaultWorker). The chain runs on the
// delivering thread; its last worker queues for "DMThread", which gives each tag read its
// output line and sends everything to the observers (the output hub), directed with hash 0.
//
// Direct path: a report's reads delivered in one updateAll (the reader link's thread) are
// handled on the delivering thread itself when they reach the last worker with nothing
// waiting there and DMThread idle, which saves the hand-off and a thread wake-up per report.
// Whoever handles records holds the handling turn (`turnMutex`): DMThread takes it before it
// takes records off the queue, and a delivering thread only tries it, so records never
// overtake each other. Reads go the queued way whenever anything else holds: a pause between
// lines or an armed GPO on read (which wait), a turn held elsewhere, an overload episode,
// a thread already handling (a send that comes back here), the data thread stopped.
//
// Context changes lose nothing: the chain is rebuilt beside the old one, the records still
// waiting in the old default worker and its reading-window state are handed to the new
// one, and pushes already under way on the old chain are forwarded to it (DMDefaultWorker).
// Messages delivered during the rebuild go to whichever chain is current.
//
// Threads: update on every sender's thread; contexts may arrive on any thread.
//   chainMutex    guards `context`, `capabilities`, `head`, `tail`, `lockedList` and
//                 `finished`; held only to read or swap the pointers, never while calling
//                 into the chain; DMThread waits on `chainCondition` with it until a context
//                 is there, finish() until DMThread has handed on what waited.
//   rebuildMutex  serialises whole context changes.
//   pauseMutex    with `pauseCondition`: the output delay, cut short when DMThread stops.
//   turnMutex     the handling turn: guards `handling`, and whoever holds it gives records
//                 their lines and sends them. A worker's mutex may be taken while it is
//                 held, never the other way round.
// `readCount` is written under the handling turn only. The flags are atomics.
//
// Keep-alive and status (DMKeepalive.cpp), configured by every context:
//   "DMKeepThread"   sends "<KEEPALIVE>" and the line end every keep-alive period;
//   "DMKAckThread"   after each keep-alive, waits for its acknowledgement (the "<ack>" text
//                    command) and raises a communication error on both sides when none comes;
//   "DMStatusThread" sends the device status for the cloud connection every 10 s.
//   keepMutex     guards the write of `keepAlivePeriod` and DMKeepThread's pass (its wait
//                 with `keepCondition` and its send).
//   ackMutex      guards `keepAlivesSent` and `acknowledgedUpTo`; `acknowledged` and `communicationErrorFlag` change
//                 under it, and the error and clearance commands are sent under it, so
//                 they reach the reader side in the order the flag took. The observers (the
//                 output hub) only queue commands, so the send never waits on this thread.
//   statusMutex   DMStatusThread's wait with `statusCondition`.
class DM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver,
                      public INTERFACES::IDMCommands, private DirectHandler {
public:
    // Replaces the pause between tag lines (milliseconds); the default sleeps.
    using PauseFunction = std::function<void(std::uint32_t milliseconds)>;

    static constexpr int READ_COUNT_MAX = 2147483647;
    // How many entries the post lock-code stage keeps at most.
    static constexpr std::size_t POST_LOCKED_LIST_LIMIT = 10000;

    DM_Dispatcher();
    // Stages come from `factory` (the default one when empty).
    explicit DM_Dispatcher(std::shared_ptr<WorkerChainFactory> factory, PauseFunction pause = {});
    ~DM_Dispatcher() override;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
    // A report's reads (and whatever else one sender hands on at once): what goes straight
    // into the chain goes in one pushAll, anything else as update would take it, in order.
    void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override;

    // Reading-window operations on the chain (the data-processing commands call these).
    void startReading() override;
    void stopReading() override;
    void abortReading() override;
    // Time of the ROF stop, in microseconds.
    void rofStop(std::uint64_t time) override;
    void rofEnd(std::uint64_t time) override;
    // The keep-alive acknowledgement: clears the error the keep-alive watch raised (its own
    // cause at the LLRP manager), never one another part raised.
    void keepaliveAckClearance() override;
    // Set and clear the data side's flag directly. The program sends neither: the flag follows
    // the LLRP manager's word on every cause (takeCommunicationStatus).
    void communicationError() override;
    void communicationClearance() override;

    // The tag output line of `tag` under the current context.
    std::string buildOutputLine(const std::shared_ptr<INTERFACES::IEPC>& tag);
    // Builds the chain for the current context (nothing without one).
    void rebuildWorkerChain();
    void rebuildIfContext();

    // The keep-alive and status threads set up for the current context's data-output and
    // cloud settings (each new context calls both).
    void configureKeepalive();
    // The acknowledgement watch is off: what it waited for no longer counts, and an error it
    // raised ends with it. An error another part raised (a failed POST or FTP delivery, a
    // reader input) stays until that part clears it.
    void endAcknowledgementWatch();
    void configureStatus();

    // How long a second of the keep-alive period lasts and the status period: the real
    // ones unless a test shortens them. Read afresh at every wait.
    struct KeepaliveTiming {
        std::chrono::milliseconds second{1000};
        std::chrono::milliseconds statusPeriod{10000};
    };
    void setKeepaliveTiming(const KeepaliveTiming& timing);

    bool isKeepThreadRunning() const { return keepThread.isRunning(); }
    bool isKAckThreadRunning() const { return kackThread.isRunning(); }
    bool isStatusThreadRunning() const { return statusThread.isRunning(); }
    std::uint32_t getKeepAlivePeriod() const { return keepAlivePeriod.load(); }

    // Tag reads sent since start; goes back to 0 after READ_COUNT_MAX.
    int getReadCount() const { return readCount.load(); }
    // The communication error as the cloud status shows it: the LLRP manager's last word.
    bool hasCommunicationError() const { return communicationErrorFlag.load(); }
    std::uint32_t getOutputDelay() const { return outputDelay.load(); }
    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;
    // The first worker of the current chain.
    std::shared_ptr<INTERFACES::IDMWorker> getHead() const;

    // The end of data processing, once nothing delivers reads any more (the program's stop,
    // after the reader link was closed): DMThread hands everything waiting in the chain's
    // last worker to the observers, then stops; after `limit` it is stopped anyway, and the
    // records it did not hand on are counted in the log, as is an overload episode still
    // running. True when nothing was left behind.
    bool finish(std::chrono::milliseconds limit = kFinishLimit);
    static constexpr std::chrono::milliseconds kFinishLimit = GLOBAL::STOP_DATA_DRAIN_BOUND;

protected:
    void startDMThread();
    // Stops DMThread; records stay queued in the chain.
    void stopThreads();

private:
    friend class DM_DispatcherTestPeer;

    // A chain while it is being built, before it replaces the current one.
    struct ChainDraft {
        std::shared_ptr<INTERFACES::IContext> context;
        std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
        std::shared_ptr<INTERFACES::IDMWorker> head;
        std::shared_ptr<DMDefaultWorker> tail;
        std::shared_ptr<WorkerChainFactory::LockedList> lockedList;
    };

    void applyContext(const std::shared_ptr<INTERFACES::IContext>& newContext);
    // Before a new configuration's chain: ends the ROF acquisition the old one leaves open
    // unless reading is handed on, and waits (ACQUISITION_END_BOUND) for its "<STOP>".
    void endAcquisitionLeftBehind(const std::shared_ptr<INTERFACES::IContext>& newContext);
    // The ROF stage of `chain`, behind the filters in front of it; null when it has none.
    static DMROFBase* rofStageOf(const std::shared_ptr<INTERFACES::IDMWorker>& chain);
    static constexpr std::chrono::milliseconds ACQUISITION_END_BOUND{2000};
    // rebuildWorkerChain with rebuildMutex held. `handsOn`: the configuration before hands
    // its reading on, so what the old chain's stages hold of the window under way (reads,
    // an acquisition, a pipeline, the locked tags) goes to the new chain's.
    void rebuildChainLocked(bool handsOn = false);
    // Each stage of the chain at `from` hands over to the stage of its kind in the chain at
    // `to` (IDMWorker::handOver).
    static void handStagesOver(const std::shared_ptr<INTERFACES::IDMWorker>& from,
                               const std::shared_ptr<INTERFACES::IDMWorker>& to);
    void pushIntoChain(const std::shared_ptr<GLOBAL::Object>& message);
    void comboRead(const std::shared_ptr<GLOBAL::Object>& message);
    // A communication status: the LLRP manager's word sets the flag and goes on; a configure
    // step's "OK" goes on only while no error stands.
    void takeCommunicationStatus(const std::shared_ptr<GLOBAL::Object>& message);

    void runDMThread();
    bool handleNow(DMDefaultWorker& from, const std::shared_ptr<GLOBAL::Object>* items, std::size_t size) override;
    void startDMKeepThread();
    void stopDMKeepThread();
    void runDMKeepThread();
    void startDMKAckThread();
    void stopDMKAckThread();
    void runDMKAckThread();
    void startDMStatusThread();
    void stopDMStatusThread();
    void runDMStatusThread();
    // What DMThread takes of the context's settings when it starts.
    struct LineSettings {
        std::shared_ptr<INTERFACES::IDataOutputSettings> dataOutput;
        TagLineFormat format;
        bool delayFirstTag = false;
        int antennaOffset = 0;
        int delayBetweenTagCodes = 0;
    };
    // Items DMThread takes at most in one go.
    static constexpr std::size_t BATCH_SIZE = 1024;

    // What the holder of the handling turn works with, set up by DMThread for its run: the
    // context and the chain end are fixed while it runs (a new context stops it first).
    struct Handling {
        bool active = false;
        std::shared_ptr<INTERFACES::IContext> current;
        std::shared_ptr<DMDefaultWorker> last;
        LineSettings settings;
        // Reused, so that a line costs no allocation once it has grown.
        std::string line;
        std::vector<std::shared_ptr<GLOBAL::Object>> outgoing;
    };
    // Handles `items` from `from` with the turn held.
    void handleItems(const std::shared_ptr<GLOBAL::Object>* items, std::size_t size);

    // Gives `item` its line and puts it on `outgoing`, which DMThread sends to the observers
    // in one go once its batch is done (or before anything that must not overtake it).
    void sendTag(const std::shared_ptr<INTERFACES::IContext>& current, const LineSettings& settings,
                 const std::shared_ptr<GLOBAL::Object>& item, std::string& line,
                 std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing);
    void sendOutgoing(std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing);
    void countRead();
    // The pause between tag lines; what is on `outgoing` leaves before it.
    void applyOutputDelay(int delay, std::vector<std::shared_ptr<GLOBAL::Object>>& outgoing);
    void setGPOOnRead(const std::shared_ptr<INTERFACES::IContext>& current, int antenna);
    void pause(std::uint32_t milliseconds);

    // Stage builders, each wrapping the draft's head when its condition holds.
    static void wrap(ChainDraft& draft, const std::shared_ptr<INTERFACES::IDMWorker>& stage);
    void addComboStage(ChainDraft& draft);
    void addPostFilterStage(ChainDraft& draft);
    void addModeStage(ChainDraft& draft);
    void addCodemaskStage(ChainDraft& draft);
    void addPreFilterStage(ChainDraft& draft);
    void addEPCLengthStage(ChainDraft& draft);

    const std::shared_ptr<WorkerChainFactory> factory;
    const PauseFunction pauseFunction;

    mutable std::mutex chainMutex;
    std::condition_variable chainCondition;
    std::shared_ptr<INTERFACES::IContext> context;                // guarded by chainMutex
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;    // guarded by chainMutex
    std::shared_ptr<INTERFACES::IDMWorker> head;                  // guarded by chainMutex
    std::shared_ptr<DMDefaultWorker> tail;                        // guarded by chainMutex
    std::shared_ptr<WorkerChainFactory::LockedList> lockedList;   // guarded by chainMutex
    // Set by finish(): DMThread ends once the chain's last worker is empty.
    std::atomic<bool> finishing{false};
    bool finished = false;                                        // guarded by chainMutex

    std::mutex rebuildMutex;

    std::mutex turnMutex;
    Handling handling;  // guarded by turnMutex

    std::mutex pauseMutex;
    std::condition_variable pauseCondition;

    std::atomic<std::uint32_t> outputDelay{0};
    std::atomic<bool> gpoOnReadArmed{false};
    std::atomic<int> readCount{0};
    // Follows the LLRP manager's word on the communication error; communicationStatusMutex
    // is held from its change, or the test that lets a configure step's "OK" through, to
    // that status's push, so the statuses reach the outputs in the order of the word.
    std::atomic<bool> communicationErrorFlag{false};
    std::mutex communicationStatusMutex;

    const std::string keepAliveText{"<KEEPALIVE>"};
    std::mutex keepMutex;
    std::condition_variable keepCondition;
    std::atomic<std::uint32_t> keepAlivePeriod{0};  // seconds; written under keepMutex
    std::atomic<bool> keepAliveAckWanted{false};
    std::mutex ackMutex;
    std::condition_variable keepAliveSentCondition;
    std::condition_variable ackCondition;
    std::uint64_t keepAlivesSent = 0;      // guarded by ackMutex
    std::uint64_t acknowledgedUpTo = 0;    // guarded by ackMutex: keep-alives answered so far
    bool watchRaisedError = false;         // guarded by ackMutex: the standing error is the watch's own
    std::atomic<bool> acknowledged{false};
    std::mutex statusMutex;
    std::condition_variable statusCondition;
    std::atomic<std::int64_t> keepaliveSecondMs{1000};
    std::atomic<std::int64_t> statusPeriodMs{10000};

    // Last members: stopped in the destructor before anything they use goes away.
    GLOBAL::WorkerThread dmThread{"DMThread"};
    GLOBAL::WorkerThread keepThread{"DMKeepThread"};
    GLOBAL::WorkerThread kackThread{"DMKAckThread"};
    GLOBAL::WorkerThread statusThread{"DMStatusThread"};
};

}  // namespace DM_Subsystem
