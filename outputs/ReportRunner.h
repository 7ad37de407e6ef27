#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/CurlTransfer.h"
#include "core/DropCount.h"
#include "core/Logger.h"
#include "core/PeerBounds.h"
#include "core/Thread.h"

namespace Collecting_Subsystem {

// The queue half of a report runner (FTP, HTTP POST). Reports wait in a queue and are taken
// one at a time on the runner's thread, which hands them to the runner's `attempt`, one try
// at a time. A report sent calls the success callback; a round of tries that failed, or a
// report set aside, the failure callback (once until the next report is sent or the next
// start), both on the runner's thread.
//
// Where a report goes is the destination in force when it is tried, not when it was queued:
// a change of the destination (setDestination, or a setter) cuts the pause between tries
// short and ends the try under way, at once when it is stalled and otherwise as soon as the
// old server has answered (GLOBAL::PEER_QUIET_AT_CHANGE, PEER_ANSWER_AT_CHANGE_BOUND), so a
// report the old server takes is not sent to the new one as well; a report the old server
// did not take is tried again at once with the new settings, and every report still queued
// goes there too.
//
// A try fails one of three ways (the subclass reads which from the server's answer to the
// command that failed):
// - A server that cannot be reached, does not answer in time or answers "try later" fails
//   for now: after kMaxTries such tries the report stays at the head of the queue and is
//   tried again after a pause, round after round, until the server takes it, so an outage
//   loses nothing the queue's bound keeps.
// - A refusal every report meets (a login refused) is a settings mistake: it holds the queue
//   as an outage does, until the settings or the server are mended.
// - A refusal for good of this report may be its own (a name the server will not write) or
//   every report's (a folder or URL that takes nothing), which the answer does not tell. The
//   report behind it tells: taken, the refusal was this report's alone, and it is set aside:
//   dropped, counted (setAsideCount) and said in one line at the default log level, so it
//   never holds the reports behind it. Refused as well, both stay at the head of the queue
//   as in an outage. With none behind it, the report waits for one.
// Whatever holds the queue raises the failure callback; a report set aside does not, since
// the one behind it arrived.
//
// Reports are never thrown away by a stop: the one in hand and those still queued wait
// for the next start. Only destroying the runner drops them (shutDown says how many).
//
// The queue is bounded, so a server that stalls or refuses costs a fixed amount of memory:
// at most kMaxQueuedReports reports, those in the runner's hand among them, and
// kMaxQueuedBytes of content (the newest report is always kept, however large). A report
// that would pass either bound pushes the oldest queued out; those are counted
// (droppedCount) and said at the default log level: once when an episode of dropping
// starts, and with the number of reports and reads dropped as they go (GLOBAL::DropCount:
// at most once a second, at each round of tries that fails, when a report is sent again,
// and at the stop). Keep-alives take no place: only the newest waits, and none is dropped
// for the bound.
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
// `Request` has a `content` (empty: never sent), a `reads` count, a `keepalive` flag, a
// `sentWhole` flag (the runner's: a try sent it whole and had no answer) and a
// `destination` (set by the runner before each try) with `username`, `password`,
// `verifyPeer`, `verifyHost` and ==.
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
            // Ends the try under way unless the old server is answering it (it may finish,
            // within PEER_ANSWER_AT_CHANGE_BOUND), and the next one at its start if the
            // runner's thread is between tries: it resumes the transfer when it takes the
            // new destination.
            transfer.endUnlessAnswered(GLOBAL::PEER_QUIET_AT_CHANGE, GLOBAL::PEER_ANSWER_AT_CHANGE_BOUND);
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
    // One try: arrived; failed for now (no answer, "try later"); refused for good, maybe
    // this report alone; refused as every report would be (a login refused); or refused in
    // a way no try can mend (set aside at once).
    enum class Try { Sent, Failed, Refused, RefusedEvery, Hopeless };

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
    // runner's thread, which alone touches the report meanwhile (FTP may rename it).
    virtual Try attempt(Request& job) = 0;
    // Logs a round of kMaxTries tries that failed for now (the report stays queued).
    virtual void logGivenUp() = 0;
    // What the last refusal was, for the line that sets a report aside ("HTTP 400").
    virtual std::string lastRefusal() const = 0;
    // How a report is named in the line that sets it aside.
    virtual std::string describe(const Request&) const { return "a " + item; }
    // Called by start before the handle opens.
    virtual void beforeStart() {}

