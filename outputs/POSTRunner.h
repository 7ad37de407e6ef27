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

#include "core/Constants.h"
#include "core/MessageQueue.h"
#include "core/Thread.h"

namespace POST_Subsystem {

// Where one report goes and how the server is checked. Each report takes its own copy
// when it is queued, so a new context never changes a report that is already on its way.
struct POSTDestination {
    std::string url;
    std::string username;  // empty: no authentication
    std::string password;
    bool verifyPeer = true;
    bool verifyHost = true;
};

// One report to post. A request with an empty `content` is the wake-up of a stopping
// runner and is never sent.
struct POSTRequest {
    std::string content;
    std::string contentType;  // sent as "Content-Type: "
    bool urlEncode = false;   // percent-escape the whole content before sending
    POSTDestination destination;
};

// Sends the HTTP POST output's reports, one at a time, on "POSTRunThread", with up to five
// tries one second apart. A 2xx answer calls the success callback; a report given up calls
// the failure callback. Every run starts with HTTP/1.0 and moves to the version a server
// names in an "Upgrade:" reply header.
//
// Reports are never thrown away by a stop: the one in hand when the runner stops and those
// still queued wait for the next start. Only destroying the runner drops them, with a log
// line saying how many.
//
// Threads: the owner calls the setters, addRequest, start and stop (from any one thread at
// a time); "POSTRunThread" alone uses the transfer handle and `protocolVersion` while it
// runs; start and stop touch them only while it does not.
// `mutex` guards `destination` and `held`; the queue has its own lock; `pauseMutex` only
// serves the pause between tries, so a stop cuts it short.
class POSTRunner {
public:
    static constexpr int kMaxTries = 5;
    static constexpr std::chrono::seconds kRetryPause{1};
    static constexpr long kTimeoutSeconds = 10;

    // `caBundle` verifies HTTPS servers.
    explicit POSTRunner(std::string caBundle = GLOBAL::CA_BUNDLE_PATH);
    POSTRunner(const POSTRunner&) = delete;
    POSTRunner& operator=(const POSTRunner&) = delete;
    ~POSTRunner();

    // Before start; the callbacks run on "POSTRunThread".
    void setCallbacks(std::function<void()> success, std::function<void()> failure);
    // The destination of the reports queued from now on.
    void setUrl(const std::string& url);
    void setCredentials(const std::string& username, const std::string& password);
    void setVerification(bool verifyPeer, bool verifyHost);

    // Opens the transfer handle (HTTP/1.0 again) and starts the thread; nothing when
    // started. libcurl itself is initialised once by the program, never here.
    void start();
    // Stops the thread (a transfer under way is cut short) and closes the handle; the
    // reports not sent stay queued. Nothing when not started.
    void stop();
    // Drops every queued report without calling back.
    void clearQueue();
    // Queues a report for the current destination; works whether or not the thread runs.
    void addRequest(const std::string& content, const std::string& contentType, bool urlEncode);

    bool isStarted() const { return started; }
    // Reports waiting to be sent (the one held back by a stop included).
    std::size_t pendingCount() const;

    // libcurl header callback; `userData` is the runner's protocol version.
    static size_t onHeaderLine(char* buffer, size_t size, size_t count, void* userData);

private:
    enum class Outcome { Sent, GivenUp, Interrupted };

    void startThread();
    void stopThread();
    void run();
    Outcome send(const POSTRequest& job);
    // One POST of the job: the HTTP status, 0 when nothing could be attempted, -1 on a
    // transfer error (logged).
    long post(const POSTRequest& job);
    bool pause();
    std::shared_ptr<POSTRequest> next();

    const std::string caBundle;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;

    mutable std::mutex mutex;
    POSTDestination destination;
    std::shared_ptr<POSTRequest> held;  // interrupted by a stop; sent first at the next start

    GLOBAL::MessageQueue<std::shared_ptr<POSTRequest>> queue;
    std::atomic<std::size_t> waiting{0};  // reports in the queue and held
    GLOBAL::WorkerThread thread{"POSTRunThread"};
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;

    CURL* handle = nullptr;
    std::atomic<int> protocolVersion{0};  // 0 HTTP/1.0, 1 HTTP/1.1, 2 HTTP/2.0
    bool started = false;
};

}  // namespace POST_Subsystem
