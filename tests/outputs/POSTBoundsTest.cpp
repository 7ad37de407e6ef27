// The HTTP POST output and its runner against servers that stall or refuse: a report refused
// alone is set aside while a server that refuses every report holds them; the queue of
// reports keeps to its bounds, drops the oldest, counts every drop, and delivery resumes
// when the server does.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/ResponseEPC.h"
#include "outputs/POSTRunner.h"
#include "outputs/POST_Dispatcher.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/RecordingHttpServer.h"

// libcurl is initialised once for the whole test program, by POSTOutputTest.cpp.

namespace {

using POST_Subsystem::POST_Dispatcher;
using POST_Subsystem::POSTRunner;
using test_support::RecordingHttpServer;
using Answer = RecordingHttpServer::Answer;

std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& epc) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc(epc);
    read->setAntenna(1);
    read->setText(epc + "\r\n");
    return read;
}

// Counts the runner's callbacks.
struct Outcomes {
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    void attachTo(POSTRunner& runner) {
        runner.setCallbacks([this] { ++successes; }, [this] { ++failures; });
    }
};

// JSON reports of every `readsPerReport` tag reads to `url`.
std::shared_ptr<outputs_test::TestContext> everyNReads(const std::string& url, int readsPerReport) {
    auto context = std::make_shared<outputs_test::TestContext>();
    auto output = context->getDataOutputSettings();
    output->setEnableHttpPost(true);
    output->setHttpPostUrl(url);
    output->setHttpPostOutputType(1);
    output->setHttpPostTriggercondition(2);
    output->setHttpPostNtagobservation(readsPerReport);
    return context;
}

// The bodies in the order they first arrived (a try the client gave up on may reach the
// server a second time once it reads again).
std::vector<std::string> distinctBodies(const std::vector<RecordingHttpServer::Request>& requests) {
    std::vector<std::string> bodies;
    for (const auto& r : requests) {
        if (std::find(bodies.begin(), bodies.end(), r.body) == bodies.end()) bodies.push_back(r.body);
    }
    return bodies;
}

// A server that takes the connection and never reads or answers holds the runner on its
// first report: the queue behind it keeps to its bounds (the report in hand counts among
// the reports) by dropping the oldest, says so once and counts every drop in its lines, and
// when the server answers again the report in hand and the newest reports go.
TEST(POSTRunnerBounds, AServerThatNeverAnswersCostsABoundedQueueAndTheNewestReportsGoWhenItAnswers) {
    struct Case {
        std::size_t reportSize;
        std::size_t reports;
        std::size_t kept;  // the newest reports the bounds leave
    };
    const std::size_t bigReport = 64 * 1024;
    const Case cases[] = {
        {100, POSTRunner::kMaxQueuedReports * 4, POSTRunner::kMaxQueuedReports - 1},
        {bigReport, 100, POSTRunner::kMaxQueuedBytes / bigReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reportSize);
        LogRecorder log;
        RecordingHttpServer server;
        Outcomes outcomes;
        POSTRunner runner;
        outcomes.attachTo(runner);
        runner.setUrl(server.url());
        server.hold(true);
        runner.start();
        const auto body = [&](std::size_t i) {
            std::string text = "report " + std::to_string(i) + " ";
            text.resize(c.reportSize, 'x');
            return text;
        };
        runner.addRequest(body(0), "text/plain", false);
        // Taken by the runner, which now waits for an answer that does not come.
        ASSERT_TRUE(test_support::eventually([&] { return runner.pendingBytes() == 0; }));
        for (std::size_t i = 1; i <= c.reports; ++i) {
            runner.addRequest(body(i), "text/plain", false);
            ASSERT_LE(runner.pendingBytes(), POSTRunner::kMaxQueuedBytes);
            ASSERT_LE(runner.pendingCount(), POSTRunner::kMaxQueuedReports);
        }
        EXPECT_EQ(runner.pendingCount(), c.kept + 1);
        EXPECT_EQ(runner.droppedCount(), c.reports - c.kept);
        ASSERT_TRUE(log.waitFor("POST: report queue full, dropping the oldest reports until the server takes them again",
                                GLOBAL::ERROR));

        server.hold(false);
        ASSERT_TRUE(test_support::eventually([&] { return outcomes.successes == static_cast<int>(c.kept + 1); }, 20000));
        EXPECT_EQ(outcomes.failures, 0);
        // The runner counts a report out just after its callback, on its own thread.
        EXPECT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }, test_support::kHangBoundMs))
            << runner.pendingCount() << " reports still pending";
        std::vector<std::string> expected{body(0)};
        for (std::size_t i = c.reports - c.kept + 1; i <= c.reports; ++i) expected.push_back(body(i));
        EXPECT_EQ(distinctBodies(server.all()), expected);
        EXPECT_TRUE(log.waitFor("POST: delivering again", GLOBAL::ERROR));
        log.settle();
        // The drop lines add up to every drop, each counted once.
        std::size_t counted = 0;
        static const std::regex dropLine(R"(POST: (?:delivering again, )?(\d+) report\(s\) were dropped)");
        for (const auto& line : log.all()) {
            std::smatch match;
            if (std::regex_search(line.text, match, dropLine)) counted += std::stoul(match[1].str());
        }
        EXPECT_EQ(counted, c.reports - c.kept);
        EXPECT_EQ(log.count("POST: report queue full"), 1);
        EXPECT_EQ(log.count("POST: delivering again"), 1);
        runner.stop();
    }
}

