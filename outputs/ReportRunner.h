#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "core/CurlTransfer.h"
#include "core/Logger.h"
#include "core/Thread.h"

namespace Collecting_Subsystem {

// The queue half of a report runner (FTP, HTTP POST). Reports wait in a queue, each with
// its own copy of the destination, and are taken one at a time on the runner's thread,
// which hands them to the runner's `send`. A report sent calls the success callback, one
// given up the failure callback, both on the runner's thread.
//
// Reports are never thrown away by a stop: the one in hand and those still queued wait
// for the next start. Only destroying the runner drops them (shutDown says how many). A
// runner that keeps what it gives up (keepsGivenUp) puts such a report back at the head of
// the queue and tries it again after a pause, the failure callback called once for it;
// then only the queue's bound drops a report.
//
// The queue is bounded, so a server that stalls or refuses costs a fixed amount of memory:
// at most kMaxQueuedReports reports and kMaxQueuedBytes of content (the newest report is
// always kept, however large). A report that would pass either bound pushes the oldest
// out; those are counted (droppedCount), and logged once when an episode of dropping
// starts and once, with the number dropped, when a report is sent again.
//
// A stop ends the transfer under way at once, whatever step it is in (a name lookup or a
// connect included: `transfer`), so the owner's thread that stops the runner (the output
// hub's, at a switch-off or a change) never waits for the peer. Each try's name lookup and
// connect are bounded by GLOBAL::PEER_LOOKUP_CONNECT_BOUND.
//
// Threads: the owner calls the setters, enqueue, start and stop (one thread at a time);
// the runner's thread alone uses the transfer handle while it runs; start and stop touch
// it only while it does not. `mutex` guards `destination` and `held`; `queueMutex` guards
// `queue`, `queuedBytes`, `wakeUp` and `episodeDrops`; `pauseMutex` only serves the pause
// between tries, so that a stop cuts it short.
// `Request` has a `content` (empty: never sent), the number of tag `reads` in it and a
// `destination` with `username`, `password`, `verifyPeer` and `verifyHost`.
// The program's stop gives the queue a bound of its own to reach the server
// (waitUntilDelivered); `settleMutex` only serves that wait.
template <class Request>
class ReportRunner {
public:
    static constexpr int kMaxTries = 5;
    static constexpr std::chrono::seconds kRetryPause{1};
    // The queue's bounds: about four minutes of reports at one a second, and a size a
    // reader spares easily.
    static constexpr std::size_t kMaxQueuedReports = 250;
    static constexpr std::size_t kMaxQueuedBytes = 2 * 1024 * 1024;

    ReportRunner(const ReportRunner&) = delete;
    ReportRunner& operator=(const ReportRunner&) = delete;

    // Before start; the callbacks run on the runner's thread.
    void setCallbacks(std::function<void()> success, std::function<void()> failure) {
        onSuccess = std::move(success);
        onFailure = std::move(failure);
    }
    void setCredentials(const std::string& username, const std::string& password) {
        std::lock_guard<std::mutex> lock(mutex);
        destination.username = username;
        destination.password = password;
    }
    void setVerification(bool verifyPeer, bool verifyHost) {
        std::lock_guard<std::mutex> lock(mutex);
        destination.verifyPeer = verifyPeer;
        destination.verifyHost = verifyHost;
    }

    // Opens the transfer handle and starts the thread; nothing when started. libcurl
    // itself is initialised once by the program, never here.
    void start() {
        if (started) {
            return;
        }
        beforeStart();
        handle = curl_easy_init();
        startThread();
        started = true;
    }
    // Stops the thread (a transfer under way is cut short) and closes the handle; the
    // reports not sent stay queued. Nothing when not started.
    void stop() {
        if (!started) {
            return;
        }
        stopThread();
        if (handle) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
        started = false;
    }
    // Drops every queued report without calling back.
    void clearQueue() {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.clear();
            queuedBytes = 0;
        }
        std::lock_guard<std::mutex> lock(mutex);
        waiting = held ? 1 : 0;
    }

