// The web server and its API against clients that mean harm, as they would meet the reader
// on its network: bodies nested deep enough to exhaust a recursive parser, password
// guessing, and a certificate file that cannot be used. The real server on free loopback
// ports, asked with curl, a recording observer in the place of the output hub.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/FileUtils.h"
#include "core/Logger.h"
#include "modes/ContextFactory.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificates.h"
#include "web/Handlers.h"
#include "web/LoginLimiter.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

namespace {

using test_support::ChildProcess;

struct Answer {
    int status = 0;
    std::string headers;
    std::string body;
};

class CountingHub : public INTERFACES::IObserver {
public:
    // Counts what reaches it and accepts every submission, as the hub does for a change the
    // checks pass; the reader-shell commands that come with the submission count as run.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++messages;
        }
        const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
        if (!web || !submitted || submitted->getType() != GLOBAL::CONTEXT_SUBMITTED) return;
        GLOBAL::SubmittedChange change;
        if (web->claim(message, &change) != GLOBAL::SubmissionClaim::Claimed) return;
        const GLOBAL::ReaderShellCommands readerShell =
            GLOBAL::readerShellChanges(submitted, web->getContext(), nullptr, change.setsClock);
        web->update(submitted->clone());
        WEB_Subsystem::SubmissionVerdict verdict;
        verdict.outcome = WEB_Subsystem::SubmissionVerdict::Outcome::Accepted;
        web->answerSubmission(message, verdict);
        std::lock_guard<std::mutex> lock(mutex);
        messages += static_cast<int>(readerShell.size());
    }
    WEB_Subsystem::WEB_Dispatcher* web = nullptr;
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    int messages = 0;
};

// Serves a start page on a plain port and, with a usable certificate, a TLS port.
class HostileClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path.empty());
        for (const char* sub : {"/ui", "/cust", "/cust/FCC", "/cust/ETSI", "/log"}) {
            std::filesystem::create_directories(folder.path + sub);
        }
        write(folder.path + "/ui/index.html", kPage);
        paths.configFile = folder.path + "/cust/TavelinConfig.xml";
        paths.docsFile = folder.path + "/cust/docs.json";
        paths.logoFile = folder.path + "/ui/integrator_logo.png";
        paths.fccClassifier = folder.path + "/cust/FCC/MLclassifier.bin";
        paths.etsiClassifier = folder.path + "/cust/ETSI/MLclassifier.bin";
        paths.syslogApp = folder.path + "/log/syslog-app.log";
        paths.syslogAppOld = folder.path + "/log/syslog-app.log.1";
        // Recovery answers only where an installer put a salt of its own.
        paths.loginSalt = folder.path + "/cust/login_salt";
        write(paths.loginSalt, "installer-salt\n", 0600);
        certificate = folder.path + "/cert.pem";
    }
    void TearDown() override {
        // The server first: its handler threads call into the web API's routes until it stops.
        WebServer::getInstance()->stop();
        hub.web = nullptr;
        web.reset();
    }

    // A certificate for 127.0.0.1 from a test CA, key and certificate in one file.
    void writeGoodCertificate(mode_t mode) {
        certificates = std::make_unique<test_support::TestCertificates>();
        ASSERT_TRUE(certificates->ok) << certificates->problem;
        write(certificate, read(certificates->keyFile()) + read(certificates->certificateFile()), mode);
    }

    void startServer(bool withTls) {
        port = test_support::freePort();
        std::string ports = std::to_string(port);
        if (withTls) {
            do {
                tlsPort = test_support::freePort();
            } while (tlsPort == port);
            ports += "," + std::to_string(tlsPort) + "s";
        }
        WebServerLimits limits;
        limits.notFoundPage = folder.path + "/ui/index.html";
        WebServer::getInstance()->start(ports, folder.path + "/ui", certificate, limits);
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        web = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([this] { return now.load(); }, paths);
        web->attach(&hub);
        hub.web = web.get();
        const auto capabilities = test_support::readerCapabilities();
        web->update(capabilities);
        web->update(GLOBAL::createContext(capabilities, 1));
    }

    static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const std::string& path) {
        std::string text;
        GLOBAL::readWholeFile(path, text);
        return text;
    }

    Answer request(const std::string& method, const std::string& path, std::vector<std::string> extra = {},
                   bool overTls = false) {
        const std::string headers = folder.file("headers");
        const std::string body = folder.file("body");
        std::remove(headers.c_str());
        std::remove(body.c_str());
        std::vector<std::string> argv{"curl", "--silent", "--max-time", "10", "--dump-header", headers,
                                      "--output", body, "--write-out", "%{http_code}", "--request", method};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (overTls) {
            argv.insert(argv.end(), {"--cacert", certificates->caFile()});
            argv.push_back("https://127.0.0.1:" + std::to_string(tlsPort) + path);
        } else {
            argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        }
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        Answer answer;
        answer.status = std::atoi(printed.c_str());
        GLOBAL::readWholeFile(headers, answer.headers);
        GLOBAL::readWholeFile(body, answer.body);
        return answer;
    }
    Answer login(const std::string& password) {
        return request("POST", "/api/v1/login", {"--data-binary", password});
    }
    std::string token() {
        const Answer answer = login(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD);
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }
    // The body in a file, as curl takes a large one.
    std::vector<std::string> bodyFrom(const std::string& text) {
        const std::string file = folder.file("request-body");
        write(file, text);
        return {"--data-binary", "@" + file};
    }

    static const std::string kPage;
    LogRecorder log;
    test_support::TempFolder folder;
    WEB_Subsystem::WebPaths paths;
    std::string certificate;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    std::unique_ptr<test_support::TestCertificates> certificates;
    std::atomic<std::time_t> now{1700000000};
    CountingHub hub;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> web;
};

