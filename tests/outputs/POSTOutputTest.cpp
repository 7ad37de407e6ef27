/*
 * Drives the HTTP POST runner, and the output that feeds it, against a recording HTTP server, and
 * checks the requests that arrive, the log lines and the commands posted to observers. The first
 * tests hand ready bodies to the runner; the later ones send contexts, tag reads and status texts
 * to the output, which collects them, formats a report and queues it on a runner of its own.
 * Delivery happens on another thread, so tests script the server first, then act, then wait for a
 * count before they look at what arrived. Where a test expects no log line, it mostly settles the
 * recorder first, so that a late line is not missed.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Constants.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/POSTRunner.h"
#include "outputs/POST_Dispatcher.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/Waiting.h"

namespace {

namespace fs = std::filesystem;
using POST_Subsystem::POST_Dispatcher;
using POST_Subsystem::POSTRunner;
using test_support::RecordingHttpServer;
using Answer = RecordingHttpServer::Answer;

// The program initialises libcurl once at start-up; so does this test program.
class CurlOnce : public ::testing::Environment {
public:
    // Runs before the first test of the program, while no runner thread exists; tests in the
    // program's other files depend on it too.
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registered while the globals are constructed, before the tests run. GoogleTest takes ownership
// of the environment and deletes it, so nothing here may delete it; the variable only gives the
// call a place to run.
const auto* const curlOnce = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// The one EPC that the reads here carry by default, so counting it in a body counts the reads in
// that report.
const std::string EPC_A = "300833b2ddd9014000000001";

// A read with its line text ending in CR LF; the expected bodies below show what becomes of that
// line end in each format.
std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& epc = EPC_A) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc(epc);
    read->setAntenna(1);
    read->setText(epc + "\r\n");
    return read;
}

// Counts without overlap, since the search resumes after the whole match: "aa" is found twice in
// "aaaa". The part must not be empty, or the search would stay at the same position for good.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Encodes independently of the client, so the expected authorization header does not come from the
// code under test. Example: "M" is 77, its upper six bits give 19, "T", the two left over give 16,
// "Q", and padding makes "TQ==".
std::string base64(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    // Holds the number of bits not yet written, less six: zero or more means a full group of six
    // is ready, and -6 means nothing is left over.
    int bits = -6;
    // The unsigned type matters: a byte of 0x80 or more read as a negative char would disturb the
    // bits already gathered.
    for (unsigned char c : in) {
        // Older bits may overflow off the top without harm, as only the lowest bits, those not yet
        // written, are read again.
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(table[(value >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // Writes the two or four bits left over, filled up with zero bits on the right; an input whose
    // length is a multiple of three leaves none.
    if (bits > -6) out.push_back(table[((value << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

// Counts the runner's callbacks.
struct Outcomes {
    // Atomic because the runner calls back on its own thread while the test polls the counts.
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    void attachTo(POSTRunner& runner) {
        // The callbacks hold a pointer to this object, so it has to stay in place for as long as
        // the runner may call them.
        runner.setCallbacks([this] { ++successes; }, [this] { ++failures; });
    }
};

// ---------------------------------------------------------------- the transfer runner

struct RunnerFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the runner goes first, while the counters its
    // callbacks use, the server and the log recorder still exist. Keep the runner last.
    LogRecorder log;
    RecordingHttpServer server;
    Outcomes outcomes;
    POSTRunner runner;

    // Leaves the runner stopped, so that each test can set the script, the destination or the
    // queue before the first request goes out.
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        outcomes.attachTo(runner);
        runner.setUrl(server.url());
    }
    // Also reached when an assertion ends a test early, so no transfer is left running while the
    // members are destroyed.
    void TearDown() override { runner.stop(); }
};

TEST_F(RunnerFixture, ASuccessfulPostSendsBodyAndTypeOnceAndLogsNothing) {
    // A 201 rather than a 200, with a body and no further headers: the success must not depend on
    // the one usual code.
    server.script({{201, {}, "reply body"}});
    runner.start();
    runner.addRequest("{\"a\":1}", "application/json", false);
    ASSERT_TRUE(test_support::eventually([&] { return outcomes.successes == 1; }));
    const auto requests = server.all();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/reports");
    // HTTP/1.0 is what the runner uses until a server's answer names another version.
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    EXPECT_EQ(outcomes.failures, 0);
    log.settle();
    EXPECT_EQ(log.count("POST"), 0);
    EXPECT_EQ(log.count("HTTP POST"), 0);
    // Waited for, not read once: the report leaves the pending count only after the success
    // callback has run.
    EXPECT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }));
}

// libcurl writes a reply body to standard output unless it is given another place for it, so this
// fails if the runner stops taking the body itself.
TEST_F(RunnerFixture, TheReplyBodyNeverReachesStandardOutput) {
    server.script({{200, {}, "REPLY-BODY-MARKER"}});
    testing::internal::CaptureStdout();
    runner.start();
    runner.addRequest("x", "text/plain", false);
    // Kept in a variable, as an assertion here would leave the test with standard output still
    // captured. The check follows once the capture has ended.
    const bool sent = test_support::eventually([&] { return outcomes.successes == 1; });
    // Pushes out what the C library still buffers, so that the captured text is complete.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sent);
    EXPECT_EQ(printed.find("REPLY-BODY-MARKER"), std::string::npos);
}

// A failure callback stands for a whole round of tries, not for one: a 500 followed by a 200
// counts one success, no failure, and logs nothing.
TEST_F(RunnerFixture, AServerErrorThenSuccessNeedsTwoTriesAndLogsNothing) {
    server.script({{500}, {200}});
    runner.start();
    runner.addRequest("body", "text/plain", false);
    ASSERT_TRUE(test_support::eventually([&] { return outcomes.successes == 1; }, 8000));
    EXPECT_EQ(server.count(), 2u);
    EXPECT_EQ(outcomes.failures, 0);
    log.settle();
    EXPECT_EQ(log.count("POST: "), 0);
}

TEST_F(RunnerFixture, BasicAuthenticationOnlyWithAUserName) {
    struct Case {
        std::string user, password;
        bool sent;
    };
    // The user name decides alone: with an empty password the header still goes out, encoding
    // "reader:", while a password without a user name sends no header.
    const Case cases[] = {{"reader", "s3cret", true}, {"reader", "", true}, {"", "s3cret", false}};
    runner.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + ":" + c.password);
        // Each case waits for its own request before the next one changes the credentials, so the
        // last request recorded belongs to this case.
        const std::size_t before = server.count();
        runner.setCredentials(c.user, c.password);
        runner.addRequest("x", "text/plain", false);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        const auto request = server.all().back();
        if (c.sent) {
            EXPECT_EQ(request.header("authorization"), "Basic " + base64(c.user + ":" + c.password));
        } else {
            EXPECT_FALSE(request.hasHeader("authorization"));
        }
    }
    log.settle();
    // Goes through every recorded line, whatever its level, as the password must not show up in
    // the log at all.
    for (const auto& line : log.all()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
}

// The last argument asks for the escaping. A space becomes %20, not a plus sign, and the line end
// is escaped as well, so the 13 bytes given arrive as 23.
TEST_F(RunnerFixture, AnEscapedBodyEscapesEveryByteButTheUnreservedOnes) {
    runner.start();
    runner.addRequest("a=b&c d-._~\r\n", "application/x-www-form-urlencoded", true);
    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.all()[0];
    EXPECT_EQ(request.body, "a%3Db%26c%20d-._~%0D%0A");
    // The length has to be that of the escaped body; the length before escaping would cut the
    // request short at the server.
    EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
}

TEST_F(RunnerFixture, AnUpgradeHeaderSwitchesTheNextRequestUntilARestart) {
    // Only the first answer names a version. The second request is sent with it, which shows that
    // the runner remembers it beyond one request.
    server.script({{200, {"Upgrade: HTTP/1.1"}}});
    runner.start();
    runner.addRequest("first", "text/plain", false);
    runner.addRequest("second", "text/plain", false);
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_TRUE(log.waitFor("HTTP POST using protocol: HTTP/1.1", GLOBAL::INFO));
    runner.stop();
    // A new start forgets the version learned, so the third request is back at HTTP/1.0.
    runner.start();
    runner.addRequest("third", "text/plain", false);
    ASSERT_TRUE(server.waitForRequests(3));
    const auto requests = server.all();
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[1].version, "HTTP/1.1");
    EXPECT_EQ(requests[2].version, "HTTP/1.0");
}

// Calls the header callback directly, with the arguments libcurl would pass, so that versions can
// be tried that the test server need not speak.
TEST(POSTRunnerHeaders, TheLastVersionNamedAfterUpgradeDecides) {
    struct Case {
        std::string line;
        // The number left in the version: 0 for HTTP/1.0, 1 for HTTP/1.1, 2 for HTTP/2.0, and 7,
        // the value it starts with, where the line must change nothing.
        int version;
        std::vector<std::string> logged;
    };
    // With two versions on one line both are logged and the later one stays, so "HTTP/2.0,
    // HTTP/1.1" ends at 1. The last two lines do not begin with "Upgrade:" in that spelling and
    // are passed over.
    const Case cases[] = {
        {"Upgrade: HTTP/2.0\r\n", 2, {"HTTP POST using protocol: HTTP/2.0"}},
        {"Upgrade: HTTP/2.0, HTTP/1.1\r\n", 1,
         {"HTTP POST using protocol: HTTP/2.0", "HTTP POST using protocol: HTTP/1.1"}},
        {"Upgrade: HTTP/1.0\r\n", 0, {"HTTP POST using protocol: HTTP/1.0"}},
        {"X-Note: HTTP/1.1\r\n", 7, {}},
        {"upgrade: HTTP/1.1\r\n", 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new recorder for each case, so the lines compared below are those of this case alone.
        LogRecorder log;
        // Starts at 7, which stands for no version, so that an untouched value can be told from a
        // 0 that was written.
        std::atomic<int> version{7};
        // A copy, because the callback takes a pointer to characters that are not const.
        std::string line = c.line;
        // libcurl takes any return value other than the number of bytes given as an error and ends
        // the transfer, so ignored lines too have to return their full length.
        EXPECT_EQ(POSTRunner::onHeaderLine(line.data(), 1, line.size(), &version), line.size());
        EXPECT_EQ(version.load(), c.version);
        log.settle();
        std::vector<std::string> texts;
        for (const auto& l : log.all()) texts.push_back(l.text);
        // Compares the whole list: the order counts, and a line that is passed over must log
        // nothing.
        EXPECT_EQ(texts, c.logged);
    }
}

TEST_F(RunnerFixture, AnEmptyUrlIsRefusedAtOnceAndTheReportSetAsideIsCounted) {
    runner.setUrl("");
    runner.start();
    // The 3 is the number of reads the report holds; it comes back in the log line about the
    // report set aside.
    runner.addRequest("body", "text/plain", false, 3);
    // The short bound matters: with no URL there is nothing to try again, so the failure has to
    // come without a round of tries.
    ASSERT_TRUE(test_support::eventually([&] { return outcomes.failures == 1; }, 1500));
    EXPECT_TRUE(log.waitFor("POST: no URL set, dropping POST data", GLOBAL::ERROR));
    EXPECT_TRUE(log.waitFor("POST: a report refused for good (no URL) is set aside and dropped, 3 read(s); "
                            "1 report(s) set aside so far",
                            GLOBAL::ERROR));
    log.settle();
    // Exactly the two lines above; a further one would mean that the report was tried again or
    // reported twice.
    EXPECT_EQ(log.all().size(), 2u);
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(runner.setAsideCount(), 1u);
    EXPECT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }));
}

// Where a report goes is the destination in force when it is sent, its URL and credentials
// together: the reports queued before a change go to the new server with the new
// credentials, never with the old ones.
TEST_F(RunnerFixture, EveryReportGoesWhereTheSettingsInForceSay) {
    // The runner stays stopped until the destination has changed, so the first report is certain
    // to be queued under the old URL and the old credentials.
    RecordingHttpServer other;
    runner.setCredentials("first", "one");
    runner.addRequest("queued before", "text/plain", false);
    POST_Subsystem::POSTDestination to;
    to.url = other.url();
    to.username = "second";
    to.password = "two";
    // Replaces URL and credentials in one call, so no report can be sent between the two changes.
    runner.setDestination(to);
    runner.addRequest("queued after", "text/plain", false);
    runner.start();
    ASSERT_TRUE(other.waitForRequests(2));
    // Nothing may reach the old server, not even the report that was queued while it was the
    // destination.
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(other.all()[0].body, "queued before");
    EXPECT_EQ(other.all()[1].body, "queued after");
    for (const auto& request : other.all()) {
        EXPECT_EQ(request.header("authorization"), "Basic " + base64("second:two"));
    }
}

TEST_F(RunnerFixture, AStopKeepsTheReportsForTheNextStart) {
    // Refused until the stop: the report in hand is interrupted, not given up.
    server.script(std::vector<Answer>(50, Answer{503}));
    // Fifty refusals are far more than the tries made before the stop, so no try can succeed by
    // running past the end of the script.
    runner.start();
    runner.addRequest("kept", "text/plain", false);
    runner.addRequest("queued", "text/plain", false);
    // Both requests are tries of "kept", which stays at the head until it is delivered; "queued"
    // has not been sent yet.
    ASSERT_TRUE(server.waitForRequests(2));
    runner.stop();
    // The report in hand counts among the pending ones, so both are still there. No failure is
    // reported, as the stop cut the round of tries short.
    EXPECT_EQ(runner.pendingCount(), 2u);
    EXPECT_EQ(outcomes.failures, 0);

    // With no script the server accepts what comes.
    server.script({});
    // Read after the stop, when no more tries arrive, so that it is the index of the first request
    // after the restart.
    const std::size_t before = server.count();
    runner.start();
    ASSERT_TRUE(test_support::eventually([&] { return outcomes.successes == 2; }));
    const auto requests = server.all();
    // Each report arrives exactly once after the restart, and in the order it was queued.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].body, "kept");
    EXPECT_EQ(requests[before + 1].body, "queued");
    EXPECT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }));
}

TEST(POSTRunnerQueue, ReportsQueuedBeforeTheStartWaitForIt) {
    RecordingHttpServer server;
    POSTRunner runner;
    runner.setUrl(server.url());
    for (int i = 0; i < 3; ++i) runner.addRequest("r" + std::to_string(i), "text/plain", false);
    runner.addRequest("", "text/plain", false);  // an empty report is never sent
    // Three of the four calls count: the empty body is turned away when it is added, not when its
    // turn to be sent comes.
    EXPECT_EQ(runner.pendingCount(), 3u);
    runner.start();
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_EQ(server.all()[2].body, "r2");
    EXPECT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }));
    runner.stop();
}

// ---------------------------------------------------------------- HTTPS

// Puts a CA at the program's CA-bundle path for the test's life, restoring what was there.
class CaBundleAtItsPath {
public:
    // Replaces a real file at a path fixed for the program, so tests that use this must not run at
    // the same time against the same directory.
    explicit CaBundleAtItsPath(const std::string& caFile) {
        const fs::path path(GLOBAL::CA_BUNDLE_PATH);
        fs::create_directories(path.parent_path());
        if (fs::exists(path)) {
            std::ifstream in(path, std::ios::binary);
            // Kept in memory, read in binary mode, so that the file can be put back byte for byte.
            saved = std::string(std::istreambuf_iterator<char>(in), {});
            hadOne = true;
        }
        // Without the overwrite option the copy would throw when a bundle is already there.
        fs::copy_file(caFile, path, fs::copy_options::overwrite_existing);
    }
    // Runs on every way out of the scope, also when an assertion returns early, so a failed test
    // does not leave its own CA behind.
    ~CaBundleAtItsPath() {
        if (hadOne) {
            std::ofstream(GLOBAL::CA_BUNDLE_PATH, std::ios::binary) << saved;
        } else {
            // There was no file before, so none may stay; directories made for it are left in
            // place.
            fs::remove(GLOBAL::CA_BUNDLE_PATH);
        }
    }

private:
    // Tells a bundle that was present but empty from one that was not there: the saved text is
    // empty in both cases.
    bool hadOne = false;
    std::string saved;
};

TEST(POSTRunnerTls, TheServerIsCheckedAgainstTheCaBundleUnlessTheSettingsSayNot) {
    test_support::TestCertificates certificates;
    ASSERT_TRUE(certificates.ok) << certificates.problem;
    // Given a certificate and its key, the server speaks TLS, and its URL is used as it comes.
    RecordingHttpServer server(certificates.certificateFile(), certificates.keyFile());
    ASSERT_TRUE(server.isListening());
    LogRecorder log;

    {
        // Trusted through the bundle at its path: accepted with both checks on.
        CaBundleAtItsPath bundle(certificates.caFile());
        // Made without an argument, so the runner takes the CA file from the program's own path,
        // where the object above has put the test's CA.
        POSTRunner runner;
        Outcomes outcomes;
        outcomes.attachTo(runner);
        runner.setUrl(server.url());
        runner.start();
        runner.addRequest("over tls", "text/plain", false);
        ASSERT_TRUE(test_support::eventually([&] { return outcomes.successes == 1; }));
        EXPECT_EQ(server.all().back().body, "over tls");
        runner.stop();
    }
    {
        // An unknown CA: refused before anything is sent; with the checks off, the report
        // held through the refusal and the next one are accepted.
        POSTRunner runner(certificates.otherCaFile());
        runner.setUrl(server.url());
        runner.start();
        // The server has already taken the request of the first block, so the counts below are
        // relative to this one.
        const std::size_t before = server.count();
        runner.addRequest("held", "text/plain", false);
        EXPECT_TRUE(log.waitFor("HTTP POST error: ", GLOBAL::ERROR));
        // Stopping keeps the refused report in the queue, which lets the second half show that it
        // was held and not lost.
        runner.stop();
        EXPECT_EQ(server.count(), before);
        // The client logs its refusal as it drops the connection; the server's side of the
        // handshake fails a moment later, on the server's thread.
        EXPECT_TRUE(test_support::eventually([&] { return server.failedHandshakes() >= 1; }, test_support::kHangBoundMs));

        // Changed while the runner is stopped, so the next start makes its first connection with
        // both checks off.
        runner.setVerification(false, false);
        runner.start();
        runner.addRequest("checks off", "text/plain", false);
        // Two requests: the report held since the refusal goes first, then the new one.
        ASSERT_TRUE(server.waitForRequests(before + 2));
        EXPECT_EQ(server.all()[before].body, "held");
        EXPECT_EQ(server.all().back().body, "checks off");
        runner.stop();
    }
}

// ---------------------------------------------------------------- the report output

// Records the commands the output posts: "clear" for a clearance, "error" for an error, of
// the output's own cause (any other cause is "other").
class Commands : public INTERFACES::IObserver {
public:
    // Messages come from the runner's thread as well as from the test's own calls, hence the lock.
    // A message of another type is passed over without a trace.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto clearance = std::dynamic_pointer_cast<GLOBAL::CommandCommunicationClearance>(message)) {
            pairs.push_back(clearance->getCause() == GLOBAL::CommunicationCause::HttpPost ? "clear" : "other");
        } else if (auto error = std::dynamic_pointer_cast<GLOBAL::CommandCommunicationError>(message)) {
            pairs.push_back(error->getCause() == GLOBAL::CommunicationCause::HttpPost ? "error" : "other");
        }
    }
    // Hands over what has come and leaves the list empty, so each later expectation sees only the
    // commands posted since the last call.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(pairs);
        return out;
    }
    // Leaves the list as it is, so a test can poll with this and then compare the whole list with
    // take().
    int count(const std::string& pair) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(pairs.begin(), pairs.end(), pair));
    }

private:
    std::mutex mutex;
    std::vector<std::string> pairs;
};

// The output type is 0 for form fields, 1 for JSON and 2 for XML. The condition is 0 to send at
// the end of a reading, 1 to send periodically and 2 to send after every so many reads.
std::shared_ptr<outputs_test::TestContext> postContext(const std::string& url, int outputType, int condition,
                                                       bool enabled = true) {
    auto context = std::make_shared<outputs_test::TestContext>();
    auto output = context->getDataOutputSettings();
    output->setEnableHttpPost(enabled);
    output->setHttpPostUrl(url);
    output->setHttpPostOutputType(outputType);
    output->setHttpPostTriggercondition(condition);
    output->setReaderName("Dock 1");
    context->getNetworkSettings()->setNetworkMacAddress("0a:1b:2c:3d:4e:5f");
    return context;
}

// The output is declared last and so destroyed first, while the observer and the server it uses
// still exist. It has no configuration until a test sends it a context.
struct OutputFixture : ::testing::Test {
    LogRecorder log;
    RecordingHttpServer server;
    Commands commands;
    POST_Dispatcher output;

    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        // The output is given a plain pointer, which is why the teardown detaches it before the
        // observer goes.
        output.attach(&commands);
    }
    void TearDown() override { output.detach(&commands); }

    // The reads are collected before each call returns, so tests can check the collected count
    // right afterwards without waiting.
    void reads(int n) {
        for (int i = 0; i < n; ++i) output.update(tagRead());
    }
    // Sends a status, which can end a report; a marker line of the same text is another type of
    // message and is merely collected.
    void status(const std::string& text) { output.update(std::make_shared<GLOBAL::ResponseStatus>(text)); }
};

// Takes the first place where the name is followed by an equals sign, so the name must not be the
// end of an earlier field's name. For "a=1&b=%22x%22" and "b" the result is "x" in double quotes.
std::string formField(const std::string& body, const std::string& name) {
    const std::size_t start = body.find(name + "=");
    if (start == std::string::npos) return "<missing>";
    const std::size_t end = body.find('&', start);
    // For the last field no "&" follows, and the special value of end makes substr take the rest.
    // Otherwise the length leaves out the name and the equals sign: for "a" above, 3 - 0 - 1 - 1 =
    // 1.
    const std::string raw = body.substr(start + name.size() + 1, end == std::string::npos ? end : end - start - name.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Needs two characters after the percent sign; a cut-off escape at the end is copied as it
        // stands. A plus sign stays a plus sign, as the output is expected to send a space as %20.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

TEST_F(OutputFixture, EachOutputTypeSendsItsBodyWithItsContentTypeAtTheEndOfReading) {
    struct Case {
        int outputType;
        std::string contentType;
        std::function<void(const std::string&)> checkBody;
    };
    const Case cases[] = {
        {0, "application/x-www-form-urlencoded",
         [](const std::string& body) {
             // The receiver decodes the fields one by one.
             EXPECT_EQ(formField(body, "reader_name"), "\"Dock 1\"");
             // The double quotes are part of the value that is sent, not something the decoding
             // adds.
             EXPECT_EQ(formField(body, "mac_address"), "\"0a:1b:2c:3d:4e:5f\"");
             // Lines are joined by LF CR, in that order, and the last has no line end: the CR LF
             // of each record is gone.
             EXPECT_EQ(formField(body, "field_values"),
                       EPC_A + "\n\r" + EPC_A + "\n\r<START>");
         }},
        {1, "application/json",
         [](const std::string& body) {
             // Searching backwards from position 0 can only match at the start, so this checks how
             // the body begins.
             EXPECT_EQ(body.rfind("{\"reader_name\":\"Dock 1\"", 0), 0u) << body;
             EXPECT_EQ(occurrences(body, "\"epc\":\"" + EPC_A + "\""), 2u) << body;
         }},
        {2, "application/xml",
         [](const std::string& body) {
             EXPECT_EQ(occurrences(body, "<tagId>" + EPC_A + "</tagId>"), 2u) << body;
             // The marker has to be escaped in XML, or its angle brackets would read as an
             // element.
             EXPECT_NE(body.find("&lt;START&gt;"), std::string::npos) << body;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputType);
        // The same output is configured anew for each case. Nothing is collected at that point, so
        // the change itself sends no report that would upset the count.
        output.update(postContext(server.url(), c.outputType, 0));
        const std::size_t before = server.count();
        reads(2);
        output.update(std::make_shared<GLOBAL::ResponseLogger>("<START>\r\n"));
        status("<START>");
        // Two reads and the marker line make three; the status "<START>" is neither collected nor
        // does it end the report.
        EXPECT_EQ(output.getCollectedCount(), 3u);
        status("<STOP>");
        ASSERT_TRUE(server.waitForRequests(before + 1));
        const auto request = server.all().back();
        EXPECT_EQ(request.header("content-type"), c.contentType);
        c.checkBody(request.body);
        EXPECT_EQ(output.getCollectedCount(), 0u);
    }
}

TEST_F(OutputFixture, OnlyAStatusBeginningWithStopOrAbortEndsTheReport) {
    output.update(postContext(server.url(), 1, 0));
    reads(1);
    status("<START>");
    // "<STOP>" further inside the text does not count, so the read stays collected.
    status("x<STOP>");
    EXPECT_EQ(output.getCollectedCount(), 1u);
    // Text after the keyword does no harm: the beginning alone decides.
    status("<ABORT> by command");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(output.getCollectedCount(), 0u);
    // Nothing collected: the empty batch gives an empty body, which is not sent.
    status("<STOP>");
    output.update(tagRead());
    status("<STOP>");
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(server.count(), 2u);
}

TEST_F(OutputFixture, EveryNthTagReadSendsWhatWasCollected) {
    auto context = postContext(server.url(), 1, 2);
    context->getDataOutputSettings()->setHttpPostNtagobservation(3);
    output.update(context);
    reads(2);
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<START>\r\n"));  // marker lines do not count
    // Seven reads in all with a report after every third: the third and the sixth send, and the
    // seventh stays collected. Had the marker counted, the first report would have held only two
    // reads.
    reads(5);
    ASSERT_TRUE(server.waitForRequests(2));
    const auto requests = server.all();
    EXPECT_EQ(occurrences(requests[0].body, "\"epc\":\"" + EPC_A), 3u);
    EXPECT_EQ(occurrences(requests[0].body, "<START>"), 1u);
    EXPECT_EQ(occurrences(requests[1].body, "\"epc\":\"" + EPC_A), 3u);
    EXPECT_EQ(output.getCollectedCount(), 1u);
}

TEST_F(OutputFixture, PeriodicReportsSendTheFirstReadAtOnceAndTheRestAfterThePeriod) {
    auto context = postContext(server.url(), 1, 1);
    context->getDataOutputSettings()->setHttpPostPeriod(3);
    output.update(context);
    EXPECT_TRUE(output.isPeriodThreadRunning());
    reads(1);
    // Waited for before more reads are fed, as they could otherwise join the first report.
    ASSERT_TRUE(server.waitForRequests(1));
    // The thread now sleeps for the period: these go out together after it.
    reads(2);
    ASSERT_TRUE(server.waitForRequests(2, 10000));
    const auto requests = server.all();
    EXPECT_EQ(occurrences(requests[0].body, "\"epc\""), 1u);
    EXPECT_EQ(occurrences(requests[1].body, "\"epc\""), 2u);
}

TEST_F(OutputFixture, AKeepaliveIsPostedAtOnceOnItsOwn) {
    output.update(postContext(server.url(), 1, 0));
    reads(1);
    output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n"));
    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.all()[0];
    EXPECT_NE(request.body.find("\"statusMessage\":\"<KEEPALIVE>\""), std::string::npos) << request.body;
    EXPECT_EQ(occurrences(request.body, EPC_A), 0u);
    // The read fed before the keep-alive is still waiting: a keep-alive neither carries the
    // collection along nor ends it.
    EXPECT_EQ(output.getCollectedCount(), 1u);
}

TEST_F(OutputFixture, TagReadsBeyondTheAdmissionLimitAreDroppedButMarkersPass) {
    output.update(postContext(server.url(), 1, 0));
    // One more than the limit still gets in, because a read is turned away only once the
    // collection is already beyond the limit.
    reads(POST_Dispatcher::kTagAdmissionLimit + 1);
    EXPECT_EQ(output.getCollectedCount(), POST_Dispatcher::kTagAdmissionLimit + 1);
    EXPECT_EQ(log.count("POST QUEUE: skipping EPCs"), 0);
    output.update(tagRead());
    EXPECT_EQ(output.getCollectedCount(), POST_Dispatcher::kTagAdmissionLimit + 1);
    EXPECT_TRUE(log.waitFor("POST QUEUE: skipping EPCs", GLOBAL::DEBUG));
    // A marker line is taken even now, and as it is not a status, its "<STOP>" does not send the
    // collection.
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<STOP>\r\n"));
    EXPECT_EQ(output.getCollectedCount(), POST_Dispatcher::kTagAdmissionLimit + 2);
    // The reads turned away are counted in one line for the collection they missed, at a
    // level the default log shows; the next collection starts the count again.
    output.update(tagRead());
    // With the read above this makes two turned away, but nothing is said while the collection is
    // still open; the next context closes it and brings the line.
    EXPECT_EQ(log.count("POST: 2 read(s) skipped"), 0);
    output.update(postContext(server.url(), 1, 0));
    EXPECT_TRUE(log.waitFor("POST: 2 read(s) skipped, beyond the 5000 records a collection holds", GLOBAL::ERROR));
    // The second context closes a collection that missed nothing, so neither a repeated nor a new
    // line may follow.
    output.update(postContext(server.url(), 1, 0));
    EXPECT_EQ(log.count("POST: 2 read(s) skipped"), 1);
    EXPECT_EQ(log.count("POST: 1 read(s) skipped"), 0);
}

TEST_F(OutputFixture, ServerErrorsFiveTimesReportACommunicationError) {
    output.update(postContext(server.url(), 1, 0));
    commands.take();
    // Five answers make up exactly one round of tries; whatever is sent after them is accepted.
    server.script(std::vector<Answer>(5, Answer{500}));
    reads(1);
    status("<STOP>");
    ASSERT_TRUE(test_support::eventually([&] { return commands.count("error") == 1; }, 12000));
    EXPECT_EQ(server.count(), 5u);
    EXPECT_TRUE(log.waitFor("POST: HTTP response code: 500", GLOBAL::ERROR));
    EXPECT_TRUE(log.waitFor("POST: Tried to send 5 times unsuccessfully, the report stays queued for the next try",
                            GLOBAL::ERROR));
    // The response code is logged once for the round, not once for each of the five tries.
    EXPECT_EQ(log.count("POST: HTTP response code: "), 1);
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"error"}));

    // A new configuration that keeps the output on hides nothing: the error stays.
    output.update(postContext(server.url(), 2, 0));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{}));

    // The report waited at the head of the queue: it arrives at its next try, which clears
    // the error, once; the next reports follow.
    reads(1);
    status("<STOP>");
    ASSERT_TRUE(test_support::eventually([&] { return commands.count("clear") == 1; }));
    reads(1);
    status("<STOP>");
    // Five failed tries, the report that was held, and the two that followed it make eight.
    ASSERT_TRUE(test_support::eventually([&] { return server.count() == 8u; }));
    // The held report arrives with the body it had at first, although the context has changed the
    // format to XML in between.
    EXPECT_EQ(server.all()[5].body, server.all()[0].body);
    ASSERT_TRUE(test_support::eventually([&] { return output.getPendingReports() == 0; }));
    // Three reports were delivered after the error, but only the first of them ends it, so there
    // is a single clearance.
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"clear"}));
}

TEST_F(OutputFixture, AnErrorEndsWhenTheOutputIsTurnedOffOrStopped) {
    output.update(postContext(server.url(), 1, 0));
    // Ten refusals are two rounds of five: one for the error before the output is turned off, one
    // for the error after it is on again.
    server.script(std::vector<Answer>(10, Answer{500}));
    reads(1);
    status("<STOP>");
    ASSERT_TRUE(test_support::eventually([&] { return commands.count("error") == 1; }, 12000));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"error"}));
    // Off: nothing will deliver again, so the error goes with the output, once.
    output.update(postContext(server.url(), 1, 0, false));
    // Read without waiting: the clearance is posted before the call that turns the output off
    // returns. The same holds for the stop at the end.
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"clear"}));
    output.update(postContext(server.url(), 1, 0, false));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{}));

    // On again and failing again; a stop of the output ends that error too.
    output.update(postContext(server.url(), 1, 0));
    reads(1);
    status("<STOP>");
    ASSERT_TRUE(test_support::eventually([&] { return commands.count("error") == 1; }, 12000));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"error"}));
    output.stop();
    EXPECT_EQ(commands.take(), (std::vector<std::string>{"clear"}));
}

TEST_F(OutputFixture, ANewContextSendsWhatWasCollectedAndKeepsTheRunner) {
    // An output that raised no error clears none: its configuration and its deliveries
    // leave an error another part of the system raised standing.
    output.update(postContext(server.url(), 1, 0));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{}));
    reads(3);
    // A new context closes the open collection, so the three reads go out without any status that
    // ends a reading.
    output.update(postContext(server.url(), 2, 0));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(test_support::eventually([&] { return output.getPendingReports() == 0; }));
    EXPECT_EQ(commands.take(), (std::vector<std::string>{}));
    // In the format it was collected for.
    EXPECT_EQ(occurrences(server.all()[0].body, "\"epc\":\"" + EPC_A), 3u);
    EXPECT_TRUE(output.isRunnerStarted());
    EXPECT_EQ(output.getCollectedCount(), 0u);

    output.update(postContext(server.url(), 2, 0, false));
    EXPECT_FALSE(output.isRunnerStarted());
    EXPECT_EQ(commands.take(), (std::vector<std::string>{}));
    // Disabled: nothing is collected.
    reads(1);
    EXPECT_EQ(output.getCollectedCount(), 0u);
}

TEST_F(OutputFixture, AnEnabledOutputWithoutUrlIsRefusedWithOneLine) {
    output.update(postContext("", 1, 0));
    EXPECT_TRUE(log.waitFor("POST: HTTP POST is enabled without a URL, no reports are sent", GLOBAL::ERROR));
    EXPECT_FALSE(output.isRunnerStarted());
    reads(2);
    status("<STOP>");
    output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n"));
    EXPECT_EQ(output.getCollectedCount(), 0u);
    EXPECT_EQ(output.getPendingReports(), 0u);
    log.settle();
    // Reads, a status and a keep-alive have come in since, and none of them may repeat the
    // complaint.
    EXPECT_EQ(log.count("POST"), 1);
}

// The program's stop: the collection in progress goes out whatever the transfer condition
// (here the end of a reading window, which never came), behind a keep-alive. A server that
// answers takes both before the bound; one that holds them leaves the bound to end the wait,
// and the output's end counts the reads in what it dropped, the keep-alive among the reports
// with no read.
TEST(POSTOutputStop, TheCollectionInProgressIsSentOrItsReadsAreCounted) {
    struct Case {
        const char* name;
        bool serverHolds;
    };
    for (const Case& c : {Case{"a server that answers", false}, Case{"a server that holds", true}}) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        RecordingHttpServer server;
        ASSERT_TRUE(server.isListening());
        // Set before the output exists, so that not even the keep-alive can be answered in the
        // case that holds.
        server.hold(c.serverHolds);
        // Held by pointer so that the test can end the output itself and then look at what its
        // destruction logged.
        auto output = std::make_unique<POST_Dispatcher>();
        output->update(postContext(server.url(), 1, 0));
        output->update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n"));
        for (int i = 0; i < 7; ++i) output->update(tagRead());
        // Collected with the reads but not counted as one: the line about dropped reads below says
        // 7, not 8.
        output->update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>\r\n"));

        // Turns the open collection into a queued report. It has to come before the wait, which
        // covers only what has been queued.
        output->closeForStop();
        EXPECT_EQ(output->getCollectedCount(), 0u);
        const auto bound = std::chrono::milliseconds(c.serverHolds ? 300 : 10000);
        const auto start = std::chrono::steady_clock::now();
        // True when everything was delivered before the deadline, false when the deadline ended
        // the wait.
        EXPECT_EQ(output->deliverBy(start + bound), !c.serverHolds);
        // The margin of 250 ms allows for a slow machine, while still failing if the wait runs on
        // well past its bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound + std::chrono::milliseconds(250));
        // The lines that count the dropped reads are written as the output is destroyed, so the
        // log is checked only after this.
        output.reset();
        log.settle();
        if (c.serverHolds) {
            // The keep-alive in hand went whole to a server that never answered: it may have
            // arrived, and is said apart from the report that never left.
            EXPECT_EQ(log.countExact("POST: 0 read(s) in 1 report(s) sent whole but not answered by the stop: the "
                                     "server may have them",
                                     GLOBAL::ERROR),
                      1);
            EXPECT_EQ(log.countExact("POST: 7 read(s) in 1 report(s) not sent, dropped at shutdown", GLOBAL::ERROR), 1);
        } else {
            // The keep-alive comes first and the collection second, in the order they were queued.
            ASSERT_EQ(server.count(), 2u);
            EXPECT_EQ(occurrences(server.all()[1].body, "\"epc\":\"" + EPC_A + "\""), 7u) << server.all()[1].body;
            EXPECT_EQ(log.count("POST:"), 0);
        }
    }
}

// Contexts replace the destination, credentials and format while reports are collected
// and posted: every report reaches a server with that server's credentials, never a mix,
// and no read is lost.
TEST(POSTOutputThreads, ContextsChangingWhilePostsRunLoseNothingAndMixNoCredentials) {
    RecordingHttpServer first;
    RecordingHttpServer second;
    ASSERT_TRUE(first.isListening() && second.isListening());
    // The index fixes the whole context: odd ones go to the second server with its credentials,
    // and every third one sends after seven reads instead of at a status. So 0 is the first server
    // by count, 1 the second by status, 3 the second by count.
    const auto contextFor = [&](int i) {
        auto context = postContext(i % 2 ? second.url() : first.url(), 1, i % 3 == 0 ? 2 : 0);
        auto output = context->getDataOutputSettings();
        output->setHttpPostAuthentication(1);
        output->setHttpPostUsername(i % 2 ? "second" : "first");
        output->setHttpPostPassword(i % 2 ? "two" : "one");
        output->setHttpPostNtagobservation(7);
        return context;
    };
    POST_Dispatcher output;
    // Configured before the other thread starts, so that the very first read finds the output
    // enabled.
    output.update(contextFor(0));

    constexpr int kReads = 600;
    // Each context sends what was collected as a report of its own. Fewer reports than the
    // runner queues at most come from the reads, markers and contexts together, so that
    // the queue's bound (which drops the oldest reports, by design) never comes into play
    // however slowly the runner posts.
    constexpr int kContexts = 100;
    // With whole-number division this is 85 + 24 + 100 + 2 = 211. Raising the reads or the
    // contexts beyond what the queue holds stops the build here, instead of making the test fail
    // now and then.
    static_assert(kReads / 7 + kReads / 25 + kContexts + 2 < static_cast<int>(POSTRunner::kMaxQueuedReports));
    std::atomic<bool> feeding{true};
    std::thread contexts([&] {
        // Ends after the last context or as soon as the reads have all been fed, whichever comes
        // first.
        for (int i = 1; feeding && i <= kContexts; ++i) {
            output.update(contextFor(i));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kReads; ++i) {
        output.update(tagRead());
        // Comes after the 25th read, the 50th and so on, the last one right after read 600.
        if (i % 25 == 24) output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    }
    feeding = false;
    // Joined before the last context is sent, so that no context from the thread can come after
    // it.
    contexts.join();
    output.update(contextFor(0));  // sends whatever the last context left collected

    // Checks every request at one server against that server's own credentials while it counts the
    // reads. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto readsAt = [](RecordingHttpServer& server, const std::string& user, const std::string& password) {
        std::size_t n = 0;
        for (const auto& request : server.all()) {
            EXPECT_EQ(request.header("authorization"), "Basic " + base64(user + ":" + password));
            n += occurrences(request.body, "\"epc\":\"" + EPC_A);
        }
        return n;
    };
    ASSERT_TRUE(test_support::eventually(
        [&] {
            // An empty queue alone would not do: reads still collected are not yet in it, so both
            // counts have to be zero.
            return first.count() + second.count() > 0 && output.getPendingReports() == 0 &&
                   output.getCollectedCount() == 0;
        },
        20000));
    // At least, not exactly: a request sent again after an interrupted try may be recorded twice,
    // which is allowed here, while a lost read is not.
    EXPECT_GE(readsAt(first, "first", "one") + readsAt(second, "second", "two"), static_cast<std::size_t>(kReads));
}

}  // namespace
