#include "outputs/POSTRunner.h"

#include <cstring>

#include "core/Logger.h"

namespace POST_Subsystem {

namespace {

// The runner has no use for the reply body; without this libcurl would print it on the
// program's standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

long httpVersionOption(int protocolVersion) {
    switch (protocolVersion) {
        case 0: return CURL_HTTP_VERSION_1_0;
        case 1: return CURL_HTTP_VERSION_1_1;
        default: return CURL_HTTP_VERSION_2_0;
    }
}

}  // namespace

POSTRunner::POSTRunner(std::string caBundle)
    : ReportRunner(std::move(caBundle), "POSTRunThread", "POST",
                   "POST: stopped while sending, the report waits for the next start") {}

POSTRunner::~POSTRunner() {
    shutDown("sent whole but not answered", "not sent");
}

void POSTRunner::setUrl(const std::string& url) {
    POSTDestination to = currentDestination();
    to.url = url;
    setDestination(to);
}

void POSTRunner::beforeStart() { protocolVersion = 0; }

void POSTRunner::addRequest(const std::string& content, const std::string& contentType, bool urlEncode,
                            std::size_t reads) {
    queueReport(content, contentType, urlEncode, reads, false);
}

void POSTRunner::addKeepalive(const std::string& content, const std::string& contentType, bool urlEncode) {
    queueReport(content, contentType, urlEncode, 0, true);
}

void POSTRunner::queueReport(const std::string& content, const std::string& contentType, bool urlEncode,
                             std::size_t reads, bool keepalive) {
    auto job = std::make_shared<POSTRequest>();
    job->content = content;
    job->contentType = contentType;
    job->urlEncode = urlEncode;
    job->reads = reads;
    job->keepalive = keepalive;
    // An empty report is queued but not counted, and never sent.
    enqueue(std::move(job));
}

POSTRunner::Try POSTRunner::attempt(POSTRequest& job) {
    if (job.destination.url.empty()) {
        // Retrying cannot help a report that has nowhere to go.
        GLOBAL::log("POST: no URL set, dropping POST data", GLOBAL::ERROR);
        lastStatus = 0;
        return Try::Hopeless;
    }
    lastStatus = post(job);
    if (lastStatus >= 200 && lastStatus <= 299) {
        return Try::Sent;
    }
    // No answer, or one that asks to come back later: the server may take it then.
    if (lastStatus <= 0 || lastStatus == 408 || lastStatus == 429 || lastStatus >= 500) {
        return Try::Failed;
    }
    // Credentials refused: every report meets that until the settings are mended.
    if (lastStatus == 401 || lastStatus == 407) {
        return Try::RefusedEvery;
    }
    // Anything else may be this report's own (a body the server will not take) or every
    // report's (a URL that takes nothing): the report behind it tells (ReportRunner).
    return Try::Refused;
}

void POSTRunner::logGivenUp() {
    if (lastStatus > 0) {
        GLOBAL::log("POST: HTTP response code: " + std::to_string(lastStatus), GLOBAL::ERROR);
    }
    GLOBAL::log("POST: Tried to send 5 times unsuccessfully, the report stays queued for the next try", GLOBAL::ERROR);
}

std::string POSTRunner::lastRefusal() const {
    return lastStatus > 0 ? "HTTP " + std::to_string(lastStatus) : std::string("no URL");
}

long POSTRunner::post(const POSTRequest& job) {
    const POSTDestination& to = job.destination;
    if (to.url.empty() || job.content.empty() || !handle) {
        return 0;
    }
    // Options are set anew for every post; the reset keeps the open connections and TLS
    // sessions but forgets the previous report's credentials.
    curl_easy_reset(handle);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    // A report goes to a web server: no other scheme, and redirects are not followed.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    std::string userpwd;
    if (!to.username.empty()) {
        userpwd = to.username + ":" + to.password;
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(handle, CURLOPT_USERPWD, userpwd.c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + job.contentType).c_str());
    // Reports are small and servers rarely answer "100 Continue": send the body at once.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_URL, to.url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, to.verifyPeer ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, to.verifyHost ? 2L : 0L);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &protocolVersion);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &POSTRunner::onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, httpVersionOption(protocolVersion.load()));

    char* escaped = nullptr;
    if (job.urlEncode) {
        escaped = curl_easy_escape(handle, job.content.data(), static_cast<int>(job.content.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, escaped);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(escaped ? std::strlen(escaped) : 0));
    } else {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, job.content.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(job.content.size()));
    }

    // A stop ends it at once (ReportRunner::perform).
    const CURLcode rc = perform();
    long status = -1;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    } else if (rc != CURLE_ABORTED_BY_CALLBACK) {
        const std::string message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        GLOBAL::log("HTTP POST error: " + message, GLOBAL::ERROR);
    }
    // The buffers live on this stack frame: never leave them installed on the handle.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);
    curl_free(escaped);
    return status;
}

size_t POSTRunner::onHeaderLine(char* buffer, size_t size, size_t count, void* userData) {
    const std::string line(buffer, size * count);
    auto* version = static_cast<std::atomic<int>*>(userData);
    if (line.find("Upgrade:") != std::string::npos) {
        // Independent tests: when a line names several versions, the last match decides.
        if (line.find("HTTP/2.0") != std::string::npos) {
            *version = 2;
            GLOBAL::log("HTTP POST using protocol: HTTP/2.0", GLOBAL::INFO);
        }
        if (line.find("HTTP/1.1") != std::string::npos) {
            *version = 1;
            GLOBAL::log("HTTP POST using protocol: HTTP/1.1", GLOBAL::INFO);
        }
        if (line.find("HTTP/1.0") != std::string::npos) {
            *version = 0;
            GLOBAL::log("HTTP POST using protocol: HTTP/1.0", GLOBAL::INFO);
        }
    }
    return size * count;
}

}  // namespace POST_Subsystem