const std::string HostileClients::kPage = "<html>start page</html>";

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

// Each route that takes a body, with JSON nested 10^2, 10^4 and 10^6 levels deep (as arrays
// and as objects): the answer is the one malformed text gets, or the one for a body beyond
// the route's limit, and the server goes on answering.
TEST_F(HostileClients, DeeplyNestedBodiesAreRefusedOnEveryRouteAndTheServerGoesOn) {
    startServer(false);
    const std::string session = token();
    ASSERT_EQ(session.size(), 64u);
    const std::vector<std::string> withToken{"--header", "X-Auth-Token: " + session};
    struct Route {
        const char* uri;
        int malformed;  // the answer to malformed JSON
        int tooLong;    // the answer to a body beyond the route's limit
        std::size_t limit;
        bool counted;  // a refused body is a failed login
    };
    const Route routes[] = {
        {"/api/v1/config", 400, 413, Handler::ConfigHandler::kBodyLimit, false},
        // A date body that is no object names neither date nor time: refused, nothing set.
        {"/api/v1/config/set-date", 400, 413, 256, false},
        {"/api/v1/config/upload", 409, 413, 4u << 20, false},
        {"/api/v1/login", 401, 401, 256, true},
    };
    const int submittedBefore = hub.count();
    int submittedDates = 0;
    for (const Route& route : routes) {
        for (const std::size_t depth : {std::size_t{100}, std::size_t{10000}, std::size_t{1000000}}) {
            for (const bool arrays : {true, false}) {
                SCOPED_TRACE(std::string(route.uri) + " depth " + std::to_string(depth) +
                             (arrays ? " arrays" : " objects"));
                const std::string body = arrays ? nestedArrays(depth) : nestedObjects(depth);
                std::vector<std::string> extra = bodyFrom(body);
                if (!route.counted) extra.insert(extra.end(), withToken.begin(), withToken.end());
                // Past any wait the failures so far owe, so each body reaches the route.
                if (route.counted) now += 120;
                const Answer answer = request("POST", route.uri, extra);
                EXPECT_EQ(answer.status, body.size() > route.limit ? route.tooLong : route.malformed);
                if (answer.status == 201) ++submittedDates;
                EXPECT_EQ(request("GET", "/api/v1/status", withToken).status, 200);
            }
        }
        // The crash seen in the field: an unterminated run of brackets.
        std::vector<std::string> extra = bodyFrom(std::string(1000, '['));
        if (!route.counted) extra.insert(extra.end(), withToken.begin(), withToken.end());
        if (route.counted) now += 120;
        const Answer answer = request("POST", route.uri, extra);
        EXPECT_EQ(answer.status, 1000 > route.limit ? route.tooLong : route.malformed) << route.uri;
        if (answer.status == 201) ++submittedDates;
        if (route.counted) {
            // The limiter has seen these failures: the next right password waits.
            EXPECT_EQ(login(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD).status, 429);
        }
    }
    // A date body gives a submitted context and the shell command; nothing else reached the hub.
    EXPECT_EQ(hub.count() - submittedBefore, 2 * submittedDates);
    EXPECT_EQ(request("GET", "/").body, kPage);
}

