#include "core/HTTPClient.h"

#include "core/Constants.h"
#include "core/Logger.h"

HTTPClient::HTTPClient(const std::string& url, const std::string& filePath)
    : url(url), filePath(filePath), caBundle(GLOBAL::CA_BUNDLE_PATH) {
    handle = curl_easy_init();
}

HTTPClient::HTTPClient(const std::string& url) : HTTPClient(url, std::string()) {}

HTTPClient::~HTTPClient() {
    if (handle) {
        curl_easy_cleanup(handle);
    }
}

CURLcode HTTPClient::perform() {
    if (transfer) {
        return transfer->perform(handle, stopRequest);
    }
    GLOBAL::CurlTransfer own;
    return own.perform(handle, stopRequest);
}

size_t HTTPClient::writeToFile(const void* data, size_t size, size_t count, FILE* file) {
    return std::fwrite(data, size, count, file);
}

size_t HTTPClient::appendToString(const char* data, size_t size, size_t count, std::string* text) {
    text->append(data, size * count);
    return size * count;
}

int HTTPClient::download() {
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    if (handle) {
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
        // Verification is libcurl's default; set it explicitly so no build can turn it off.
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTPClient::writeToFile);
        // The URL comes from outside (a cloud command): no local files, no other protocols.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // Bounded, and stoppable from another thread: a stalled server must not hold the
        // downloading thread, nor whoever waits for it, for ever.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalSeconds);
    }

    FILE* file = std::fopen(filePath.c_str(), "wb");
    if (!file) {
        return 0;
    }
    CURLcode rc = CURLE_FAILED_INIT;
    if (handle) {
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
        rc = perform();
        // The buffer lives on this stack frame: never leave it installed on the handle.
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    }
    const bool closed = std::fclose(file) == 0;

    if (rc != CURLE_OK) {
        // A stop says so in the words libcurl's own abort would use.
        const std::string detail = errorBuffer[0]                      ? std::string(errorBuffer)
                                   : rc == CURLE_ABORTED_BY_CALLBACK ? std::string("Callback aborted")
                                                                     : std::string(curl_easy_strerror(rc));
        GLOBAL::log("Downloading error: " + detail, GLOBAL::ERROR);
        return 0;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        GLOBAL::log("Download error with code: " + std::to_string(code), GLOBAL::ERROR);
        return 0;
    }
    if (!closed) {
        // A body that did not reach the disk is not a download.
        GLOBAL::log("Downloading error: cannot write " + filePath, GLOBAL::ERROR);
        return 0;
    }
    return 1;
}

bool HTTPClient::postJSON(const std::string& body, const std::string& errorPrefix, std::string& reply) {
    if (!handle) {
        GLOBAL::log(errorPrefix + ": " + curl_easy_strerror(CURLE_FAILED_INIT), GLOBAL::ERROR);
        return false;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The token goes out and a private key comes back: never over plain HTTP, and the URL
    // of a renewal comes from a cloud command.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTPClient::appendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);

    const CURLcode rc = perform();
    // The buffer, the list and the body belong to this call: leave none installed.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);

    if (rc != CURLE_OK) {
        const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        GLOBAL::log(errorPrefix + ": " + detail, GLOBAL::ERROR);
        return false;
    }
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        GLOBAL::log(errorPrefix + " with code: " + std::to_string(code), GLOBAL::ERROR);
        return false;
    }
    // An empty or "null" answer is a refusal the caller reports on its own.
    return !reply.empty() && reply != "null";
}

bool HTTPClient::postProvisioning(const GLOBAL::ProvisioningRequest& request,
                                  GLOBAL::ProvisioningResponse& response) {
    std::string reply;
    if (!postJSON(request.toJSON(), "Provisioning POST error", reply)) {
        return false;
    }
    if (!response.parse(reply)) {
        GLOBAL::log("Provisioning POST error: the answer is not a JSON object", GLOBAL::ERROR);
        return false;
    }
    return true;
}

bool HTTPClient::postRenewCert(const GLOBAL::RenewCertRequest& request, GLOBAL::RenewCertResponse& response) {
    std::string reply;
    if (!postJSON(request.toJSON(), "Renew cert POST error", reply)) {
        return false;
    }
    if (!response.parse(reply)) {
        GLOBAL::log("Renew cert POST error: the answer is not a JSON object", GLOBAL::ERROR);
        return false;
    }
    return true;
}