// A refusal for good is told apart by the report behind it: taken, the refused report alone
// is set aside (counted, said at the default level) and nothing holds the reports behind it;
// five refused in a row, or one refused as every report would be (the credentials), stay
// queued, as in an outage, with the failure reported, until the server or the settings are
// mended, and then every one arrives.
struct RefusalCase {
    const char* name;
    std::function<void(RecordingHttpServer&)> refusing;
    std::vector<std::string> reports;        // queued in this order before the start
    std::string said;                        // a line said meanwhile, at the default level
    std::function<void(RecordingHttpServer&, POSTRunner&)> mend;  // none: nothing to mend
    std::vector<std::string> delivered;      // the bodies the server took, in order
    std::size_t setAside;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RunnerRefusals : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        outcomes.attachTo(runner);
        runner.setUrl(server.url());
    }
    void TearDown() override { runner.stop(); }

    LogRecorder log;
    RecordingHttpServer server;
    Outcomes outcomes;
    POSTRunner runner;
};

TEST_P(RunnerRefusals, OnlyAReportRefusedAloneIsSetAside) {
    const RefusalCase& c = GetParam();
    c.refusing(server);
    for (const std::string& report : c.reports) runner.addRequest(report, "text/plain", false, 2);
    runner.start();
    ASSERT_TRUE(log.waitFor(c.said, GLOBAL::ERROR, 20000)) << c.said;
    std::size_t mendAt = 0;
    if (c.mend) {
        EXPECT_EQ(runner.pendingCount(), c.reports.size()) << "a report was dropped before the mend";
        EXPECT_TRUE(test_support::eventually([&] { return outcomes.failures >= 1; }));
        mendAt = server.count();
        c.mend(server, runner);
    }
    ASSERT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }, 20000));
    // What the server took: every body after the mend that it does not refuse. A request
    // under way at the mend may have been refused and tried again: its last arrival counts.
    std::vector<std::string> delivered;
    const auto requests = server.all();
    for (std::size_t i = mendAt; i < requests.size(); ++i) {
        const std::string& body = requests[i].body;
        if (body.find("refused") != std::string::npos) continue;
        delivered.erase(std::remove(delivered.begin(), delivered.end(), body), delivered.end());
        delivered.push_back(body);
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(runner.setAsideCount(), c.setAside);
    // A report refused alone raises no error: the one behind it arrived.
    if (!c.mend) {
        EXPECT_EQ(outcomes.failures, 0);
    }
}