// Password guessing from one address: five failures are free, then each one makes the
// address wait twice as long, up to a minute, answered 429 with Retry-After even for the
// right password; every failure and every refusal is a warning with the address, and none
// is lost to the log's queue without being counted. Recovery codes wait the same way.
TEST_F(HostileClients, ALoginFloodIsSlowedDownAndEveryFailureIsAWarning) {
    startServer(false);
    int failures = 0;
    int refusals = 0;
    for (int i = 1; i <= WEB_Subsystem::LoginLimiter::FREE_FAILURES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(login("guess-" + std::to_string(i)).status, 401);
        ++failures;
    }
    for (const int delay : {1, 2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(login("guess").status, 401);
        ++failures;
        for (int i = 0; i < 20; ++i) {
            const Answer answer = login("guess");
            ASSERT_EQ(answer.status, 429);
            EXPECT_NE(answer.headers.find("Retry-After: " + std::to_string(delay) + "\r\n"), std::string::npos)
                << answer.headers;
            ++refusals;
        }
        now += delay - 1;
        const Answer right = login(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD);
        EXPECT_EQ(right.status, 429);
        EXPECT_NE(right.headers.find("Retry-After: 1\r\n"), std::string::npos) << right.headers;
        EXPECT_EQ(request("GET", "/api/v1/recover").status, 429);
        refusals += 2;
        now += 1;
    }
    const Answer right = login(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD);
    EXPECT_EQ(right.status, 200);
    EXPECT_EQ(right.body.size(), 64u);
    // A success clears the address: the next failures are free again.
    EXPECT_EQ(login("guess").status, 401);
    EXPECT_EQ(login("guess").status, 401);
    failures += 2;

    log.settle();
    int dropped = 0;
    for (const auto& line : log.all()) {
        const std::string prefix = "Log queue overflow: ";
        if (line.text.compare(0, prefix.size(), prefix) == 0) dropped += std::atoi(line.text.c_str() + prefix.size());
    }
    const int failureLines = log.count("WA: can not login from IP: 127.0.0.1", GLOBAL::WARNING);
    const int refusalLines = log.count("WA: login attempt refused", GLOBAL::WARNING);
    EXPECT_EQ(failureLines + refusalLines + dropped, failures + refusals);
    EXPECT_LE(failureLines, failures);
    EXPECT_LE(refusalLines, refusals);
    for (const auto& line : log.all()) {
        if (line.text.rfind("WA: login attempt refused", 0) == 0) {
            EXPECT_NE(line.text.find("from IP: 127.0.0.1"), std::string::npos) << line.text;
        }
    }
}

// A damaged certificate file closes the TLS port only, and says which file it is; the
// plain port serves the start page and the API.
TEST_F(HostileClients, ACorruptCertificateIsNamedAndPlainHttpStillServes) {
    write(certificate, "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n", 0600);
    testing::internal::CaptureStderr();
    startServer(true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("certificate file " + certificate + " holds no readable private key"), std::string::npos)
        << printed;
    EXPECT_TRUE(log.waitFor("WEB: certificate file " + certificate + " holds no readable private key",
                            GLOBAL::ERROR));
    for (const auto& line : log.all()) {
        if (line.text.rfind("WEB: certificate file ", 0) == 0) {
            EXPECT_TRUE(line.shown) << "on standard error already: " << line.text;
        }
    }
    EXPECT_EQ(WebServer::getInstance()->getListeningPorts(), std::vector<int>{port});
    const Answer page = request("GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, kPage);
    EXPECT_EQ(login(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD).status, 200);
}

TEST_F(HostileClients, AKeyThatOthersMayReadIsWarnedAboutAndStillServed) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        writeGoodCertificate(mode);
        testing::internal::CaptureStderr();
        startServer(true);
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::string warning = "the private key in " + certificate + " is readable by other users";
        EXPECT_EQ(printed.find(warning) != std::string::npos, mode == 0644) << printed;
        log.settle();
        EXPECT_EQ(log.count("WEB: " + warning, GLOBAL::WARNING), mode == 0644 ? 1 : 0);
        for (const auto& line : log.all()) {
            if (line.text.rfind("WEB: " + warning, 0) == 0) {
                EXPECT_TRUE(line.shown) << "on standard error already: " << line.text;
            }
        }
        EXPECT_EQ(request("GET", "/", {}, true).body, kPage);
        TearDown();
    }
}

