#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "core/Constants.h"
#include "outputs/ReportRunner.h"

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
    std::size_t reads = 0;    // tag reads in the report, for the count of what a stop drops
    POSTDestination destination;
};

// Sends the HTTP POST output's reports, one at a time, on "POSTRunThread" (the queue,
// callbacks, stop and start are ReportRunner's), with up to five tries one second apart.
// A 2xx answer calls the success callback; a report given up calls the failure callback.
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

    // The destination of the reports queued from now on.
    void setUrl(const std::string& url);
    // Queues a report of `reads` tag reads for the current destination; works whether or not
    // the thread runs.
    void addRequest(const std::string& content, const std::string& contentType, bool urlEncode,
                    std::size_t reads = 0);

    // libcurl header callback; `userData` is the runner's protocol version.
    static size_t onHeaderLine(char* buffer, size_t size, size_t count, void* userData);

private:
    Outcome send(const POSTRequest& job) override;
    // Every start begins with HTTP/1.0 again.
    void beforeStart() override;
    // One POST of the job: the HTTP status, 0 when nothing could be attempted, -1 on a
    // transfer error (logged).
    long post(const POSTRequest& job);

    std::atomic<int> protocolVersion{0};  // 0 HTTP/1.0, 1 HTTP/1.1, 2 HTTP/2.0
};

}  // namespace POST_Subsystem