    bool isStarted() const { return started; }
    // The program's stop: waits until no report is left to send or `deadline` passes, the
    // thread sending meanwhile; true when none is left. At once when the thread does not run.
    bool waitUntilDelivered(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(settleMutex);
        return settled.wait_until(lock, deadline, [this] { return waiting.load() == 0 || !thread.isRunning(); }) &&
               waiting.load() == 0;
    }
    // Reports waiting to be sent (the one held back by a stop included).
    std::size_t pendingCount() const { return waiting.load(); }
    // Bytes of content in the queue (the report in hand not included).
    std::size_t pendingBytes() const {
        std::lock_guard<std::mutex> lock(queueMutex);
        return queuedBytes;
    }
    // Reports pushed out of the full queue since the runner was made.
    std::size_t droppedCount() const { return dropped.load(); }

protected:
    enum class Outcome { Sent, GivenUp, Interrupted };

    // `logPrefix` starts the runner's own log lines ("POST"); `interruptedMessage` is logged
    // when a stop cuts a transfer short.
    ReportRunner(std::string caBundle, std::string threadName, std::string logPrefix, std::string interruptedMessage)
        : caBundle(std::move(caBundle)),
          thread(std::move(threadName)),
          logPrefix(std::move(logPrefix)),
          interruptedMessage(std::move(interruptedMessage)) {}
    virtual ~ReportRunner() = default;

    // Every try of one report; runs on the runner's thread.
    virtual Outcome send(const Request& job) = 0;
    // Called by start before the handle opens.
    virtual void beforeStart() {}
    // True: a report given up is tried again (see above) instead of being dropped.
    virtual bool keepsGivenUp() const { return false; }

    // What shutDown dropped: reports (keep-alives included) and the tag reads in them.
    struct Unsent {
        std::size_t reports = 0;
        std::size_t reads = 0;
    };
    // The runner's destructor, first of all: stops the thread, drops the queue and the
    // callbacks and closes the handle. Returns what was dropped.
    Unsent shutDown() {
        stopThread();
        Unsent unsent;
        unsent.reports = waiting.load();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (held) unsent.reads += held->reads;
            held.reset();
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            for (const auto& job : queue) unsent.reads += job->reads;
            queue.clear();
            queuedBytes = 0;
        }
        onSuccess = nullptr;
        onFailure = nullptr;
        if (handle) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
        return unsent;
    }
    // Queues a report for the current destination (counted when it has content); works
    // whether or not the thread runs.
    void enqueue(std::shared_ptr<Request> job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job->destination = destination;
        }
        if (!job->content.empty()) {
            ++waiting;
        }
        bool episodeStarts = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queuedBytes += job->content.size();
            queue.push_back(std::move(job));
            episodeStarts = trimQueue();
        }
        queueChanged.notify_one();
        if (episodeStarts) logEpisodeStart();
    }
    // Up to kMaxTries tries of `attempt` (true: the report arrived), kRetryPause apart:
    // GivenUp when every try failed, Interrupted when a stop came between.
    template <class Attempt>
    Outcome tryToSend(Attempt attempt) {
        for (int tries = 1;; ++tries) {
            if (attempt()) {
                return Outcome::Sent;
            }
            if (!thread.isRunning()) {
                return Outcome::Interrupted;
            }
            if (tries == kMaxTries) {
                return Outcome::GivenUp;
            }
            if (!pause()) {
                return Outcome::Interrupted;
            }
        }
    }
    // The pause between tries; false when a stop cut it short.
    bool pause() {
        std::unique_lock<std::mutex> lock(pauseMutex);
        return !pauseCondition.wait_for(lock, kRetryPause, [this] { return !thread.isRunning(); });
    }

    const std::string caBundle;
    mutable std::mutex mutex;
    decltype(Request::destination) destination;
    GLOBAL::WorkerThread thread;
    CURL* handle = nullptr;
    // Runs every try of `handle` on the runner's thread; ended by the stop's waker.
    GLOBAL::CurlTransfer transfer;

    // One try of `handle`, as the runner's thread runs it: ends at once at a stop.
    CURLcode perform() {
        return transfer.perform(handle, [this] { return !thread.isRunning(); });
    }

