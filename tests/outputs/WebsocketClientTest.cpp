// The websocket client output against a real websocket server (python3-websockets) on
// loopback: what it sends, what it takes in, how it holds the connection.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "outputs/Websocket_Dispatcher.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/outputs/WebsocketPeer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/StallingWebsocketServer.h"

namespace {

using outputs_test::CommandRecorder;
using outputs_test::TestContext;
using outputs_test::WebsocketPeer;
using std::chrono::milliseconds;

constexpr milliseconds kPause{60};
const Websocket_Subsystem::WebsocketBackoff kTestBackoff{kPause, milliseconds(2000)};
const std::string kMac = "00:16:25:12:34:56";

std::shared_ptr<TestContext> clientContext(bool enabled, const std::string& url, int outputType = 0) {
    auto context = std::make_shared<TestContext>();
    auto output = context->getDataOutputSettings();
    output->setWebSocketEnabled(enabled);
    output->setWebSocketUrl(url);
    output->setWebSocketOutputType(outputType);
    context->getNetworkSettings()->setNetworkMacAddress(kMac);
    return context;
}

std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc("300833b2ddd9014000000001");
    read->setText(text);
    return read;
}

struct WebsocketClientOutput : ::testing::Test {
    LogRecorder log;
    Websocket_Subsystem::Websocket_Dispatcher output{kTestBackoff};
    Websocket_Subsystem::WebsocketClientBeast& client =
        static_cast<Websocket_Subsystem::WebsocketClientBeast&>(output.getClient());
    CommandRecorder commands;

    // Records sent before the client has seen its connection open are lost by design.
    bool clientOpen() { return outputs_test::eventually([&] { return client.isOpen(); }, 5000); }

    void SetUp() override { output.attach(&commands); }
    void TearDown() override {
        output.update(clientContext(false, ""));
        output.detach(&commands);
    }
};

TEST_F(WebsocketClientOutput, SendsEachRecordAsOneMessageInTheChosenFormat) {
    struct Case {
        int outputType;
        std::function<std::string(const std::shared_ptr<GLOBAL::Response>&,
                                  const std::shared_ptr<INTERFACES::IDataOutputSettings>&)>
            expected;
    };
    const Case cases[] = {
        {0, [](const auto& record, const auto&) { return record->toString(); }},
        // JSON without the MAC address; XML with it.
        {1,
         [](const auto& record, const auto& settings) {
             Formatter_Subsystem::FormatterJson json(settings, "");
             return Formatter_Subsystem::formatResponse(json, record);
         }},
        {2,
         [](const auto& record, const auto& settings) {
             Formatter_Subsystem::FormatterXML xml(settings, kMac);
             return Formatter_Subsystem::formatResponse(xml, record);
         }},
    };
    auto server = WebsocketPeer::server(0);
    ASSERT_NE(server->port(), 0);
    // A new format keeps the connection to the same server: every case goes on the first.
    const int connection = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputType);
        auto context = clientContext(true, server->url(), c.outputType);
        output.update(context);
        if (c.outputType == cases[0].outputType) {
            ASSERT_FALSE(server->next("open 1").empty());
        }
        ASSERT_TRUE(clientOpen());

        const std::vector<std::shared_ptr<GLOBAL::Response>> records{
            tagRead("300833b2ddd9014000000001"), std::make_shared<GLOBAL::ResponseLogger>("<MARK>"),
            std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>")};
        // Status texts are never sent.
        output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
        for (const auto& record : records) output.update(record);
        for (const auto& record : records) {
            const std::string expected = c.expected(record, context->getDataOutputSettings());
            const std::string prefix = "message " + std::to_string(connection) + " ";
            std::string line = server->next(prefix);
            ASSERT_FALSE(line.empty());
            line.erase(0, prefix.size());
            // The peer prints line by line: compare the first line of multi-line texts.
            EXPECT_EQ(line, expected.substr(0, expected.find('\n')));
        }
    }
    // Keep-alives in JSON carry an empty MAC address.
    Formatter_Subsystem::FormatterJson json(clientContext(true, "")->getDataOutputSettings(), "");
    EXPECT_NE(Formatter_Subsystem::formatResponse(json, std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"))
                  .find("\"mac_address\":\"\""),
              std::string::npos);
}

