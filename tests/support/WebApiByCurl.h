#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "tests/support/ChildProcess.h"

namespace test_support {

// An answer of the program's web API: the status, and the body byte for byte.
struct WebAnswer {
    int status = 0;
    std::string body;
};

// The text of a file, empty when there is none.
inline std::string fileText(const std::string& path) {
    std::string text;
    GLOBAL::readWholeFile(path, text);
    return text;
}

// How long a test's request to the program may take before curl gives up. It only ends a hang:
// it is longer than the program's own waits for a configuration change (30 s for its turn, 30 s
// for its verdict), so that a change applied slowly (ThreadSanitizer on a machine loaded far
// beyond its cores) is answered by the program rather than cut by the client.
constexpr int kCurlHangBoundSeconds = 75;

// One request to the program's web API on 127.0.0.1:`port`, asked with curl as an integrator
// would. The answer's body goes through `bodyFile` (removed again), so that any byte comes
// back as the program sent it; `extra` goes to curl before the URL (a body, headers).
inline WebAnswer curlRequest(const std::string& bodyFile, int port, const std::string& token, const std::string& method,
                             const std::string& path, const std::vector<std::string>& extra, int maxSeconds) {
    std::vector<std::string> argv{"curl", "--silent", "--max-time", std::to_string(maxSeconds), "--output", bodyFile,
                                  "--write-out", "%{http_code}", "--request", method,
                                  "--header", "X-Auth-Token: " + token};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    ChildProcess curl(argv);
    std::string printed;
    curl.finish(printed);
    WebAnswer answer{std::atoi(printed.c_str()), fileText(bodyFile)};
    std::remove(bodyFile.c_str());
    return answer;
}

}  // namespace test_support
