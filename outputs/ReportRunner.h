#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "core/Logger.h"
#include "core/MessageQueue.h"
#include "core/Thread.h"

namespace Collecting_Subsystem {

// The queue half of a report runner (FTP, HTTP POST). Reports wait in a queue, each with
// its own copy of the destination, and are taken one at a time on the runner's thread,
// which hands them to the runner's `send`. A report sent calls the success callback, one
// given up the failure callback, both on the runner's thread.
//
// Reports are never thrown away by a stop: the one in hand and those still queued wait
// for the next start. Only destroying the runner drops them (shutDown says how many).
//
// Threads: the owner calls the setters, enqueue, start and stop (one thread at a time);
// the runner's thread alone uses the transfer handle while it runs; start and stop touch
// it only while it does not. `mutex` guards `destination` and `held`; the queue has its
// own lock; `pauseMutex` only serves the pause between tries, so that a stop cuts it short.
// `Request` has a `content` (empty: never sent) and a `destination` with `username`,
// `password`, `verifyPeer` and `verifyHost`.
template <class Request>
class ReportRunner {
public:
    static constexpr int kMaxTries = 5;
    static constexpr std::chrono::seconds kRetryPause{1};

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
        queue.clear();
        std::lock_guard<std::mutex> lock(mutex);
        waiting = held ? 1 : 0;
    }

    bool isStarted() const { return started; }
    // Reports waiting to be sent (the one held back by a stop included).
    std::size_t pendingCount() const { return waiting.load(); }

protected:
    enum class Outcome { Sent, GivenUp, Interrupted };

    // `interruptedMessage` is logged when a stop cuts a transfer short.
    ReportRunner(std::string caBundle, std::string threadName, std::string interruptedMessage)
        : caBundle(std::move(caBundle)), thread(std::move(threadName)), interruptedMessage(std::move(interruptedMessage)) {}
    virtual ~ReportRunner() = default;

    // Every try of one report; runs on the runner's thread.
    virtual Outcome send(const Request& job) = 0;
    // Called by start before the handle opens.
    virtual void beforeStart() {}

    // The runner's destructor, first of all: stops the thread, drops the queue and the
    // callbacks and closes the handle. Returns how many reports were dropped.
    std::size_t shutDown() {
        stopThread();
        const std::size_t unsent = waiting.load();
        queue.clear();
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
        queue.push(std::move(job));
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

private:
    void startThread() {
        thread.start([this] { run(); });
    }
    void stopThread() {
        thread.stop([this] {
            queue.push(nullptr);
            std::lock_guard<std::mutex> lock(pauseMutex);
            pauseCondition.notify_all();
        });
    }
    std::shared_ptr<Request> next() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (held) {
                return std::move(held);
            }
        }
        return queue.pop();
    }
    void run() {
        while (thread.isRunning()) {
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
                    if (onSuccess) onSuccess();
                    --waiting;
                    break;
                case Outcome::GivenUp:
                    if (onFailure) onFailure();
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

    const std::string interruptedMessage;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;
    std::shared_ptr<Request> held;  // interrupted by a stop; sent first at the next start
    GLOBAL::MessageQueue<std::shared_ptr<Request>> queue;
    std::atomic<std::size_t> waiting{0};  // reports in the queue and held
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;
    bool started = false;
};

}  // namespace Collecting_Subsystem