// As on the raw TCP and serial ports: a command ends with CR, LF, CRLF or the message's
// end, and a message may carry several lines.
TEST_F(WebsocketClientOutput, TextFromTheServerBecomesATextCommandWhateverItsLineEnd) {
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"no line end", "*rr", {"*rr"}},
        {"CR", "*i\r", {"*i"}},
        {"LF", "*i\n", {"*i"}},
        {"CRLF", "*i\r\n", {"*i"}},
        {"two lines", "*i\r\n*d\n", {"*i", "*d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = WebsocketPeer::server(0, {"--greet", c.sent});
        ASSERT_NE(server->port(), 0);
        output.update(clientContext(true, server->url()));
        ASSERT_TRUE(outputs_test::eventually([&] { return commands.count() == c.commands.size(); }, 5000));
        EXPECT_EQ(commands.take(), c.commands);
        output.update(clientContext(false, ""));
        ASSERT_TRUE(outputs_test::eventually([&] { return !client.isOpen(); }, 5000));
    }
}

TEST_F(WebsocketClientOutput, DisablingClosesWithGoingAwayAndStopsForGood) {
    auto server = WebsocketPeer::server(0);
    ASSERT_NE(server->port(), 0);
    output.update(clientContext(true, server->url()));
    ASSERT_FALSE(server->next("open 1").empty());
    output.update(clientContext(false, server->url()));
    EXPECT_EQ(server->next("close 1"), "close 1 1001");
    EXPECT_FALSE(output.isRunning());
    // Records are no longer taken. (The stop's wake-up stays queued when the send thread had
    // not yet begun its loop; the next loop skips it.)
    const unsigned queued = output.getQueuedCount();
    output.update(tagRead("x\r\n"));
    EXPECT_EQ(output.getQueuedCount(), queued);
    ASSERT_TRUE(outputs_test::eventually([&] { return client.getEndedConnections() == 1; }));
    EXPECT_EQ(client.getReconnections(), 0u);
}

TEST_F(WebsocketClientOutput, ANewContextReplacesTheConnectionWithoutOpeningASecond) {
    auto server = WebsocketPeer::server(0);
    ASSERT_NE(server->port(), 0);
    output.update(clientContext(true, server->url()));
    ASSERT_FALSE(server->next("open 1").empty());
    // Another URL of the same server: the connection is replaced.
    output.update(clientContext(true, server->url() + "again"));
    // The replaced connection's end has been handled and led to no reconnection.
    ASSERT_TRUE(outputs_test::eventually([&] { return client.getEndedConnections() == 1; }, 5000));
    EXPECT_EQ(client.getReconnections(), 0u);
    ASSERT_TRUE(clientOpen());
    output.update(tagRead("after"));
    EXPECT_EQ(server->next("message"), "message 2 after");
}

TEST_F(WebsocketClientOutput, ReconnectsAfterTheServerRestarts) {
    auto server = WebsocketPeer::server(0);
    const int port = server->port();
    ASSERT_NE(port, 0);
    output.update(clientContext(true, server->url()));
    ASSERT_FALSE(server->next("open 1").empty());
    server->kill();
    // While the server is away every attempt fails with a warning.
    ASSERT_TRUE(log.waitFor("WebSocket client error", GLOBAL::WARNING, 5000, 2));
    server = WebsocketPeer::server(port);
    ASSERT_EQ(server->port(), port);
    ASSERT_FALSE(server->next("open 1", 10000).empty());
    ASSERT_TRUE(clientOpen());
    output.update(tagRead("back"));
    EXPECT_EQ(server->next("message"), "message 1 back");
}

// A server that accepts every connection and drops it at once: the attempts must not follow
// each other in a tight loop, but with pauses that grow.
TEST_F(WebsocketClientOutput, AServerThatDropsEveryConnectionIsRetriedWithGrowingPauses) {
    const int listener = test_support::bindLoopback(0, true);
    ASSERT_GE(listener, 0);
    const int port = test_support::boundPort(listener);
    std::vector<std::chrono::steady_clock::time_point> accepted;
    std::thread acceptor([&] {
        for (int i = 0; i < 4; ++i) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            accepted.push_back(std::chrono::steady_clock::now());
            ::close(fd);
        }
    });
    output.update(clientContext(true, "ws://127.0.0.1:" + std::to_string(port) + "/"));
    acceptor.join();
    ::close(listener);
    ASSERT_EQ(accepted.size(), 4u);
    // Each attempt starts only after its pause; the pauses double.
    EXPECT_GE(accepted[1] - accepted[0], kPause);
    EXPECT_GE(accepted[2] - accepted[1], 2 * kPause);
    EXPECT_GE(accepted[3] - accepted[2], 4 * kPause);
    // Each drop was logged before the next attempt; the lines reach the recorder through the
    // logger's own thread.
    log.settle();
    EXPECT_GE(log.count("WebSocket client error", GLOBAL::WARNING), 3);
}

