#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/Response.h"
#include "outputs/CollectingOutput.h"
#include "outputs/CommunicationErrorReport.h"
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
// transfer given up raises the HTTP POST cause of the communication error to the observers;
// it is cleared when the output delivers again or stops delivering
// (CommunicationErrorReport.h).
//
// A new context never loses what was collected: it is queued as one report, made in the
// format it was collected for, before the new settings apply. Where a report goes is the
// URL and credentials in force when it is tried: a change of them reaches the report under
// way and every report still queued at once (POSTRunner). An enabled output without a URL is
// refused with one log line and collects nothing.
//
// Threads: update runs on the threads that deliver bus messages (data processing for
// records, the manager's for contexts); "POSTThread" forwards periodically (condition 1);
// the runner's "POSTRunThread" does every transfer.
// Locks: CollectingOutput's, in its order.
class POST_Dispatcher : public INTERFACES::Dispatcher,
                        public INTERFACES::IObserver,
                        public Collecting_Subsystem::CollectingOutput {
public:
    explicit POST_Dispatcher(std::string caBundle = GLOBAL::CA_BUNDLE_PATH);
    ~POST_Dispatcher() override;

    // Kinds 0 and 1: the context becomes current, then applySettings. Kind 8: collected
    // (dropped with "POST QUEUE: skipping EPCs" beyond the admission limit). Kind 12: the
    // end-of-reading trigger. Kind 13: collected. Kind 15: posted at once.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Follows the current context: sends what was collected, then (re)starts or stops.
    void applySettings();
    // Stops the period thread; an error this output raised ends with it.
    void stop();
    // After closeForStop: the reports queued have until `deadline` to be sent.
    bool deliverBy(std::chrono::steady_clock::time_point deadline) override;

    bool isRunnerStarted() const { return runner.isStarted(); }
    std::size_t getPendingReports() const { return runner.pendingCount(); }
    // Reports pushed out of the runner's full queue so far.
    std::size_t getDroppedReports() const { return runner.droppedCount(); }


private:
    void postKeepalive(const std::shared_ptr<GLOBAL::Response>& record);
    // Drains the ring up to its current end into one report; the caller holds stateMutex.
    void forwardMessageToRunner() override;

    // Before the runner, whose callbacks use it: it outlives the runner's thread.
    Collecting_Subsystem::CommunicationErrorReport errorReport{
        [this](bool error) { Collecting_Subsystem::sendCommunicationCommand(*this, GLOBAL::CommunicationCause::HttpPost, error); }};
    POSTRunner runner;

    // `config.collecting`: enabled with a URL.
};

}  // namespace POST_Subsystem
