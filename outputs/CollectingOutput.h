#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/Response.h"
#include "core/RingBuffer.h"
#include "core/Thread.h"
#include "outputs/Formatter.h"

namespace INTERFACES {
class IContext;
}

namespace Collecting_Subsystem {

// The collecting half of a report output (FTP, HTTP POST): tag records and marker lines
// are collected in a ring, and the settings' transfer condition decides when everything
// collected becomes one report (0: a "<STOP>" or "<ABORT>" status, 1: a period, 2: every
// N tag reads). How a report is made and where it goes is the output's own
// forwardMessageToRunner.
//
// Threads: adoptContext and collect run on the threads that deliver bus messages; the
// period thread (named by the output) forwards periodically (condition 1).
// Locks, taken in this order only:
//   applyMutex serialises the output's applySettings and stop (contexts may come from
//              several threads);
//   stateMutex guards `context`, `formatter`, `config` and `recordCounter` (and what the
//              output adds to them), and is held across a whole drain of the ring into a
//              report, so two drains never interleave and no drain sees the settings change
//              under it;
//   dataMutex guards `dataFlag`; periodMutex serves the period thread's sleep only.
// The ring has its own lock.
class CollectingOutput {
public:
    static constexpr unsigned kRingCapacity = 5500;
    // Tag records are admitted while at most this many wait, so marker lines still pass.
    static constexpr unsigned kTagAdmissionLimit = 5000;

    CollectingOutput(const CollectingOutput&) = delete;
    CollectingOutput& operator=(const CollectingOutput&) = delete;

    unsigned getCollectedCount() { return ring.size(); }
    // The program's stop, before the output goes: the collection in progress goes to the
    // runner as the last report, whatever the transfer condition, and collecting ends.
    void closeForStop();
    // Then the runner has until `deadline` to deliver what is queued; true when it did.
    virtual bool deliverBy(std::chrono::steady_clock::time_point deadline) = 0;
    bool isPeriodThreadRunning() const { return periodThread.isRunning(); }

protected:
    // The transfer settings in force, copied from the context when it is applied.
    struct Config {
        bool collecting = false;
        int transferCondition = 0;
        int tagCount = 1000;
        int periodSeconds = 10;
    };

    // `skipMessage` is logged for each tag record dropped beyond the admission limit;
    // `defaults` hold until the first context is applied.
    CollectingOutput(std::string periodThreadName, std::string skipMessage, const Config& defaults);
    // The period thread calls into the output: the output's destructor stops it first.
    virtual ~CollectingOutput() = default;

    // Drains the ring up to its current end into one report; the caller holds stateMutex.
    virtual void forwardMessageToRunner() = 0;

    // A context message becomes the current context; false when the message is none.
    bool adoptContext(const std::shared_ptr<GLOBAL::Object>& message);
    // A tag record (kind 8), status (kind 12) or marker line (kind 13) from the bus.
    void collect(const std::shared_ptr<GLOBAL::Object>& message);
    // forwardMessageToRunner, then the one line for the reads skipped since the last
    // collection went; the caller holds stateMutex.
    void forwardCollection();
    // Hands over what was collected, if there is anything and a format to make it in; the
    // caller holds stateMutex.
    void forwardCollected();
    // Before new settings apply: what was collected goes out with the settings it was
    // collected under, the tag count starts again and collecting stops until the output
    // enables it; the caller holds stateMutex.
    void closeCollection();
    // Stops the period thread and starts the tag count again.
    void stopCollecting();
    void startThread();
    void stopPeriodThread();
    void addRecord(const std::shared_ptr<GLOBAL::Response>& record, bool isTag);
    void handleStatus(const std::shared_ptr<GLOBAL::Response>& record);
    // The tag reads among a report's records.
    static std::size_t countReads(const std::vector<std::shared_ptr<GLOBAL::Response>>& records);

    GLOBAL::RingBufferForward<std::shared_ptr<GLOBAL::Response>> ring{kRingCapacity};

    std::mutex applyMutex;
    std::mutex stateMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<Formatter_Subsystem::Formatter> formatter;
    Config config;
    int recordCounter = 0;

private:
    void run();

    const std::string skipMessage;
    // The output's name in its log lines: the first word of skipMessage ("FTP", "POST").
    const std::string outputName;
    // Tag reads turned away at the admission limit since the last collection went.
    std::atomic<unsigned> skippedReads{0};

    GLOBAL::WorkerThread periodThread;

    std::mutex dataMutex;
    std::condition_variable dataCondition;
    bool dataFlag = false;
    std::mutex periodMutex;
    std::condition_variable periodCondition;
};

}  // namespace Collecting_Subsystem