// The server speaks as RFC 6455 asks of it, and the client answers in kind.
TEST_F(WebsocketClientOutput, AServersCloseIsAnsweredWithItsCodeAndTheConnectionOpensAgain) {
    auto server = WebsocketPeer::server(0, {"--close-at-once"});
    ASSERT_NE(server->port(), 0);
    output.update(clientContext(true, server->url()));
    EXPECT_EQ(server->next("close 1"), "close 1 1000");
    EXPECT_FALSE(server->next("open 2").empty());
    EXPECT_EQ(log.count("WebSocket client error"), 0);
}

TEST_F(WebsocketClientOutput, AServersPingIsAnsweredAndTheConnectionGoesOn) {
    auto server = WebsocketPeer::server(0, {"--ping"});
    ASSERT_NE(server->port(), 0);
    output.update(clientContext(true, server->url()));
    EXPECT_FALSE(server->next("pong 1").empty());
    ASSERT_TRUE(clientOpen());
    output.update(tagRead("after"));
    EXPECT_EQ(server->next("message"), "message 1 after");
}

// A server cannot make the client hold more than the limit of one message: a longer one
// ends the connection with "message too big", and a new one is opened.
TEST_F(WebsocketClientOutput, AMessageBeyondTheLimitIsRefusedWithCode1009AndNotDelivered) {
    const std::size_t limit = Websocket_Subsystem::WebsocketClientBeast::kMaxReceivedBytes;
    {
        auto server = WebsocketPeer::server(0, {"--greet-bytes", std::to_string(limit)});
        ASSERT_NE(server->port(), 0);
        output.update(clientContext(true, server->url()));
        ASSERT_TRUE(outputs_test::eventually([&] { return commands.count() == 1; }, 5000));
        EXPECT_EQ(commands.take(), std::vector<std::string>{std::string(limit, 'x')});
    }
    auto server = WebsocketPeer::server(0, {"--greet-bytes", std::to_string(limit + 1)});
    ASSERT_NE(server->port(), 0);
    output.update(clientContext(true, server->url()));
    EXPECT_EQ(server->next("close 1"), "close 1 1009");
    EXPECT_FALSE(server->next("open 2").empty());
    EXPECT_TRUE(log.waitFor("WebSocket client: a message of more than " + std::to_string(limit) +
                                " bytes from the server, the connection is closed",
                            GLOBAL::WARNING));
    EXPECT_EQ(commands.count(), 0u);
}

// The server may count the connection open as soon as it answered: closing while the answer
// is on its way still ends with a close frame, not a connection dropped without a word.
TEST_F(WebsocketClientOutput, AClientClosedDuringItsOpeningHandshakeSendsGoingAwayOnceOpen) {
    test_support::StallingWebsocketServer server;
    ASSERT_TRUE(server.isListening());
    server.holdHandshakes();
    server.resume();
    output.update(clientContext(true, server.url()));
    ASSERT_TRUE(server.waitForRequest());
    output.update(clientContext(false, ""));
    server.releaseHandshake();
    EXPECT_TRUE(server.waitForCloseCode(1001));
    ASSERT_TRUE(outputs_test::eventually([&] { return client.getEndedConnections() == 1; }, 5000));
    EXPECT_EQ(client.getReconnections(), 0u);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(log.count("WebSocket client error"), 0);
}

TEST_F(WebsocketClientOutput, AUrlTheClientRefusesIsLoggedOnceAndNotRetried) {
    // Beyond these the refusals are listed in WebsocketUrlTest.
    for (const std::string url : {"wss://127.0.0.1:1/", "not a url", "ws://127.0.0.1:1/a\r\nX: y", "ws://u@127.0.0.1:1/"}) {
        SCOPED_TRACE(url);
        log.clear();
        output.update(clientContext(true, url));
        ASSERT_TRUE(log.waitFor("WebSocket client: the server URL is refused", GLOBAL::ERROR));
        log.settle();
        EXPECT_EQ(log.count("WebSocket client: the server URL is refused"), 1);
        EXPECT_EQ(log.count("WebSocket client error"), 0);
    }
}

