// Hands arbitrary requests to the web API's route handlers as the web server would:
// method, route, query, headers and body, with or without a valid session token, in an
// exchange that lives in memory (no request travels through a socket); the body is bounded
// by the route's limit as the server bounds it. Besides crashes, leaks and sanitizer
// findings it checks that every answer starts with an HTTP status line.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/Object.h"
#include "modes/ContextFactory.h"
#include "settings/ContextCapabilities.h"
#include "webserver/HttpExchange.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"

extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVELIN_UBSAN_SUPPRESSIONS; }

namespace {

class Discard : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>&) override {}
};

std::shared_ptr<GLOBAL::ContextCapabilities> reader() {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setManufacturer(25882);
    caps->setModelNumber(2001052);
    caps->setMaxAntennas(4);
    caps->setNumGpis(4);
    caps->setNumGpos(4);
    caps->setRegion(7);
    caps->setMaxSelectFiltersPerQuery(2);
    std::vector<GLOBAL::TransmitPowerEntry> powers;
    for (int n = 1; n <= 87; ++n) powers.push_back({n, 1000 + 25 * (n - 1)});
    caps->setTransmitPowerTable(powers);
    std::vector<GLOBAL::ReceiveSensitivityEntry> sensitivities{{1, 0, -80}};
    for (int n = 2; n <= 42; ++n) sensitivities.push_back({n, n + 8, -80});
    caps->setReceiveSensitivityTable(sensitivities);
    return caps;
}

// Sends standard output to /dev/null for as long as it lives. No web server runs in this
// target, so the dispatcher's registration and removal of its routes each print the
// server's "Server not yet initialized" notice: forty lines that say nothing about the
// fuzzing and would close its log as if something had gone wrong. libFuzzer and the
// sanitizers report on standard error, which stays.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved < 0 || devNull < 0) __builtin_trap();
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved = -1;
};

const char* const METHODS[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"};
const char* const ROUTES[] = {
    "/api/v1/login", "/api/v1/recover", "/api/v1/config", "/api/v1/operating/mode", "/api/v1/config/set-date",
    "/api/v1/config/download", "/api/v1/log/download", "/api/v1/config/upload", "/api/v1/classifier/upload",
    "/api/v1/logo/upload", "/api/v1/capabilities", "/api/v1/docs", "/api/v1/status", "/api/v1/mqtt-status",
    "/api/v1/command/start", "/api/v1/command/stop", "/api/v1/command/get-network-config",
    "/api/v1/command/reboot", "/api/v1/command/factory-reset", "/api/v1/command/delete-device"};

// One dispatcher for the whole run, with the reader known and a session open, files under
// a folder of its own.
struct Api {
    Api() {
        char pattern[] = "/tmp/web_request_fuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        for (const char* sub : {"/ui", "/cust", "/cust/FCC", "/cust/ETSI", "/log"}) {
            std::filesystem::create_directories(folder + sub);
        }
        WEB_Subsystem::WebPaths paths;
        paths.configFile = folder + "/cust/TavelinConfig.xml";
        paths.docsFile = folder + "/cust/docs.json";
        paths.logoFile = folder + "/ui/integrator_logo.png";
        paths.fccClassifier = folder + "/cust/FCC/MLclassifier.bin";
        paths.etsiClassifier = folder + "/cust/ETSI/MLclassifier.bin";
        paths.syslogApp = folder + "/log/syslog-app.log";
        paths.syslogAppOld = folder + "/log/syslog-app.log.1";
        // No hub answers here: a change, a network query or a command carried out in its turn
        // (the classifier upload's re-read, the factory reset) waits only briefly for its
        // verdict, so the fuzzer spends its time on inputs rather than on waiting.
        WEB_Subsystem::WebChangeLimits changes;
        changes.turnPatience = std::chrono::milliseconds(10);
        changes.verdictTimeout = std::chrono::milliseconds(10);
        changes.inHandTimeout = std::chrono::milliseconds(10);
        changes.shellTimeout = std::chrono::milliseconds(10);
        QuietStdout quiet;
        web = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([] { return std::time_t{1700000000}; }, paths,
                                                              WEB_Subsystem::WebUploadLimits(), changes);
        web->attach(&hub);
        const auto caps = reader();
        web->update(caps);
        web->update(GLOBAL::createContext(caps, 1));
        Web::Exchange login;
        login.method = "POST";
        login.body = WEB_Subsystem::DEFAULT_LOGIN_PASSWORD;
        run(login, "/api/v1/login");
        const std::string written = login.answerText();
        const std::size_t start = written.find("\r\n\r\n");
        if (start == std::string::npos) __builtin_trap();
        token = written.substr(start + 4);
    }
    ~Api() {
        {
            QuietStdout quiet;
            web.reset();
        }
        std::filesystem::remove_all(folder);
    }

    void run(Web::Exchange& exchange, const std::string& uri, int client = 1) {
        exchange.uri = uri;
        char address[32];
        std::snprintf(address, sizeof address, "192.0.2.%d", client);
        exchange.clientAddress = address;
        exchange.contentLength = static_cast<long long>(exchange.body.size());
        Web::RouteHandler* handler = web->routeFor(uri);
        if (handler == nullptr) __builtin_trap();
        // The server reads no more of a body than the route takes.
        if (exchange.body.size() > handler->bodyLimit(exchange)) {
            exchange.body.clear();
            exchange.bodyState = Web::BodyState::TooLong;
        }
        const bool handled = handler->handle(exchange);
        const std::string written = exchange.answerText();
        // A request a handler takes must be answered with a status line.
        if (handled && written.compare(0, 9, "HTTP/1.1 ") != 0) __builtin_trap();
        // A login ends the session before it; the next inputs use the new one.
        if (uri == "/api/v1/login" && exchange.method == "POST" && written.compare(0, 12, "HTTP/1.1 200") == 0) {
            const std::size_t start = written.find("\r\n\r\n");
            if (start == std::string::npos) __builtin_trap();
            token = written.substr(start + 4);
        }
    }

    std::string folder;
    Discard hub;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> web;
    std::string token;
};

}  // namespace

// Input: method byte, route byte, flags byte (bit 0: send the session token, bits 1-3: which
// of eight client addresses asks, as login failures are counted per address), then text:
// the query string up to the first newline, header lines "Name: value" up to an empty line,
// and the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Api api;
    if (size < 3) return 0;
    Web::Exchange connection;
    connection.method = METHODS[data[0] % (sizeof METHODS / sizeof *METHODS)];
    const std::string uri = ROUTES[data[1] % (sizeof ROUTES / sizeof *ROUTES)];
    const bool withToken = (data[2] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    std::size_t at = text.find('\n');
    connection.query = text.substr(0, at);
    while (at != std::string::npos) {
        const std::size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (connection.headers.size() < 64) {
            connection.headers.emplace_back(line.substr(0, colon),
                                            colon == std::string::npos ? "" : line.substr(colon + 1));
        }
    }
    if (at != std::string::npos) connection.body = text.substr(at + 1);
    if (withToken) connection.headers.emplace_back("X-Auth-Token", api.token);
    api.run(connection, uri, 1 + ((data[2] >> 1) & 7));
    return 0;
}
