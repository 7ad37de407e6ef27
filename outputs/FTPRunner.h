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

namespace FTP_Subsystem {

// Where one file goes and how the server is checked. Each request takes its own copy when
// it is queued, so a new context never changes a file that is already on its way.
struct FTPDestination {
    int mode = 0;        // 0 the FTP family, 1 SFTP
    int encryption = 0;  // FTP only: 0 none, 1 implicit TLS, 2 explicit TLS
    std::string serverAddress;
    int port = 21;
    std::string folderPath = "/";
    std::string username;
    std::string password;
    bool verifyPeer = true;
    bool verifyHost = true;
};

// One file to upload. A request with an empty `content` (or none at all) is never
// uploaded: the empty pointer is the wake-up of a stopping runner.
struct FTPRequest {
    std::string content;
    std::string fileName;
    FTPDestination destination;
};

// Uploads the FTP output's report and keep-alive files, one at a time, on "FTPRunThread":
// plain FTP, FTPS with implicit or explicit TLS, or SFTP, up to five tries one second
// apart. A file uploaded calls the success callback; a file given up the failure callback.
//
// TLS servers are checked against the CA bundle unless the settings switch the checks
// off. SFTP servers are checked against the known-hosts file: the first key seen for a
// host and port is recorded there, a different key later is refused.
//
// Files are never thrown away by a stop: the one in hand and those still queued wait for
// the next start. Only destroying the runner drops them, with a log line saying how many.
//
// Threads: the owner calls the setters, addRequest, start and stop (one thread at a time);
// "FTPRunThread" alone uses the transfer handle while it runs; start and stop touch it
// only while it does not. `mutex` guards `destination` and `held`; the queue has its own
// lock; `pauseMutex` only serves the pause between tries, so that a stop cuts it short.
class FTPRunner {
public:
    static constexpr int kMaxTries = 5;
    static constexpr std::chrono::seconds kRetryPause{1};
    static constexpr long kTimeoutMs = 10000;

    explicit FTPRunner(std::string caBundle = GLOBAL::CA_BUNDLE_PATH,
                       std::string knownHosts = GLOBAL::SFTP_KNOWN_HOSTS_PATH);
    FTPRunner(const FTPRunner&) = delete;
    FTPRunner& operator=(const FTPRunner&) = delete;
    ~FTPRunner();

    // Before start; the callbacks run on "FTPRunThread".
    void setCallbacks(std::function<void()> success, std::function<void()> failure);
    // The destination of the files queued from now on.
    void configure(int mode, int encryption, const std::string& serverAddress, int port,
                   const std::string& folderPath);
    void setCredentials(const std::string& username, const std::string& password);
    void setVerification(bool verifyPeer, bool verifyHost);

    // Opens the transfer handle and starts the thread; nothing when started. libcurl
    // itself is initialised once by the program, never here.
    void start();
    // Stops the thread (a transfer under way is cut short) and closes the handle; the files
    // not uploaded stay queued. Nothing when not started.
    void stop();
    // Drops every queued file without calling back.
    void clearQueue();
    // Queues a file for the current destination; works whether or not the thread runs.
    void addRequest(const std::string& content, const std::string& fileName);

    bool isStarted() const { return started; }
    // Files waiting to be uploaded (the one held back by a stop included).
    std::size_t pendingCount() const;

    // The folder URL of a destination: scheme, address, ":", port and the folder with each
    // of its segments escaped. The scheme follows the mode and encryption ("ftp://",
    // "ftps://", "ftpes://", "sftp://"; none for values that name no protocol).
    static std::string buildUrl(const FTPDestination& to);
    // A file name escaped for a URL.
    static std::string escapeName(const std::string& name);

private:
    enum class Outcome { Sent, GivenUp, Interrupted };

    void startThread();
    void stopThread();
    void run();
    Outcome send(const FTPRequest& job);
    // One transfer; true when the file arrived. Failures are logged.
    bool upload(const std::string& url, const FTPRequest& job);
    bool pause();
    std::shared_ptr<FTPRequest> next();

    const std::string caBundle;
    const std::string knownHosts;
    std::function<void()> onSuccess;
    std::function<void()> onFailure;

    mutable std::mutex mutex;
    FTPDestination destination;
    std::shared_ptr<FTPRequest> held;  // interrupted by a stop; uploaded first at the next start

    GLOBAL::MessageQueue<std::shared_ptr<FTPRequest>> queue;
    std::atomic<std::size_t> waiting{0};  // files in the queue and held
    GLOBAL::WorkerThread thread{"FTPRunThread"};
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;

    CURL* handle = nullptr;
    bool started = false;
};

}  // namespace FTP_Subsystem