const RefusalCase kRefusals[] = {
    {"one_report_refused_alone",
     [](RecordingHttpServer& server) { server.refuseBodiesWith("refused", 400); },
     {"first refused", "second", "third"},
     "POST: a report refused for good (HTTP 400) is set aside and dropped, 2 read(s); 1 report(s) set aside so far",
     nullptr,
     {"second", "third"},
     1},
    {"a_lone_report_refused_waits_for_one_behind",
     [](RecordingHttpServer& server) { server.refuseBodiesWith("refused", 422); },
     {"only refused"},
     "POST: a report refused (HTTP 422), it stays queued until a later report shows whether the server refuses "
     "only this one",
     [](RecordingHttpServer&, POSTRunner& runner) { runner.addRequest("behind", "text/plain", false); },
     {"behind"},
     1},
    {"a_url_that_refuses_every_report",
     [](RecordingHttpServer& server) { server.script(std::vector<Answer>(100000, Answer{404})); },
     // As many as a server refuses in a row before it is held to refuse every report.
     {"first", "second", "third", "fourth", "fifth"},
     "POST: the server refuses every report (HTTP 404), they stay queued until the settings or the server are "
     "mended",
     [](RecordingHttpServer& server, POSTRunner& runner) {
         server.script({});
         runner.setUrl(server.url("/mended"));
     },
     {"first", "second", "third", "fourth", "fifth"},
     0},
    {"credentials_refused",
     [](RecordingHttpServer& server) { server.script(std::vector<Answer>(100000, Answer{401})); },
     {"first", "second"},
     "POST: the server refuses every report (HTTP 401), they stay queued until the settings or the server are "
     "mended",
     [](RecordingHttpServer& server, POSTRunner& runner) {
         server.script({});
         runner.setCredentials("mended", "secret");
     },
     {"first", "second"},
     0},
};

INSTANTIATE_TEST_SUITE_P(Refusals, RunnerRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Keep-alives while the server does not answer take no place in the queue: only the newest
// waits, no report is dropped for them, and once the server answers every report arrives,
// in order, with that one keep-alive.
TEST(POSTRunnerBounds, KeepalivesTakeNoPlaceInTheQueue) {
    RecordingHttpServer server;
    Outcomes outcomes;
    POSTRunner runner;
    outcomes.attachTo(runner);
    runner.setUrl(server.url());
    server.hold(true);
    runner.start();
    runner.addRequest("report 0", "text/plain", false);
    ASSERT_TRUE(test_support::eventually([&] { return runner.pendingBytes() == 0; }));
    const std::size_t reports = POSTRunner::kMaxQueuedReports - 1;
    for (std::size_t i = 1; i <= reports; ++i) {
        runner.addKeepalive("keep-alive " + std::to_string(i), "text/plain", false);
        runner.addRequest("report " + std::to_string(i), "text/plain", false);
    }
    EXPECT_EQ(runner.droppedCount(), 0u);
    EXPECT_EQ(runner.pendingCount(), reports + 2);  // the reports, the one in hand, one keep-alive
    server.hold(false);
    ASSERT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }, 20000));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i <= reports; ++i) {
        expected.push_back("report " + std::to_string(i));
        if (i == reports - 1) expected.push_back("keep-alive " + std::to_string(reports));
    }
    EXPECT_EQ(distinctBodies(server.all()), expected);
    runner.stop();
}

// Nothing listens: the report in hand waits at the head of the queue through round after
// round of tries, the queue stays within its bounds meanwhile, and once a server listens on
// the port it and every report the bounds kept arrive.
TEST(POSTRunnerBounds, ARefusingServerCostsABoundedQueueAndDeliveryResumesWhenItListens) {
    LogRecorder log;
    Outcomes outcomes;
    POSTRunner runner;
    outcomes.attachTo(runner);
    const std::uint16_t port = test_support::freePort();
    runner.setUrl("http://127.0.0.1:" + std::to_string(port) + "/reports");
    runner.start();
    const std::size_t reports = POSTRunner::kMaxQueuedReports * 3;
    for (std::size_t i = 0; i < reports; ++i) {
        runner.addRequest("report " + std::to_string(i), "text/plain", false);
        ASSERT_LE(runner.pendingCount(), POSTRunner::kMaxQueuedReports);
    }
    EXPECT_GE(runner.droppedCount(), reports - POSTRunner::kMaxQueuedReports);
    // A round of five tries fails; the report stays queued.
    ASSERT_TRUE(log.waitFor("HTTP POST error: ", GLOBAL::ERROR));
    ASSERT_TRUE(test_support::eventually([&] { return outcomes.failures >= 1; }, 10000));
    ASSERT_TRUE(log.waitFor("POST: Tried to send 5 times unsuccessfully, the report stays queued for the next try",
                            GLOBAL::ERROR));

    RecordingHttpServer server("", "", port);
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(test_support::eventually([&] { return runner.pendingCount() == 0; }, 30000));
    EXPECT_GE(outcomes.successes, static_cast<int>(POSTRunner::kMaxQueuedReports) - 10);
    // Nothing is lost but what the bound dropped.
    EXPECT_EQ(static_cast<std::size_t>(outcomes.successes) + runner.droppedCount(), reports);
    ASSERT_FALSE(server.all().empty());
    EXPECT_EQ(server.all().back().body, "report " + std::to_string(reports - 1));
    EXPECT_TRUE(log.waitFor("POST: delivering again", GLOBAL::ERROR));
    runner.stop();
}