TEST_F(WebsocketClientOutput, TagRecordsBeyondTheAdmissionLimitAreDroppedButMarkerLinesPass) {
    // Enabled, but with the sending thread stopped so the queue only fills.
    output.update(clientContext(true, "wss://127.0.0.1:1/"));
    output.stop();
    for (unsigned i = 0; i < Websocket_Subsystem::Websocket_Dispatcher::kTagAdmissionLimit; ++i) {
        output.update(tagRead("x\r\n"));
    }
    EXPECT_EQ(output.getQueuedCount(), 2000u);
    output.update(tagRead("dropped\r\n"));
    output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    EXPECT_EQ(output.getQueuedCount(), 2000u);
    EXPECT_TRUE(log.waitFor("WSC QUEUE: skipping EPCs", GLOBAL::DEBUG, 3000, 2));
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>"));
    EXPECT_EQ(output.getQueuedCount(), 2001u);
}

// The process's resident memory in kB, for the record of a long run.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return -1;
}

// A server that takes the connection and never reads, fed at 2,000 reads a second: the
// client's queues stay within their bounds (the oldest records go, counted and logged once),
// a second output fed the same reads delivers every one of them, and once the server reads
// again it gets the newest records in order and everything sent after.
TEST(WebsocketClientBounds, AServerThatNeverReadsCostsBoundedMemoryAndGetsTheNewestRecordsWhenItReads) {
    using Websocket_Subsystem::WebsocketClientBeast;
    constexpr int kReadsPerSecond = 2000;
    constexpr int kSeconds = 10;
    constexpr int kReads = kReadsPerSecond * kSeconds;
    // Reads on their way to the healthy peer at most: 200 kB, well within the client's bounds.
    constexpr int kHealthyWindow = 200;
    LogRecorder log;
    // Each read's text: its number, then padding to a kilobyte.
    const auto text = [](int i) {
        std::string line = std::to_string(i) + ",";
        line.resize(1022, 'x');
        return line + "\r\n";
    };
    // The healthy peer checks each read as it comes instead of keeping it.
    std::mutex healthyMutex;
    std::condition_variable healthyChanged;
    int healthyCount = 0;
    int healthyMismatches = 0;
    test_support::StallingWebsocketServer healthy([&](const std::string& message) {
        std::lock_guard<std::mutex> lock(healthyMutex);
        if (message != text(healthyCount)) ++healthyMismatches;
        ++healthyCount;
        healthyChanged.notify_all();
    });
    test_support::StallingWebsocketServer stalled;
    ASSERT_TRUE(stalled.isListening() && healthy.isListening());
    healthy.resume();
    Websocket_Subsystem::Websocket_Dispatcher stalledOutput{kTestBackoff};
    Websocket_Subsystem::Websocket_Dispatcher healthyOutput{kTestBackoff};
    auto& client = static_cast<WebsocketClientBeast&>(stalledOutput.getClient());
    auto& healthyClient = static_cast<WebsocketClientBeast&>(healthyOutput.getClient());
    stalledOutput.update(clientContext(true, stalled.url()));
    healthyOutput.update(clientContext(true, healthy.url()));
    ASSERT_TRUE(stalled.waitForHandshake());
    ASSERT_TRUE(outputs_test::eventually([&] { return client.isOpen() && healthyClient.isOpen(); }, 5000));

    const long rssBefore = residentKb();
    std::size_t mostWaiting = 0, mostInSendQueue = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
        // Paced by the clock, and held back only while the healthy output lags a window
        // behind: on a slow or loaded machine its peer may not keep up with the rate, and
        // then it too would drop reads. Only the stalled output is to fall behind here.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kReadsPerSecond));
        {
            std::unique_lock<std::mutex> lock(healthyMutex);
            ASSERT_TRUE(healthyChanged.wait_for(lock, std::chrono::seconds(20),
                                                [&] { return healthyCount >= i - kHealthyWindow; }))
                << "the healthy output is " << i - healthyCount << " reads behind";
        }
        auto read = tagRead(text(i));
        stalledOutput.update(read);
        healthyOutput.update(read);
        mostWaiting = std::max(mostWaiting, client.getWaitingBytes());
        mostInSendQueue = std::max(mostInSendQueue, client.getSendQueuedBytes());
    }
    const long rssAfter = residentKb();
    std::cout << "stalled peer, " << kReads << " reads in " << kSeconds << " s: resident " << rssBefore << " kB -> "
              << rssAfter << " kB; most waiting " << mostWaiting << " B, most in the send queue " << mostInSendQueue
              << " B; dropped " << client.getDroppedCount() << std::endl;
    EXPECT_LE(mostWaiting, WebsocketClientBeast::kMaxWaitingBytes);
    EXPECT_LE(mostInSendQueue, WebsocketClientBeast::kSendQueueLimit + text(0).size());
    EXPECT_GT(client.getDroppedCount(), 0u);
    EXPECT_TRUE(log.waitFor("WebSocket client: the server does not read, dropping the oldest records", GLOBAL::WARNING));

    // The other output delivered every read, in order.
    {
        std::unique_lock<std::mutex> lock(healthyMutex);
        EXPECT_TRUE(healthyChanged.wait_for(lock, std::chrono::seconds(20), [&] { return healthyCount >= kReads; }))
            << healthyCount << " reads arrived, the healthy client dropped " << healthyClient.getDroppedCount();
        EXPECT_EQ(healthyCount, kReads);
        EXPECT_EQ(healthyMismatches, 0);
    }
    EXPECT_EQ(healthyClient.getDroppedCount(), 0u);

    // The server reads again: the records kept come in order, then what is sent now.
    stalled.resume();
    stalledOutput.update(std::make_shared<GLOBAL::ResponseLogger>("<END>\r\n"));
    ASSERT_TRUE(stalled.waitForMessage([](const std::string& m) { return m == "<END>\r\n"; }, 20000));
    const auto kept = stalled.received();
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.back(), "<END>\r\n");
    EXPECT_EQ(kept[kept.size() - 2], text(kReads - 1));
    int previous = -1;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const int number = std::stoi(kept[i]);
        ASSERT_GT(number, previous) << "out of order at " << i;
        previous = number;
    }
    // Every read either arrived or was counted as dropped.
    EXPECT_EQ(kept.size() - 1 + client.getDroppedCount(), static_cast<std::size_t>(kReads));
    EXPECT_TRUE(log.waitFor("WebSocket client: the server reads again, " + std::to_string(client.getDroppedCount()) +
                                " record(s) were dropped while the server did not read",
                            GLOBAL::WARNING));
    log.settle();
    EXPECT_EQ(log.count("WebSocket client: the server does not read"), 1);
    EXPECT_EQ(log.count("WebSocket client: the server reads again"), 1);
    EXPECT_EQ(client.getWaitingBytes(), 0u);
    stalledOutput.update(clientContext(false, ""));
    healthyOutput.update(clientContext(false, ""));
}

