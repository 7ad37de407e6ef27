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

// The queue half of a report runner (FTP, HTTP POST). Reports wait in a queue and are taken
// one at a time on the runner's thread, which hands them to the runner's `attempt`, one try
// at a time. A report sent calls the success callback; a round of tries that failed, or a
// report set aside, the failure callback (once until the next report is sent or the next
// start), both on the runner's thread.
//
// Where a report goes is the destination in force when it is tried, not when it was queued:
// a change of the destination (setDestination, or a setter) ends the try under way at once
// (as a stop ends it), cuts the pause between tries short, and the report is tried again at
// once with the new settings; every report still queued goes there too.
//
// A try fails one of two ways. A server that cannot be reached, does not answer in time or
// answers "try later" fails for now: after kMaxTries such tries the report stays at the head
// of the queue and is tried again after a pause, round after round, until the server takes
// it, so an outage loses nothing the queue's bound keeps. A server that refuses the report
// for good (the subclass says which answers are such) gets kMaxTries tries, and then the
// report is set aside: dropped, counted (setAsideCount) and said in one line at the default
// log level, so it never holds the reports behind it.
//
// Reports are never thrown away by a stop: the one in hand and those still queued wait
// for the next start. Only destroying the runner drops them (shutDown says how many).
//
// The queue is bounded, so a server that stalls or refuses costs a fixed amount of memory:
// at most kMaxQueuedReports reports and kMaxQueuedBytes of content (the newest report is
// always kept, however large). A report that would pass either bound pushes the oldest
// out; those are counted (droppedCount), and said at the default log level once when an
// episode of dropping starts and once, with the number of reports and reads dropped, when a
// report is sent again.
//
// A stop ends the transfer under way at once, whatever step it is in (a name lookup or a
// connect included: `transfer`), so the owner's thread that stops the runner (the output
// hub's, at a switch-off or a change) never waits for the peer. Each try's name lookup and
// connect are bounded by GLOBAL::PEER_LOOKUP_CONNECT_BOUND.
//
// Threads: the owner calls the setters, enqueue, start and stop (one thread at a time);
// the runner's thread alone uses the transfer handle while it runs; start and stop touch
// it only while it does not. `mutex` guards `destination` and `held`, and is held while the
// transfer is ended for a change or a stop and while the runner's thread resumes it, so a
// resume never undoes a stop; `queueMutex` guards `queue`, `queuedBytes`, `wakeUp`,
// `episodeDrops` and `episodeReads`; `pauseMutex` only serves the pause between tries, so
// that a stop or a change cuts it short. `changes` counts the changes of the destination.
// `Request` has a `content` (empty: never sent), a `reads` count and a `destination` (set
// by the runner before each try) with `username`, `password`, `verifyPeer`, `verifyHost`
// and ==.
// The program's stop gives the queue a bound of its own to reach the server
// (waitUntilDelivered); `settleMutex` only serves that wait.
template <class Request>
class ReportRunner {
public:
    using Destination = decltype(Request::destination);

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
    // Where every report goes from now on, the queued ones and the one under way included
    // (see above); nothing when it is the destination in force.
    void setDestination(const Destination& to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (to == destination) {
                return;
            }
            destination = to;
            ++changes;
            // Ends the try under way, and the next one at its start if the runner's thread
            // is between tries: it resumes the transfer when it takes the new destination.
            transfer.end();
        }
        std::lock_guard<std::mutex> lock(pauseMutex);
        pauseCondition.notify_all();
    }
    Destination currentDestination() const {
        std::lock_guard<std::mutex> lock(mutex);
        return destination;
    }
    void setCredentials(const std::string& username, const std::string& password) {
        Destination to = currentDestination();
        to.username = username;
        to.password = password;
        setDestination(to);
    }
    void setVerification(bool verifyPeer, bool verifyHost) {
        Destination to = currentDestination();
        to.verifyPeer = verifyPeer;
        to.verifyHost = verifyHost;
        setDestination(to);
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
    // Reports set aside, refused for good, since the runner was made.
    std::size_t setAsideCount() const { return setAside.load(); }

protected:
    enum class Outcome { Sent, GivenUp, SetAside, Interrupted };
    // One try: arrived; failed for now (no answer, "try later"); refused for good; or
    // refused in a way no try can mend (set aside at once).
    enum class Try { Sent, Failed, Refused, Hopeless };

    // `logPrefix` starts the runner's own log lines ("POST"); `interruptedMessage` is logged
    // when a stop cuts a transfer short; `item` names a report in the log ("report", "file").
    ReportRunner(std::string caBundle, std::string threadName, std::string logPrefix, std::string interruptedMessage,
                 std::string item = "report")
        : caBundle(std::move(caBundle)),
          thread(std::move(threadName)),
          logPrefix(std::move(logPrefix)),
          interruptedMessage(std::move(interruptedMessage)),
          item(std::move(item)) {}
    virtual ~ReportRunner() = default;

    // One try of a report to `job.destination` (the destination in force); runs on the
    // runner's thread.
    virtual Try attempt(const Request& job) = 0;
    // Logs a round of kMaxTries tries that failed for now (the report stays queued).
    virtual void logGivenUp() = 0;
    // What the last refusal was, for the line that sets a report aside ("HTTP 400").
    virtual std::string lastRefusal() const = 0;
    // How a report is named in the line that sets it aside.
    virtual std::string describe(const Request&) const { return "a " + item; }
    // Called by start before the handle opens.
    virtual void beforeStart() {}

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
    // Queues a report (counted when it has content); works whether or not the thread runs.
    void enqueue(std::shared_ptr<Request> job) {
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

    const std::string caBundle;
    mutable std::mutex mutex;
    Destination destination;
    GLOBAL::WorkerThread thread;
    CURL* handle = nullptr;
    // Runs every try of `handle` on the runner's thread; ended by the stop's waker and by a
    // change of the destination.
    GLOBAL::CurlTransfer transfer;

    // One try of `handle`, as the runner's thread runs it: ends at once at a stop or a change.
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
        failureReported = false;  // a new start may raise the error again for the same report
        thread.start([this] { run(); });
    }
    void stopThread() {
        thread.stop([this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                transfer.end();
            }
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                wakeUp = true;
            }
            queueChanged.notify_one();
            std::lock_guard<std::mutex> lock(pauseMutex);
            pauseCondition.notify_all();
        });
    }
    // The destination in force for the next try of `job`; notes which change it is.
    void takeDestination(Request& job) {
        std::lock_guard<std::mutex> lock(mutex);
        job.destination = destination;
        triedWith = changes.load();
        // A change ended the transfer; a stop (which clears the running flag first) keeps
        // it ended.
        if (transfer.isEnded() && thread.isRunning()) {
            transfer.resume();
        }
    }
    bool changedSinceTry() const { return changes.load() != triedWith; }
    // Every try of one report: Sent; GivenUp after kMaxTries that failed for now; SetAside
    // after kMaxTries the last of which was a refusal (or one that no try can mend);
    // Interrupted by a stop. A change starts the count again, with the new destination, at once.
    Outcome send(Request& job) {
        int tries = 0;
        for (;;) {
            takeDestination(job);
            const Try result = attempt(job);
            if (result == Try::Sent) {
                return Outcome::Sent;
            }
            if (!thread.isRunning()) {
                return Outcome::Interrupted;
            }
            if (changedSinceTry()) {
                tries = 0;
                continue;
            }
            if (result == Try::Hopeless) {
                return Outcome::SetAside;
            }
            if (++tries == kMaxTries) {
                return result == Try::Refused ? Outcome::SetAside : Outcome::GivenUp;
            }
            if (!pause()) {
                if (!thread.isRunning()) {
                    return Outcome::Interrupted;
                }
                tries = 0;  // a change: the new settings at once
            }
        }
    }
    // The pause between tries; false when a stop or a change cut it short.
    bool pause() {
        std::unique_lock<std::mutex> lock(pauseMutex);
        return !pauseCondition.wait_for(lock, kRetryPause,
                                        [this] { return !thread.isRunning() || changedSinceTry(); });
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
                episodeReads += oldest->reads;
                episodeStarts = episodeDrops++ == 0 || episodeStarts;
            }
        }
        return episodeStarts;
    }
    // Errors, not warnings: reads are lost, and the default log shows errors only.
    void logEpisodeStart() {
        GLOBAL::log(logPrefix + ": report queue full, dropping the oldest reports until the server takes them again",
                    GLOBAL::ERROR);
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
        std::size_t reads = 0;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            count = episodeDrops;
            reads = episodeReads;
            episodeDrops = 0;
            episodeReads = 0;
        }
        if (count > 0) {
            GLOBAL::log(logPrefix + ": delivering again, " + std::to_string(count) +
                            " report(s) were dropped while the queue was full (" + std::to_string(reads) +
                            " read(s))",
                        GLOBAL::ERROR);
        }
    }
    // A report left the queue for good (sent, given up or dropped): the stop's wait looks again.
    void settle() {
        { std::lock_guard<std::mutex> lock(settleMutex); }
        settled.notify_all();
    }
    void reportFailure() {
        if (onFailure && !failureReported) onFailure();
        failureReported = true;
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
                    failureReported = false;
                    endDropEpisode();
                    if (onSuccess) onSuccess();
                    --waiting;
                    break;
                case Outcome::GivenUp:
                    logGivenUp();
                    reportFailure();
                    putBack(std::move(job));
                    pause();
                    break;
                case Outcome::SetAside: {
                    reportFailure();
                    const std::size_t total = ++setAside;
                    GLOBAL::log(logPrefix + ": " + describe(*job) + " refused for good (" + lastRefusal() +
                                    ") is set aside and dropped, " + std::to_string(job->reads) + " read(s); " +
                                    std::to_string(total) + " " + item + "(s) set aside so far",
                                GLOBAL::ERROR);
                    --waiting;
                    break;
                }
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
    const std::string item;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;
    std::shared_ptr<Request> held;  // interrupted by a stop; sent first at the next start
    // Runner's thread only: the failure callback was called since the last report sent.
    bool failureReported = false;
    std::atomic<unsigned> changes{0};  // changes of the destination so far
    unsigned triedWith = 0;            // runner's thread only: `changes` at the last try's start
    mutable std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::shared_ptr<Request>> queue;
    std::size_t queuedBytes = 0;
    bool wakeUp = false;           // a stop wants the thread to look at its flag
    std::size_t episodeDrops = 0;  // dropped since the last report sent
    std::size_t episodeReads = 0;  // the reads of those
    std::atomic<std::size_t> waiting{0};  // reports in the queue and held
    std::atomic<std::size_t> dropped{0};
    std::atomic<std::size_t> setAside{0};
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
    std::mutex settleMutex;
    std::condition_variable settled;
    bool started = false;
};

}  // namespace Collecting_Subsystem
