#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "core/Constants.h"
#include "outputs/ReportRunner.h"

namespace POST_Subsystem {

// Where reports go and how the server is checked: the settings in force when a report is
// tried (ReportRunner).
struct POSTDestination {
    std::string url;
    std::string username;  // empty: no authentication
    std::string password;
    bool verifyPeer = true;
    bool verifyHost = true;

    bool operator==(const POSTDestination& other) const {
        return url == other.url && username == other.username && password == other.password &&
               verifyPeer == other.verifyPeer && verifyHost == other.verifyHost;
    }
};

// One report to post. A request with an empty `content` is the wake-up of a stopping
// runner and is never sent.
struct POSTRequest {
    std::string content;
    std::string contentType;  // sent as "Content-Type: "
    bool urlEncode = false;   // percent-escape the whole content before sending
    std::size_t reads = 0;    // the tag reads it carries, for the count of what is dropped
    bool keepalive = false;   // takes no place in the queue
    bool sentWhole = false;   // the runner's thread: a try sent it whole, unanswered
    POSTDestination destination;  // set by the runner before each try
};

// Sends the HTTP POST output's reports, one at a time, on "POSTRunThread" (the queue,
// callbacks, stop and start are ReportRunner's), five tries one second apart at a time.
// A 2xx answer calls the success callback. A server that cannot be reached, times out or
// answers 408, 429 or 5xx fails for now: the report waits at the head of the queue until
// the server takes it. 401 and 407 refuse the credentials, which every report meets. Any
// other answer (3xx, since redirects are not followed, and 4xx) refuses it for good, perhaps
// alone (ReportRunner says how that is told).
// Every run starts with HTTP/1.0 and moves to the version a server names in an "Upgrade:"
// reply header.
//
// Threads: "POSTRunThread" alone uses `protocolVersion` while it runs; start touches it
// only while it does not.
class POSTRunner : public Collecting_Subsystem::ReportRunner<POSTRequest> {
public:
    static constexpr long kTimeoutSeconds = 10;

    // `caBundle` verifies HTTPS servers.
    explicit POSTRunner(std::string caBundle = GLOBAL::CA_BUNDLE_PATH);
    ~POSTRunner() override;

    // The URL of every report from now on (ReportRunner::setDestination sets it all at once).
    void setUrl(const std::string& url);
    // Queues a report carrying `reads` tag reads; works whether or not the thread runs.
    void addRequest(const std::string& content, const std::string& contentType, bool urlEncode,
                    std::size_t reads = 0);
    // Queues a keep-alive, in the place of one still waiting.
    void addKeepalive(const std::string& content, const std::string& contentType, bool urlEncode);

    // libcurl header callback; `userData` is the runner's protocol version.
    static size_t onHeaderLine(char* buffer, size_t size, size_t count, void* userData);

private:
    void queueReport(const std::string& content, const std::string& contentType, bool urlEncode, std::size_t reads,
                     bool keepalive);
    Try attempt(POSTRequest& job) override;
    void logGivenUp() override;
    std::string lastRefusal() const override;
    // Every start begins with HTTP/1.0 again.
    void beforeStart() override;
    // One POST of the job: the HTTP status, 0 when nothing could be attempted, -1 on a
    // transfer error (logged).
    long post(const POSTRequest& job);

    std::atomic<int> protocolVersion{0};  // 0 HTTP/1.0, 1 HTTP/1.1, 2 HTTP/2.0
    long lastStatus = 0;  // "POSTRunThread" only: the last try's post()
};

}  // namespace POST_Subsystem
