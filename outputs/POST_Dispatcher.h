#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/Response.h"
#include "core/RingBuffer.h"
#include "core/Thread.h"
#include "outputs/Formatter.h"
#include "outputs/POSTRunner.h"

namespace INTERFACES {
class IContext;
}

namespace POST_Subsystem {

// The HTTP POST report output. Tag records and marker lines are collected in a ring; when
// the settings' transfer condition is met (0: a "<STOP>" or "<ABORT>" status, 1: a period,
// 2: every N tag reads) everything collected becomes one report body (form-encoded, JSON or
// XML) that the runner posts. Keep-alives are posted at once, one report each. Each
// transfer's outcome goes to the observers as the communication error or clearance pair.
//
// A new context never loses what was collected: it is sent as one report with the settings
// it was collected under before the new settings apply. An enabled output without a URL is
// refused with one log line and collects nothing.
//
// Threads: update runs on the threads that deliver bus messages (data processing for
// records, the manager's for contexts); "POSTThread" forwards periodically (condition 1);
// the runner's "POSTRunThread" does every transfer.
// Locks, taken in this order only:
//   applyMutex serialises applySettings and stop (contexts may come from several threads);
//   stateMutex guards `context`, `formatter`, `config` and `recordCounter`, and is held
//              across a whole drain of the ring into a report, so two drains never
//              interleave and no drain sees the settings change under it;
//   dataMutex guards `dataFlag`; periodMutex serves the period thread's sleep only.
// The ring has its own lock.
class POST_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr unsigned kRingCapacity = 5500;
    // Tag records are admitted while at most this many wait, so marker lines still pass.
    static constexpr unsigned kTagAdmissionLimit = 5000;

    explicit POST_Dispatcher(std::string caBundle = GLOBAL::CA_BUNDLE_PATH);
    ~POST_Dispatcher() override;

    // Kinds 0 and 1: the context becomes current, then applySettings. Kind 8: collected
    // (dropped with "POST QUEUE: skipping EPCs" beyond the admission limit). Kind 12: the
    // end-of-reading trigger. Kind 13: collected. Kind 15: posted at once.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Follows the current context: sends what was collected, then (re)starts or stops.
    void applySettings();
    // Stops the period thread and reports clearance.
    void stop();

    unsigned getCollectedCount() { return ring.size(); }
    bool isPeriodThreadRunning() const { return periodThread.isRunning(); }
    bool isRunnerStarted() const { return runner.isStarted(); }
    std::size_t getPendingReports() const { return runner.pendingCount(); }

private:
    // The settings in force, copied from the context when it is applied.
    struct Config {
        bool collecting = false;  // enabled with a URL
        int transferCondition = 1;
        int tagCount = 1000;
        int periodSeconds = 5;
    };

    void startThread();
    void stopPeriodThread();
    void addRecord(const std::shared_ptr<GLOBAL::Response>& record, bool isTag);
    void handleStatus(const std::shared_ptr<GLOBAL::Response>& record);
    void postKeepalive(const std::shared_ptr<GLOBAL::Response>& record);
    // Drains the ring up to its current end into one report; the caller holds stateMutex.
    void forwardMessageToRunner();
    void run();
    void reportClearance();
    void reportError();

    GLOBAL::WorkerThread periodThread{"POSTThread"};
    GLOBAL::RingBufferForward<std::shared_ptr<GLOBAL::Response>> ring{kRingCapacity};
    POSTRunner runner;

    std::mutex applyMutex;
    std::mutex stateMutex;
    std::shared_ptr<Formatter_Subsystem::Formatter> formatter;
    std::shared_ptr<INTERFACES::IContext> context;
    Config config;
    int recordCounter = 0;

    std::mutex dataMutex;
    std::condition_variable dataCondition;
    bool dataFlag = false;
    std::mutex periodMutex;
    std::condition_variable periodCondition;
};

}  // namespace POST_Subsystem
