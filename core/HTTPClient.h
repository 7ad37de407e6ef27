#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <curl/curl.h>

#include "core/CurlTransfer.h"
#include "core/ProvisioningRecords.h"

// Thin wrapper around one libcurl easy handle: downloads into a file (upgrade images)
// and the handle for the cloud connection's HTTPS requests. Every HTTPS transfer verifies
// the peer and host against the CA bundle. One object per transfer, one thread at a time.
//
// libcurl's global state belongs to the program, which initialises it once at start-up
// before any thread uses libcurl; an object never initialises or releases it, since that
// would race with the other threads that use libcurl at the same time.
class HTTPClient {
public:
    // Bounds of one download. A stall is a stretch of `stallSeconds` in which less than
    // one byte per second arrived; `totalSeconds` bounds the whole transfer. The name lookup
    // and the connect are bounded by GLOBAL::PEER_LOOKUP_CONNECT_BOUND, as every request's are.
    struct TimeLimits {
        long stallSeconds = 60;
        long totalSeconds = 1800;
    };

    HTTPClient(const std::string& url, const std::string& filePath);
    explicit HTTPClient(const std::string& url);
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;
    ~HTTPClient();

    // 1 on success (2xx answer, body written), 0 on any failure: a transfer error, a time
    // limit passed, a stop request, another answer, or a file that cannot be written.
    // Only http and https URLs are fetched.
    int download();

    // The cloud's provisioning and certificate-renewal requests: a JSON post, answered with
    // a JSON object that fills `response`. True only for a 2xx answer that is a JSON object;
    // every failure but an empty or "null" answer is logged. Only https URLs are posted to,
    // since the request carries the token and the answer a private key.
    bool postProvisioning(const GLOBAL::ProvisioningRequest& request, GLOBAL::ProvisioningResponse& response);
    bool postRenewCert(const GLOBAL::RenewCertRequest& request, GLOBAL::RenewCertResponse& response);

    // Asked at least once a second while a request runs; a true answer ends the transfer as
    // failed. Lets another thread stop a download.
    void setStopRequest(std::function<bool()> stopRequested) { stopRequest = std::move(stopRequested); }
    // The transfer the requests run through, which its owner may end from another thread at
    // once (GLOBAL::CurlTransfer::end), in the name lookup as well; it outlives this object.
    // Without one, each request runs through one of its own.
    void setTransfer(GLOBAL::CurlTransfer* value) { transfer = value; }
    void setTimeLimits(const TimeLimits& value) { limits = value; }

    static size_t writeToFile(const void* data, size_t size, size_t count, FILE* file);
    static size_t appendToString(const char* data, size_t size, size_t count, std::string* text);

    CURL* getHandle() const { return handle; }
    const std::string& getUrl() const { return url; }
    const std::string& getFilePath() const { return filePath; }
    // The bundle used to verify servers; GLOBAL::CA_BUNDLE_PATH unless set.
    void setCaBundle(const std::string& path) { caBundle = path; }
    const std::string& getCaBundle() const { return caBundle; }

private:
    // Posts `body`; true with the answer's body in `reply` for a 2xx answer. Failures are
    // logged with `errorPrefix` ("... POST error").
    bool postJSON(const std::string& body, const std::string& errorPrefix, std::string& reply);
    // Runs the request through `transfer` or a transfer of its own.
    CURLcode perform();

    std::string url;
    std::string filePath;
    CURL* handle = nullptr;
    std::string caBundle;
    std::function<bool()> stopRequest;
    GLOBAL::CurlTransfer* transfer = nullptr;
    TimeLimits limits;
};