// Nothing listens at first: records sent meanwhile are lost (no connection), nothing
// piles up, and once a server listens the client connects and delivers again.
TEST(WebsocketClientBounds, ARefusingServerCostsNothingAndDeliveryResumesWhenOneListens) {
    LogRecorder log;
    Websocket_Subsystem::Websocket_Dispatcher output{kTestBackoff};
    auto& client = static_cast<Websocket_Subsystem::WebsocketClientBeast&>(output.getClient());
    const int port = outputs_test::freePort();
    output.update(clientContext(true, "ws://127.0.0.1:" + std::to_string(port) + "/"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4000; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(500LL * i));
        output.update(tagRead(std::to_string(i) + "\r\n"));
        ASSERT_EQ(client.getWaitingBytes(), 0u);
    }
    EXPECT_TRUE(outputs_test::eventually([&] { return output.getQueuedCount() == 0; }, 5000));
    EXPECT_FALSE(client.isOpen());
    auto server = WebsocketPeer::server(port);
    ASSERT_EQ(server->port(), port);
    ASSERT_TRUE(outputs_test::eventually([&] { return client.isOpen(); }, 10000));
    output.update(tagRead("after\r\n"));
    EXPECT_FALSE(server->next("message 1 after").empty());
    output.update(clientContext(false, ""));
}

}  // namespace