TEST(LoginLimiter, DelaysDoubleAfterTheFreeFailuresUpToAMinuteAndASuccessForgets) {
    std::time_t now = 1700000000;
    WEB_Subsystem::LoginLimiter limiter([&] { return now; });
    for (int i = 0; i < WEB_Subsystem::LoginLimiter::FREE_FAILURES; ++i) {
        EXPECT_EQ(limiter.failed("10.0.0.1"), i + 1);
        EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 0);
    }
    for (const int expected : {1, 2, 4, 8, 16, 32, 60, 60}) {
        limiter.failed("10.0.0.1");
        EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), expected);
        EXPECT_EQ(limiter.secondsToWait("10.0.0.2"), 0);
        now += expected - 1;
        EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 1);
        now += 1;
        EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 0);
    }
    limiter.succeeded("10.0.0.1");
    limiter.failed("10.0.0.1");
    EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 0);
}

// Over all addresses, the attempts of addresses that failed before are judged BURST at once
// and RATE_PER_SECOND a second after; an address without failures is always judged, and a
// correct password gives its place back, so a user who mistypes now and then never waits.
// Of those refused, the address with the fewest failed and early attempts is judged first.
TEST(LoginLimiter, AddressesThatFailedBeforeAreJudgedAtABoundedRateOverAllAddresses) {
    using Limiter = WEB_Subsystem::LoginLimiter;
    std::time_t now = 1700000000;
    Limiter limiter([&] { return now; });
    constexpr int kAddresses = 3 * Limiter::BURST;
    const auto address = [](int i) { return "10.2.0." + std::to_string(i); };
    // A user who mistypes and then logs in, over and over, is never held up, nor
    // does it use up what others may have judged.
    for (int i = 0; i < 4 * Limiter::BURST; ++i) {
        ASSERT_EQ(limiter.admit("10.4.0.1"), 0) << i;  // wrong
        ASSERT_EQ(limiter.admit("10.4.0.1"), 0) << i;  // right
        limiter.succeeded("10.4.0.1");
    }
    for (int i = 0; i < kAddresses; ++i) EXPECT_EQ(limiter.admit(address(i)), 0) << i;  // first guesses
    int judged = 0;
    for (int i = 0; i < kAddresses; ++i) {
        const int wait = limiter.admit(address(i));
        EXPECT_TRUE(wait == 0 || wait == 1) << wait;
        judged += wait == 0;
    }
    EXPECT_EQ(judged, Limiter::BURST);
    EXPECT_EQ(limiter.admit("10.3.0.1"), 0);  // an address without failures
    // A second passed, so one more, first for those refused with one failure: an address
    // judged twice waits behind them, and each waits for those refused before it.
    now += 1;
    const int first = Limiter::BURST;  // the first address refused
    EXPECT_EQ(limiter.admit(address(0)), 1);
    EXPECT_EQ(limiter.admit(address(first + 1)), 1);
    EXPECT_EQ(limiter.admit(address(first)), 0);
    // A correct password gives its attempt's place back, to the next in line.
    limiter.succeeded(address(first));
    EXPECT_EQ(limiter.admit(address(first + 2)), 1);
    // One that asks again sooner than it was told goes behind those that wait as told.
    EXPECT_EQ(limiter.admit(address(first + 1)), 1);
    now += 1;
    EXPECT_EQ(limiter.admit(address(first + 1)), 1);
    EXPECT_EQ(limiter.admit(address(first + 2)), 0);
    EXPECT_EQ(limiter.admit(address(first + 3)), 0);
    // The attempts sent at once by one address are counted as they are taken: its free
    // failures and the one after them are judged, then it waits.
    now += 60;
    for (int i = 0; i <= Limiter::FREE_FAILURES; ++i) EXPECT_EQ(limiter.admit("10.5.0.1"), 0) << i;
    EXPECT_EQ(limiter.admit("10.5.0.1"), Limiter::FIRST_DELAY_SECONDS);
}