// 2,000 reads a second, a report every 20 reads, to a server that takes the connection and
// never answers, or to a port nobody listens on: the stalled output keeps to its queue's
// bound, a second output fed the same reads delivers every one of them, and once the
// server answers (or listens) the stalled output delivers again, up to the last read.
TEST(POSTOutputBounds, AStalledOrRefusingServerCostsABoundedQueueWhileAnotherOutputDeliversEveryRead) {
    constexpr int kReadsPerSecond = 2000;
    constexpr int kSeconds = 5;
    constexpr int kReads = kReadsPerSecond * kSeconds;
    constexpr int kReadsPerReport = 20;
    const auto epc = [](int i) {
        std::string number = std::to_string(i);
        return "3008" + std::string(20 - number.size(), '0') + number;
    };
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refusing" : "never answering");
        LogRecorder log;
        const std::uint16_t port = test_support::freePort();
        std::unique_ptr<RecordingHttpServer> stalledServer;
        if (!refusing) {
            stalledServer = std::make_unique<RecordingHttpServer>("", "", port);
            ASSERT_TRUE(stalledServer->isListening());
            stalledServer->hold(true);
        }
        RecordingHttpServer healthyServer;
        POST_Dispatcher stalled;
        POST_Dispatcher healthy;
        stalled.update(everyNReads("http://127.0.0.1:" + std::to_string(port) + "/reports", kReadsPerReport));
        healthy.update(everyNReads(healthyServer.url(), kReadsPerReport));

        std::size_t mostPending = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            // Paced, not synchronised: the feed only sets the rate.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kReadsPerSecond));
            const auto read = tagRead(epc(i));
            stalled.update(read);
            healthy.update(read);
            mostPending = std::max(mostPending, stalled.getPendingReports());
        }
        EXPECT_LE(mostPending, POSTRunner::kMaxQueuedReports);
        EXPECT_GT(stalled.getDroppedReports(), 0u);
        EXPECT_TRUE(log.waitFor("POST: report queue full, dropping the oldest reports", GLOBAL::ERROR));

        // Every read reached the healthy server, each once.
        constexpr std::size_t kReports = kReads / kReadsPerReport;
        ASSERT_TRUE(healthyServer.waitForRequests(kReports, 20000));
        ASSERT_TRUE(test_support::eventually([&] { return healthy.getPendingReports() == 0; }, 10000));
        std::vector<int> seen(kReads, 0);
        const std::string key = "\"epc\":\"";
        for (const auto& request : healthyServer.all()) {
            for (std::size_t at = request.body.find(key); at != std::string::npos; at = request.body.find(key, at + 1)) {
                const int number = std::stoi(request.body.substr(at + key.size() + 4, 20));
                ASSERT_TRUE(number >= 0 && number < kReads);
                ++seen[number];
            }
        }
        for (int i = 0; i < kReads; ++i) ASSERT_EQ(seen[i], 1) << i;

        // The server answers (or listens) again: the stalled output delivers what it kept.
        std::unique_ptr<RecordingHttpServer> listening;
        if (refusing) {
            listening = std::make_unique<RecordingHttpServer>("", "", port);
            ASSERT_TRUE(listening->isListening());
        } else {
            stalledServer->hold(false);
        }
        RecordingHttpServer& server = refusing ? *listening : *stalledServer;
        ASSERT_TRUE(test_support::eventually([&] { return stalled.getPendingReports() == 0; }, 60000))
            << stalled.getPendingReports() << " reports still pending";
        ASSERT_FALSE(server.all().empty());
        EXPECT_NE(server.all().back().body.find("\"" + epc(kReads - 1) + "\""), std::string::npos);
        EXPECT_TRUE(log.waitFor("POST: delivering again", GLOBAL::ERROR));
        log.settle();
        EXPECT_EQ(log.count("POST: report queue full"), 1);
        std::cout << (refusing ? "refusing" : "never answering") << " server, " << kReads << " reads in " << kSeconds
                  << " s: at most " << mostPending << " reports pending, " << stalled.getDroppedReports()
                  << " dropped, " << server.count() << " delivered after" << std::endl;
    }
}

}  // namespace