    // What shutDown dropped: reports (keep-alives included) and the tag reads in them; of
    // those, the report whose content the server had whole when the stop cut the wait for
    // its answer (it may have arrived).
    struct Unsent {
        std::size_t reports = 0;
        std::size_t reads = 0;
        std::size_t unansweredReports = 0;
        std::size_t unansweredReads = 0;
    };
    // The runner's destructor, first of all: stops the thread, drops the queue and the
    // callbacks and closes the handle; the drops of the queue's bound not yet said are
    // said, and then what the stop leaves: the report the server had whole ("report(s)
    // `sentWhole` by the stop: the server may have them") apart from the rest ("report(s)
    // `notSent`, dropped at shutdown"), each with its reads.
    void shutDown(const std::string& sentWhole, const std::string& notSent) {
        const Unsent unsent = dropAll();
        if (unsent.unansweredReports > 0) {
            GLOBAL::log(logPrefix + ": " + std::to_string(unsent.unansweredReads) + " read(s) in " +
                            std::to_string(unsent.unansweredReports) + " " + item + "(s) " + sentWhole +
                            " by the stop: the server may have them",
                        GLOBAL::ERROR);
        }
        if (unsent.reports > unsent.unansweredReports) {
            GLOBAL::log(logPrefix + ": " + std::to_string(unsent.reads - unsent.unansweredReads) + " read(s) in " +
                            std::to_string(unsent.reports - unsent.unansweredReports) + " " + item + "(s) " +
                            notSent + ", dropped at shutdown",
                        GLOBAL::ERROR);
        }
    }
    // Stops the thread and drops the queue, the callbacks and the handle: what was dropped.
    Unsent dropAll() {
        stopThread();
        sayDrops(true);
        Unsent unsent;
        unsent.reports = waiting.load();
        const auto count = [&](const Request& job) {
            unsent.reads += job.reads;
            if (job.sentWhole && !job.content.empty()) {
                ++unsent.unansweredReports;
                unsent.unansweredReads += job.reads;
            }
        };
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (held) count(*held);
            held.reset();
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            for (const auto& job : queue) count(*job);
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
    // A keep-alive takes the place of one still waiting: only the newest tells anything.
    void enqueue(std::shared_ptr<Request> job) {
        if (!job->content.empty()) {
            ++waiting;
        }
        bool episodeStarts = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (job->keepalive) {
                const auto stale = std::find_if(queue.begin(), queue.end(),
                                                [](const std::shared_ptr<Request>& queued) { return queued->keepalive; });
                if (stale != queue.end()) {
                    queuedBytes -= (*stale)->content.size();
                    if (!(*stale)->content.empty()) --waiting;
                    queue.erase(stale);
                }
            }
            queuedBytes += job->content.size();
            queue.push_back(std::move(job));
            episodeStarts = trimQueue();
        }
        queueChanged.notify_one();
        if (episodeStarts) logEpisodeStart();
        sayDrops(false);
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
    // What came of every try of one report.
    enum class Outcome {
        Sent,
        GivenUp,      // kMaxTries failed for now
        RefusedEvery, // kMaxTries refused as every report would be
        Refused,      // refused for good at once, maybe alone
        SetAside,     // refused in a way no try can mend
        Interrupted,  // by a stop
    };
    // A change starts the count again, with the new destination, at once.
    Outcome send(Request& job) {
        int tries = 0;
        for (;;) {
            takeDestination(job);
            const Try result = attempt(job);
            // The server had it whole once and said nothing: it may have it.
            if (result != Try::Sent && transfer.sentWhole()) job.sentWhole = true;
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
            if (result == Try::Refused) {
                return Outcome::Refused;  // another try would only be refused again
            }
            if (++tries == kMaxTries) {
                return result == Try::RefusedEvery ? Outcome::RefusedEvery : Outcome::GivenUp;
            }
            if (!pause()) {
                if (!thread.isRunning()) {
                    return Outcome::Interrupted;
                }
                tries = 0;  // a change: the new settings at once
            }
        }
    }
    // The pause between tries (`rounds` of them); false when a stop or a change cut it short.
    bool pause(int rounds = 1) {
        std::unique_lock<std::mutex> lock(pauseMutex);
        return !pauseCondition.wait_for(lock, kRetryPause * rounds,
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
        return takeFront();
    }
    // The report next in the queue without waiting, or none.
    std::shared_ptr<Request> takeBehind() {
        std::lock_guard<std::mutex> lock(queueMutex);
        return queue.empty() ? nullptr : takeFront();
    }
    // The queue's first report goes into the runner's hand; the caller holds queueMutex.
    std::shared_ptr<Request> takeFront() {
        std::shared_ptr<Request> job = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= job->content.size();
        if (!job->keepalive) ++reportsInHand;
        return job;
    }
    // A report leaves the runner's hand (sent, set aside, or back in the queue).
    void releaseFromHand(const Request& job) {
        if (job.keepalive) return;
        std::lock_guard<std::mutex> lock(queueMutex);
        --reportsInHand;
    }
    // Pushes the oldest queued reports out while the reports waiting (those in the runner's
    // hand among them) or the bytes queued are beyond a bound; true when that starts an
    // episode of dropping. Keep-alives stay. The caller holds queueMutex.
    bool trimQueue() {
        bool episodeStarts = false;
        const auto now = GLOBAL::DropCount::Clock::now();
        for (;;) {
            const std::size_t reports = reportsInHand + static_cast<std::size_t>(std::count_if(
                                            queue.begin(), queue.end(), [](const auto& job) { return !job->keepalive; }));
            if (reports <= kMaxQueuedReports && queuedBytes <= kMaxQueuedBytes) break;
            // The oldest report, unless it is the newest (kept, however large) or one the
            // server may already have had whole (kept, so that it is never counted as lost).
            const auto isReport = [](const auto& job) { return !job->keepalive; };
            auto oldest = std::find_if(queue.begin(), queue.end(),
                                       [](const auto& job) { return !job->keepalive && !job->sentWhole; });
            if (oldest == queue.end() || std::find_if(std::next(oldest), queue.end(), isReport) == queue.end()) break;
            const std::shared_ptr<Request> job = std::move(*oldest);
            queue.erase(oldest);
            queuedBytes -= job->content.size();
            if (!job->content.empty()) {
                --waiting;
                ++dropped;
                episodeStarts = drops.add(job->reads, now) || episodeStarts;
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
            if (!job->keepalive) --reportsInHand;
            queuedBytes += job->content.size();
            queue.push_front(std::move(job));
            episodeStarts = trimQueue();
        }
        if (episodeStarts) logEpisodeStart();
    }
    // The drops of the queue's bound not said yet, when a line is due for them (`now`: at
    // once); a line each counts only drops no line counted before.
    void sayDrops(bool now) {
        GLOBAL::DropCount::Unsaid unsaid;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            const auto at = GLOBAL::DropCount::Clock::now();
            unsaid = now ? drops.take(at) : drops.takeIfDue(at);
        }
        if (unsaid) {
            GLOBAL::log(logPrefix + ": " + std::to_string(unsaid.items) + " report(s) were dropped while the queue was full (" +
                            std::to_string(unsaid.reads) + " read(s))",
                        GLOBAL::ERROR);
        }
    }
    // After a report was sent: an episode of dropping is over, and what it dropped that no
    // line said yet is said.
    void endDropEpisode() {
        bool ended = false;
        GLOBAL::DropCount::Unsaid unsaid;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            ended = drops.inEpisode();
            unsaid = drops.end(GLOBAL::DropCount::Clock::now());
        }
        if (!ended) {
            return;
        }
        GLOBAL::log(logPrefix + ": delivering again" +
                        (unsaid ? ", " + std::to_string(unsaid.items) + " report(s) were dropped while the queue was full (" +
                                      std::to_string(unsaid.reads) + " read(s))"
                                : std::string(" after the queue was full")),
                    GLOBAL::ERROR);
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
            sendAndDecide(std::move(job));
        }
    }
    // One report taken from the queue: sent, kept for the next round, or decided on.
    void sendAndDecide(std::shared_ptr<Request> job) {
        switch (send(*job)) {
            case Outcome::Sent:
                delivered(*job);
                break;
            case Outcome::GivenUp:
                logGivenUp();
                keepForNextRound({std::move(job)});
                break;
            case Outcome::RefusedEvery:
                logRefusedEvery();
                keepForNextRound({std::move(job)});
                break;
            case Outcome::Refused:
                decideRefusal(std::move(job));
                break;
            case Outcome::SetAside:
                reportFailure();
                setAsideReport(*job, lastRefusal());
                break;
            case Outcome::Interrupted:
                keepForNextStart({std::move(job)});
                break;
        }
    }
    // A report refused for good: the reports behind it say whether the refusal was its own.
    // They are tried in turn; the first one taken shows that the server takes reports, and
    // every one refused before it is set aside. kMaxTries refused in a row show a server that
    // refuses every report: all of them go back, as in an outage.
    void decideRefusal(std::shared_ptr<Request> first) {
        const unsigned refusedUnder = triedWith;
        const std::string why = lastRefusal();
        std::vector<std::shared_ptr<Request>> refused{std::move(first)};
        for (;;) {
            std::shared_ptr<Request> behind = takeBehind();
            if (!behind) {
                if (saidRefused != refused.front().get()) {
                    saidRefused = refused.front().get();
                    GLOBAL::log(logPrefix + ": " + describe(*refused.front()) + " refused (" + why +
                                    "), it stays queued until a later " + item +
                                    " shows whether the server refuses only this one",
                                GLOBAL::ERROR);
                }
                keepForNextRound(std::move(refused));
                return;
            }
            const Outcome outcome = send(*behind);
            if (outcome == Outcome::Interrupted) {
                putBack(std::move(behind));
                keepForNextStart(std::move(refused));
                return;
            }
            if (changes.load() != refusedUnder) {
                // The settings changed meanwhile: what they refused is tried again under the
                // new ones before anything is decided.
                if (outcome == Outcome::Sent) {
                    delivered(*behind);
                } else {
                    refused.push_back(std::move(behind));
                }
                putBackAll(std::move(refused));
                return;
            }
            switch (outcome) {
                case Outcome::Sent:
                    delivered(*behind);
                    for (const auto& job : refused) setAsideReport(*job, why);
                    return;
                case Outcome::Refused:
                    refused.push_back(std::move(behind));
                    if (refused.size() < static_cast<std::size_t>(kMaxTries)) {
                        continue;
                    }
                    logRefusedEvery();
                    // The server said no for good: a round of kMaxTries tries' length between rounds.
                    keepForNextRound(std::move(refused), kMaxTries);
                    return;
                case Outcome::SetAside:
                    reportFailure();
                    setAsideReport(*behind, lastRefusal());
                    putBackAll(std::move(refused));
                    return;
                case Outcome::RefusedEvery:
                    logRefusedEvery();
                    refused.push_back(std::move(behind));
                    keepForNextRound(std::move(refused));
                    return;
                case Outcome::GivenUp:
                case Outcome::Interrupted:
                    logGivenUp();
                    refused.push_back(std::move(behind));
                    keepForNextRound(std::move(refused));
                    return;
            }
        }
    }
    void delivered(const Request& job) {
        failureReported = false;
        saidRefused = nullptr;
        releaseFromHand(job);
        endDropEpisode();
        // Counted out after the callback, so a report no longer pending has been reported.
        if (onSuccess) onSuccess();
        --waiting;
    }
    // Back to the head of the queue, in their order, for the next round after a pause of
    // `rounds` pauses between tries; the failure is reported, and the drops meanwhile.
    void keepForNextRound(std::vector<std::shared_ptr<Request>> jobs, int rounds = 1) {
        reportFailure();
        putBackAll(std::move(jobs));
        sayDrops(true);
        pause(rounds);
    }
    void putBackAll(std::vector<std::shared_ptr<Request>> jobs) {
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) putBack(std::move(*it));
    }
    // The first is held for the next start (still in hand), the others go back to the head
    // of the queue.
    void keepForNextStart(std::vector<std::shared_ptr<Request>> jobs) {
        GLOBAL::log(interruptedMessage, GLOBAL::DEBUG);
        std::shared_ptr<Request> first = std::move(jobs.front());
        jobs.erase(jobs.begin());
        putBackAll(std::move(jobs));
        std::lock_guard<std::mutex> lock(mutex);
        held = std::move(first);
    }
    void logRefusedEvery() {
        GLOBAL::log(logPrefix + ": the server refuses every " + item + " (" + lastRefusal() +
                        "), they stay queued until the settings or the server are mended",
                    GLOBAL::ERROR);
    }
    void setAsideReport(const Request& job, const std::string& why) {
        const std::size_t total = ++setAside;
        if (saidRefused == &job) saidRefused = nullptr;
        releaseFromHand(job);
        GLOBAL::log(logPrefix + ": " + describe(job) + " refused for good (" + why +
                        ") is set aside and dropped, " + std::to_string(job.reads) + " read(s); " +
                        std::to_string(total) + " " + item + "(s) set aside so far",
                    GLOBAL::ERROR);
        --waiting;
    }

    const std::string logPrefix;
    const std::string interruptedMessage;
    const std::string item;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;
    std::shared_ptr<Request> held;  // interrupted by a stop; sent first at the next start
    // Runner's thread only: the failure callback was called since the last report sent.
    bool failureReported = false;
    // Runner's thread only: the refused report whose wait for a report behind it was said.
    const Request* saidRefused = nullptr;
    std::atomic<unsigned> changes{0};  // changes of the destination so far
    unsigned triedWith = 0;            // runner's thread only: `changes` at the last try's start
    mutable std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::shared_ptr<Request>> queue;
    std::size_t queuedBytes = 0;
    bool wakeUp = false;           // a stop wants the thread to look at its flag
    std::size_t reportsInHand = 0; // taken from the queue and not yet sent, set aside or put back
    GLOBAL::DropCount drops;       // the bound's drops, to be said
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
