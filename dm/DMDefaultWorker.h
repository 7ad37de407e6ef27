#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DropCount.h"
#include "core/ObjectQueue.h"
#include "dm/IDMWorker.h"

namespace DM_Subsystem {

// The last worker of every chain. It queues what has come through the stages for the data
// thread ("DMThread"), which takes it with pop, and it keeps the reading window as the end
// of the chain sees it: opening, closing or aborting the window sends "<START>", "<STOP>"
// or "<ABORT>" (with the data-output line end) back through the reader manager's bus to
// data processing, so the marker queues behind the reads that came before it.
//
// Admission: an empty pointer (the wake-up item) is always queued; any other item is
// refused while more than `admissionLimit` items wait, and only tag reads, status texts,
// log records and communication status are queued at all.
//
// Overload: a burst of reads (a large report, the data thread briefly off its core) can
// fill the queue although the data thread keeps up on average. So a producer that finds
// the queue over its limit first waits, up to `patience`, for the data thread to drain it
// to three quarters of the limit, and the reader's link absorbs the burst. Only when that
// wait runs out are records dropped; from then on nobody waits and every refused record is
// dropped until the queue is back at three quarters. Reads are lost, so the episode is said
// at the default log level (errors): at its start ("DM QUEUE: skipping records"), with the
// count of records skipped since the last such line at most once a second while it lasts,
// and at its end ("DM QUEUE: <n> records skipped (<m> read(s))"); the lines add up to every
// record skipped (GLOBAL::DropCount).
// Nobody waits before a data thread has taken anything, nor on the data thread itself.
//
// Hand-over: when the chain is rebuilt for a new context, handOverTo moves the records
// still waiting here and the window state to the new chain's default worker, and from then
// on everything that still reaches this worker (a push or a window operation already under
// way on another thread) is passed to that successor. So a context change loses no read
// and no window marker.
//
// Direct path: a delivering thread that finds nothing waiting here may have data processing
// handle a run of reads itself instead of queueing them and waking the data thread (one
// thread wake-up less per report). Data processing offers that by setting a DirectHandler
// for the thread while it pushes (DirectHandler::Scope); push and pushAll ask it first.
//
// Threads: push on the delivering threads, the window operations on the command thread,
// the takes (pop, waitForItem, takeWaiting) only on DMThread. `mutex` guards `context`, `windowOpen` and `successor`; it is held
// across the queue push (so a hand-over cannot slip between the admission test and the
// push) but never across sending a marker, which re-enters push on the same thread.
class DMDefaultWorker;

// What a thread that pushes may hand its reads to instead of the queue (DM_Dispatcher).
class DirectHandler {
public:
    virtual ~DirectHandler() = default;
    // Handles `items` now, on this thread, if it can do so without letting them overtake
    // anything: `from` must be the worker whose records it handles, with nothing waiting.
    // False when it cannot; then the caller queues them as usual.
    virtual bool handleNow(DMDefaultWorker& from, const std::shared_ptr<GLOBAL::Object>* items,
                           std::size_t size) = 0;

    // The handler offered to this thread's pushes, if any.
    static DirectHandler* here();
    // Offers `handler` (or nothing) to this thread's pushes while it lives.
    class Scope {
    public:
        explicit Scope(DirectHandler* handler);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DirectHandler* const saved;
    };
};

class DMDefaultWorker : public INTERFACES::IDMWorker {
public:
    static constexpr unsigned ADMISSION_LIMIT = 2000;
    static constexpr unsigned QUEUE_CAPACITY = 2500;
    static constexpr std::chrono::milliseconds ADMISSION_PATIENCE{100};

    explicit DMDefaultWorker(unsigned admissionLimit = ADMISSION_LIMIT, unsigned queueCapacity = QUEUE_CAPACITY,
                             std::chrono::milliseconds patience = ADMISSION_PATIENCE);
    ~DMDefaultWorker() override = default;

    // Whether the reading window is open.
    bool isRunning() override;
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    // As push for each item in turn (the same admission, waits and drops), with the queue
    // locked once for every run of admitted items.
    void pushAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override;
    void startReading() override;
    void rofStop(std::uint64_t timestamp) override;
    void stopReading() override;
    void abortReading() override;
    void stopAcquisition(std::uint64_t timestamp) override;
    std::shared_ptr<GLOBAL::Object> pop() override;
    // The data thread's take in two steps, so that it can hold its handling turn between
    // them: waits until something is queued (taking nothing), then takes what waits, up to
    // `most` items, in order, onto the end of `out`: one lock for a whole report's reads.
    void waitForItem();
    std::size_t takeWaiting(std::vector<std::shared_ptr<GLOBAL::Object>>& out, std::size_t most);
    // Whether records may bypass the queue now: nothing waits, no overload episode is
    // running (its end is seen by a queued push) and nothing was handed over from here.
    bool mayBypassQueue() const;
    // Gives the items of `batch` from `from` on back, ahead of everything waiting: the data
    // thread stopped before it handled them, and they belong to the next chain.
    void giveBack(std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t from);

    // Moves every waiting record (in order, wake-up items left out) and the window state to
    // `successor`, which must be a fresh worker that nothing pops yet; afterwards this worker
    // forwards pushes and window operations to it. The caller makes sure no thread is
    // taking items from this worker meanwhile (the data thread is stopped).
    void handOverTo(const std::shared_ptr<DMDefaultWorker>& successor);

    // Number of items waiting, wake-up items included.
    unsigned queued() const { return queue.size(); }

    // What the end of data processing left here.
    struct Leftovers {
        // Records still waiting (wake-up items left out).
        std::uint64_t waiting = 0;
        std::uint64_t waitingReads = 0;  // the tag reads among them
        // Records skipped in an overload episode that had not ended yet and that no line
        // counted yet.
        std::uint64_t skipped = 0;
        std::uint64_t skippedReads = 0;  // the tag reads among them
    };
    // Takes everything waiting and ends an overload episode, for the caller to count in the
    // log. Only when nothing takes items any more (the data thread is stopped).
    Leftovers closeOut();

private:
    enum class WindowEvent { START, STOP, ABORT };

    void onWindowEvent(WindowEvent event);
    void sendMarker(const std::string& marker, const std::shared_ptr<INTERFACES::IContext>& target) const;

    // A record skipped: the line to say now, if any; the caller holds mutex.
    std::string noteSkipped(const GLOBAL::Object& record);
    static std::string skippedLine(const GLOBAL::DropCount::Unsaid& unsaid);
    // Whether a producer on this thread may wait for the data thread.
    bool mayWaitForConsumer() const;
    // Offers the items to this thread's direct handler; whether it took them.
    bool handedDirectly(const std::shared_ptr<GLOBAL::Object>* items, std::size_t size);
    void noteConsumer();

    const unsigned admissionLimit;
    const unsigned resumeLevel;
    const std::chrono::milliseconds patience;
    GLOBAL::ObjectQueue queue;
    // The thread that last took an item (none before the first pop).
    std::atomic<std::thread::id> consumer{};

    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;  // guarded by mutex
    bool windowOpen = false;                        // guarded by mutex
    std::shared_ptr<DMDefaultWorker> successor;     // guarded by mutex
    GLOBAL::DropCount drops;                        // guarded by mutex: the overload episode
};

}  // namespace DM_Subsystem
