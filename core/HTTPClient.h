#pragma once

#include <cstdio>
#include <string>

#include <curl/curl.h>

// Thin wrapper around one libcurl easy handle: downloads into a file (upgrade images)
// and the handle for the cloud connection's HTTPS requests. Every HTTPS transfer verifies
// the peer and host against the CA bundle. One object per transfer, one thread at a time.
class HTTPClient {
public:
    HTTPClient(const std::string& url, const std::string& filePath);
    explicit HTTPClient(const std::string& url);
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;
    ~HTTPClient();

    // 1 on success (2xx answer, body written), 0 on any failure.
    int download();

    static size_t writeToFile(const void* data, size_t size, size_t count, FILE* file);
    static size_t appendToString(const char* data, size_t size, size_t count, std::string* text);

    CURL* getHandle() const { return handle; }
    const std::string& getUrl() const { return url; }
    const std::string& getFilePath() const { return filePath; }
    // The bundle used to verify servers; GLOBAL::CA_BUNDLE_PATH unless set.
    void setCaBundle(const std::string& path) { caBundle = path; }
    const std::string& getCaBundle() const { return caBundle; }

private:
    std::string url;
    std::string filePath;
    CURL* handle = nullptr;
    std::string caBundle;
};
