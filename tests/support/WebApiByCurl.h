#pragma once

#include <curl/curl.h>
#include <strings.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FileUtils.h"

namespace test_support {

// An answer of the program's web API: the status, the body byte for byte, and the header
// lines as they came.
struct WebAnswer {
    WebAnswer() = default;
    WebAnswer(int status, std::string body, std::string headers = std::string())
        : status(status), body(std::move(body)), headers(std::move(headers)) {}

    int status = 0;
    std::string body;
    std::string headers;

    // The value of header `name` (case ignored), empty when it did not come.
    std::string header(const std::string& name) const {
        std::size_t at = 0;
        while (at < headers.size()) {
            const std::size_t end = headers.find("\r\n", at);
            const std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const std::size_t colon = line.find(':');
            if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                const std::size_t value = line.find_first_not_of(' ', colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
            at = end == std::string::npos ? headers.size() : end + 2;
        }
        return {};
    }
};

// The text of a file, empty when there is none.
inline std::string fileText(const std::string& path) {
    std::string text;
    GLOBAL::readWholeFile(path, text);
    return text;
}

// How long a test's request to the program may take before curl gives up. It only ends a hang:
// it is longer than the program's own waits for a configuration change (30 s for its turn, 30 s
// for its verdict, 120 s more once the hub has it in hand), so that a change applied slowly
// (ThreadSanitizer on a machine loaded far beyond its cores) is answered by the program rather
// than cut by the client.
constexpr int kCurlHangBoundSeconds = 200;

namespace curl_detail {

inline size_t collect(char* data, size_t size, size_t count, void* answer) {
    static_cast<std::string*>(answer)->append(data, size * count);
    return size * count;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace curl_detail

// One request to the program's web API on 127.0.0.1:`port`, asked with libcurl as the curl
// program asks it: `extra` takes the curl options an integrator would give, "--data-binary"
// with a body or "@file", "--header", and "--path-as-is" (without a value). In the test's
// own process rather than as a curl child, since a process start costs more than the
// request on a loaded machine, and tests make hundreds. Safe from several threads at once.
// A status of 0 is no answer within `maxSeconds`; of -1, options it does not know.
inline WebAnswer curlRequest(int port, const std::string& token, const std::string& method, const std::string& path,
                             const std::vector<std::string>& extra, int maxSeconds) {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_ALL);
    if (initialised != CURLE_OK) return {-1, "curl_global_init failed"};

    WebAnswer answer;
    std::string body;
    bool hasBody = false;
    std::string scheme = "http";
    bool pathAsIs = false;
    std::unique_ptr<curl_slist, curl_detail::ListFree> headers(
        curl_slist_append(nullptr, ("X-Auth-Token: " + token).c_str()));
    // "--path-as-is" sends the path as written: curl otherwise takes out "." and ".."
    // segments itself. The other options each take a value.
    std::vector<std::string> options;
    for (const std::string& option : extra) {
        if (option == "--path-as-is") {
            pathAsIs = true;
        } else {
            options.push_back(option);
        }
    }
    for (size_t i = 0; i < options.size(); i += 2) {
        if (i + 1 >= options.size()) return {-1, "option " + options[i] + " without its value"};
        const std::string& value = options[i + 1];
        if (options[i] == "--data-binary") {
            body = value.rfind('@', 0) == 0 ? fileText(value.substr(1)) : value;
            hasBody = true;
        } else if (options[i] == "--header") {
            headers.reset(curl_slist_append(headers.release(), value.c_str()));
        } else if (options[i] == "--scheme") {
            // "https": the program's self-signed certificate is taken as it is, as curl -k does.
            scheme = value;
        } else {
            return {-1, "unknown curl option " + options[i]};
        }
    }

    std::unique_ptr<CURL, curl_detail::EasyFree> easy(curl_easy_init());
    if (!easy || !headers) return {-1, "curl_easy_init failed"};
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PATH_AS_IS, pathAsIs ? 1L : 0L);
    if (scheme == "https") {
        curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    if (hasBody) {
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, static_cast<long>(maxSeconds));
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, curl_detail::collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, curl_detail::collect);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &answer.headers);
    // As curl's "%{http_code}": the status the program answered with, even where the transfer
    // then failed (a HEAD answer promises a body it does not send); 0 when no answer came.
    curl_easy_perform(easy.get());
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    return answer;
}

// Logs in to the program's web API on 127.0.0.1:`port` with the factory password: true once
// `token` holds the session's token.
inline bool logInTo(int port, std::string& token, int maxSeconds = kCurlHangBoundSeconds) {
    const WebAnswer answer = curlRequest(port, "", "POST", "/api/v1/login", {"--data-binary", "tavelin"}, maxSeconds);
    if (answer.status != 200 || answer.body.size() != 64) return false;
    token = answer.body;
    return true;
}

// A fixture's logged-in client of the web API on 127.0.0.1:`webPort` (its session `token`):
// requests answered now, or later on a thread of their own while the test goes on. The
// fixture waits for every later one (waitForLater) before its web server goes.
class WebApiClient {
protected:
    WebAnswer request(const std::string& method, const std::string& path,
                      const std::vector<std::string>& extra = {}) const {
        return curlRequest(webPort, token, method, path, extra, kCurlHangBoundSeconds);
    }
    std::shared_future<WebAnswer> later(const std::string& method, const std::string& path,
                                        const std::vector<std::string>& extra = {}) {
        auto answer = std::async(std::launch::async, [=] { return request(method, path, extra); }).share();
        answers.push_back(answer);
        return answer;
    }
    std::shared_future<WebAnswer> postConfig(const std::string& document) {
        return later("POST", "/api/v1/config", {"--data-binary", document});
    }
    void waitForLater() {
        for (auto& pending : answers) {
            if (pending.valid()) pending.wait();
        }
    }

    std::uint16_t webPort = 0;
    std::string token;
    std::vector<std::shared_future<WebAnswer>> answers;
};

}  // namespace test_support
