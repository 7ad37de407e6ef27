#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dm/FilteredDMWorker.h"

namespace GLOBAL {
class ResponseEPC;
}
namespace INTERFACES {
class IComboSettings;
}

namespace DM_Subsystem {

// A combo read (kind 9) as a tag read: its code as the EPC, marked as combo, RSSI and
// reading window 0. Empty when the message is no combo read.
std::shared_ptr<GLOBAL::ResponseEPC> comboToTagRead(const std::shared_ptr<GLOBAL::Object>& message);

// Combo analysis (`combo_mode` 2), the last stage before the default worker. During a
// reading window it holds the window's tag reads and the combo codes that arrive beside
// them (at most QUEUE_CAPACITY of each); when reading stops it waits `combo_codes_timeout`
// milliseconds for late codes, then passes on what the `collision_policy` chooses and
// forwards the stop. Tag reads outside a window wait for the next analysis; combo codes
// outside one pass at once, or are discarded with `combo_discard_outside_window`.
//
// Dropping beyond the capacity is logged when it starts ("COMBO QUEUE: skipping reads")
// and counted at the next analysis ("COMBO QUEUE: <n> reads skipped").
//
// A window handed over to a new chain (handOver) goes on in that chain's combo analysis
// with the reads and codes held so far, and whatever still reaches this stage goes there
// too. A new chain without one gets what this window's analysis chooses at once, as at a
// stop, and every read after it.
//
// Threads: tag reads arrive on the LLRP thread, combo reads on the thread that delivers
// them, start and stop on the command thread, handOver on the thread that hands a context
// over. `mutex` guards the queues, `questionMark`, `skipped`, `context`, `successor` and
// `passing`, and every change of `inProgress`, so that a read is either queued before the
// closing analysis takes the queues or belongs to what comes after it; `inProgress` is
// atomic so isRunning can read it without the lock. The mutex is never held during the
// wait or while calling the next worker.
class DMCombo : public FilteredDMWorker {
public:
    static constexpr std::size_t QUEUE_CAPACITY = 100;
    // The wait for late combo codes; the default sleeps, resuming after signals.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit DMCombo(const std::shared_ptr<INTERFACES::IDMWorker>& next, Pause pause = {});

    // Whether a window's analysis is in progress; not asked further down the chain.
    bool isRunning() override;
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void startReading() override;
    void stopReading() override;
    void handOver(const std::shared_ptr<INTERFACES::IDMWorker>& successor) override;

    // Passes on the held reads by the collision policy and empties both queues.
    void runAnalysis();

private:
    using Reads = std::vector<std::shared_ptr<GLOBAL::Object>>;

    std::shared_ptr<DMCombo> successorNow() const;
    std::shared_ptr<INTERFACES::IComboSettings> comboSettings() const;
    // With `mutex` held: the reads the policy chooses; the queues and the '?' mark emptied.
    Reads takeChosenLocked(int policy, std::uint64_t& dropped);
    // With `mutex` held: queues the read, or drops and counts it when the queue is full;
    // true when that drop is the first since the last analysis.
    bool holdLocked(Reads& queue, const std::shared_ptr<GLOBAL::Object>& read);
    void passOn(const Reads& chosen, std::uint64_t dropped);

    const Pause pause;
    std::atomic<bool> inProgress{false};

    mutable std::mutex mutex;
    Reads tags;                                     // guarded by mutex
    Reads combos;                                   // guarded by mutex
    bool questionMark = false;                      // guarded by mutex
    std::uint64_t skipped = 0;                      // guarded by mutex
    std::shared_ptr<INTERFACES::IContext> context;  // guarded by mutex
    // After handOver: the new chain's combo analysis, or `passing` when it has none.
    std::shared_ptr<DMCombo> successor;             // guarded by mutex
    bool passing = false;                           // guarded by mutex
};

}  // namespace DM_Subsystem