private:
    void startThread() {
        {
            // A wake-up of the last stop that the thread left without taking.
            std::lock_guard<std::mutex> lock(queueMutex);
            wakeUp = false;
        }
        transfer.resume();
        givenUp.reset();  // a new start may raise the error again for the same report
        thread.start([this] { run(); });
    }
    void stopThread() {
        thread.stop([this] {
            transfer.end();
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                wakeUp = true;
            }
            queueChanged.notify_one();
            std::lock_guard<std::mutex> lock(pauseMutex);
            pauseCondition.notify_all();
        });
    }
    // The next report, or none when a stop woke the thread.
    std::shared_ptr<Request> next() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (held) {
                return std::move(held);
            }
        }
        std::unique_lock<std::mutex> lock(queueMutex);
        queueChanged.wait(lock, [this] { return wakeUp || !queue.empty(); });
        if (wakeUp) {
            wakeUp = false;
            return nullptr;
        }
        std::shared_ptr<Request> job = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= job->content.size();
        return job;
    }
    // Pushes the oldest reports out while the queue is beyond a bound; true when that
    // starts an episode of dropping. The caller holds queueMutex.
    bool trimQueue() {
        bool episodeStarts = false;
        while (queue.size() > 1 && (queue.size() > kMaxQueuedReports || queuedBytes > kMaxQueuedBytes)) {
            const std::shared_ptr<Request> oldest = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= oldest->content.size();
            if (!oldest->content.empty()) {
                --waiting;
                ++dropped;
                episodeStarts = episodeDrops++ == 0 || episodeStarts;
            }
        }
        return episodeStarts;
    }
    void logEpisodeStart() {
        GLOBAL::log(logPrefix + ": report queue full, dropping the oldest reports until the server takes them again",
                    GLOBAL::WARNING);
    }
    // A report given up goes back to the head of the queue, where the queue's bound may
    // push it out as the oldest.
    void putBack(std::shared_ptr<Request> job) {
        bool episodeStarts = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queuedBytes += job->content.size();
            queue.push_front(std::move(job));
            episodeStarts = trimQueue();
        }
        if (episodeStarts) logEpisodeStart();
    }
    // After a report was sent: an episode of dropping is over.
    void endDropEpisode() {
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            count = episodeDrops;
            episodeDrops = 0;
        }
        if (count > 0) {
            GLOBAL::log(logPrefix + ": delivering again, " + std::to_string(count) +
                            " report(s) were dropped while the queue was full",
                        GLOBAL::WARNING);
        }
    }
    // A report left the queue for good (sent, given up or dropped): the stop's wait looks again.
    void settle() {
        { std::lock_guard<std::mutex> lock(settleMutex); }
        settled.notify_all();
    }
    void run() {
        while (thread.isRunning()) {
            settle();
            auto job = next();
            if (!job || job->content.empty()) {
                continue;  // a wake-up, or an empty report: nothing to send
            }
            if (!thread.isRunning()) {
                // Taken while stopping: kept for the next start instead of being given up.
                std::lock_guard<std::mutex> lock(mutex);
                held = std::move(job);
                break;
            }
            switch (send(*job)) {
                // Counted out after the callback, so a report no longer pending has been
                // reported.
                case Outcome::Sent:
                    givenUp.reset();
                    endDropEpisode();
                    if (onSuccess) onSuccess();
                    --waiting;
                    break;
                case Outcome::GivenUp:
                    if (onFailure && job != givenUp) onFailure();
                    if (keepsGivenUp()) {
                        givenUp = job;
                        putBack(std::move(job));
                        pause();
                        break;
                    }
                    --waiting;
                    break;
                case Outcome::Interrupted: {
                    GLOBAL::log(interruptedMessage, GLOBAL::DEBUG);
                    std::lock_guard<std::mutex> lock(mutex);
                    held = std::move(job);
                    break;
                }
            }
        }
    }

    const std::string logPrefix;
    const std::string interruptedMessage;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;
    std::shared_ptr<Request> held;  // interrupted by a stop; sent first at the next start
    std::shared_ptr<Request> givenUp;  // runner's thread only: the report last given up and kept
    mutable std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::shared_ptr<Request>> queue;
    std::size_t queuedBytes = 0;
    bool wakeUp = false;           // a stop wants the thread to look at its flag
    std::size_t episodeDrops = 0;  // dropped since the last report sent
    std::atomic<std::size_t> waiting{0};  // reports in the queue and held
    std::atomic<std::size_t> dropped{0};
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
    std::mutex settleMutex;
    std::condition_variable settled;
    bool started = false;
};

}  // namespace Collecting_Subsystem