TEST(LoginLimiter, AClockSetBackDoesNotLengthenTheWait) {
    std::time_t now = 1700000000;
    WEB_Subsystem::LoginLimiter limiter([&] { return now; });
    for (int i = 0; i < WEB_Subsystem::LoginLimiter::FREE_FAILURES + 3; ++i) limiter.failed("10.0.0.1");
    EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 4);
    now -= 365 * 24 * 3600;
    EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 4);
    now += 4;
    EXPECT_EQ(limiter.secondsToWait("10.0.0.1"), 0);
    // Nor does it keep the places in line of those refused before it, which ask no more.
    using Limiter = WEB_Subsystem::LoginLimiter;
    const auto address = [](int i) { return "10.6.0." + std::to_string(i); };
    for (int i = 0; i < 2 * Limiter::BURST; ++i) limiter.admit(address(i));  // first guesses
    for (int i = 0; i < 2 * Limiter::BURST; ++i) limiter.admit(address(i));  // half of them refused
    EXPECT_EQ(limiter.admit(address(0)), 1);
    now -= 365 * 24 * 3600;
    EXPECT_EQ(limiter.admit("10.7.0.1"), 0);
    now += 1;
    EXPECT_EQ(limiter.admit("10.7.0.1"), 0);
}

TEST(LoginLimiter, ForgetsTheAddressWhoseWaitEndedFirstBeyondItsBound) {
    std::time_t now = 1700000000;
    WEB_Subsystem::LoginLimiter limiter([&] { return now; });
    for (int i = 0; i < WEB_Subsystem::LoginLimiter::FREE_FAILURES + 7; ++i) limiter.failed("first");
    EXPECT_EQ(limiter.secondsToWait("first"), 60);
    for (std::size_t i = 0; i < WEB_Subsystem::LoginLimiter::MAX_ADDRESSES; ++i) {
        limiter.failed("10.1." + std::to_string(i));
    }
    // The others owe nothing, so their waits ended before its own: it stays, the first of
    // them went.
    EXPECT_EQ(limiter.secondsToWait("first"), 60);
    for (int i = 0; i <= WEB_Subsystem::LoginLimiter::FREE_FAILURES; ++i) limiter.failed("10.1.0");
    EXPECT_EQ(limiter.secondsToWait("10.1.0"), 1);
}

}  // namespace
