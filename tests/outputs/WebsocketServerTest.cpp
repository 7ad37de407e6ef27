// The websocket server output ("/websocket") and the live-read stream
// ("/api/v1/ws/epc-stream") on the program's web server, started on a free port, with
// python3-websockets clients.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/FormatterJson.h"
#include "outputs/FormatterXML.h"
#include "outputs/Liveread.h"
#include "outputs/WSServer_Dispatcher.h"
#include "outputs/WSServerHandler.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/outputs/WebsocketPeer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PausedWebsocketClient.h"
#include "tests/support/RecordingWebsocketClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Loopback.h"
#include "webserver/WebServer.h"
#include "webserver/WebsocketHandler.h"

namespace {

using outputs_test::CommandRecorder;
using outputs_test::eventually;
using outputs_test::TestContext;
using outputs_test::WebsocketPeer;

const std::string kMac = "00:16:25:12:34:56";

std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc("300833b2ddd9014000000001");
    read->setText(text);
    return read;
}

std::shared_ptr<TestContext> serverContext(bool enabled, int outputType = 0) {
    auto context = std::make_shared<TestContext>();
    context->getDataOutputSettings()->setWebSocketServerEnabled(enabled);
    context->getDataOutputSettings()->setWebSocketServerOutputType(outputType);
    context->getNetworkSettings()->setNetworkMacAddress(kMac);
    return context;
}

// The process-wide web server, on a free port for the whole suite (starting and stopping
// it costs time); each test brings its own routes.
struct WebsocketRoutes : ::testing::Test {
    static test_support::TempFolder* folder;
    static int port;
    LogRecorder log;

    static void SetUpTestSuite() {
        folder = new test_support::TempFolder();
        port = test_support::freePort();
        // A client that pauses is judged too slow only after a minute here: these tests pause a
        // client for as long as the machine takes to fill its queue, which under a sanitizer
        // on a busy machine can pass the program's own 10 s.
        WebServerLimits limits;
        limits.requestTimeoutMs = 60000;
        WebServer::getInstance()->start(std::to_string(port), folder->path, folder->file("selfsigned.pem"), limits);
    }
    static void TearDownTestSuite() {
        WebServer::getInstance()->stop();
        delete folder;
        folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(WebServer::getInstance()->isRunning()); }

    static std::string url(const std::string& route) { return "ws://127.0.0.1:" + std::to_string(port) + route; }
    // A client that is open, and whose ready event the handler has seen.
    template <typename Handler>
    std::unique_ptr<WebsocketPeer> openClient(const std::string& route, Handler& handler, std::size_t expectedOpen,
                                              std::vector<std::string> options = {}) {
        auto client = WebsocketPeer::client(url(route), std::move(options));
        EXPECT_EQ(client->next("open", test_support::kHelperWaitMs), "open");
        EXPECT_TRUE(eventually([&] { return handler.connectionCount() == expectedOpen; }));
        return client;
    }
};

test_support::TempFolder* WebsocketRoutes::folder = nullptr;
int WebsocketRoutes::port = 0;

// --- websocket server output ---

struct CountedWSHandler {
    WSServer_Subsystem::WSServerHandler& handler;
    std::size_t connectionCount() const { return handler.connectionCount(); }
};

TEST_F(WebsocketRoutes, ServerOutputSendsToEveryClientAndKeepsTheOthersWhenOneCloses) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    CountedWSHandler handler{output.getHandler()};
    output.update(serverContext(true));
    auto first = openClient("/websocket", handler, 1);
    output.update(tagRead("one"));
    EXPECT_EQ(first->next("message"), "message one");

    auto second = openClient("/websocket", handler, 2);
    output.update(tagRead("two"));
    EXPECT_EQ(second->next("message"), "message two");
    EXPECT_EQ(first->next("message"), "message two");

    // The newer client goes; the older one gets what follows.
    second->kill();
    ASSERT_TRUE(eventually([&] { return handler.connectionCount() == 1; }));
    output.update(tagRead("three"));
    EXPECT_EQ(first->next("message"), "message three");
    EXPECT_TRUE(log.waitFor("WSS: incomming client connection", GLOBAL::INFO, 3000, 2));
    log.settle();
    EXPECT_EQ(log.count("WSS: incomming client connection", GLOBAL::INFO), 2);
}

// A client that ends its connection with a close frame gets nothing more once the close
// is answered; what is sent before its close event goes to the older client that stays.
// A command text the handler refuses ends the connection the same way.
TEST(WSServerHandlerTargets, AClientThatIsEndingHandsTheRecordsToTheClientThatStays) {
    struct Case {
        const char* name;
        int opcode;
        std::string payload;
    };
    const Case cases[] = {
        {"close frame", Web::kOpcodeClose, std::string("\x03\xe8", 2)},
        {"refused text", Web::kOpcodeText, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WSServer_Subsystem::WSServerHandler handler([](const std::string& text) { return text != "refused"; });
        auto stays = std::make_shared<test_support::RecordingWebsocketClient>();
        auto ending = std::make_shared<test_support::RecordingWebsocketClient>();
        handler.handleReadyState(stays);
        handler.handleReadyState(ending);
        EXPECT_FALSE(handler.handleData(ending, c.opcode, c.payload.data(), c.payload.size()));
        handler.send("record");
        EXPECT_EQ(stays->texts(), std::vector<std::string>{"record"});
        EXPECT_TRUE(ending->texts().empty());
        handler.handleClose(ending);
        EXPECT_EQ(handler.connectionCount(), 1u);
    }
}

// A client whose opening the server finishes only after the output was switched off (its
// handshake was under way as the clients were told) is told too, and one that opens once
// the output is on again is kept.
TEST(WSServerHandlerTargets, AClientThatOpensAsTheOutputIsSwitchedOffIsToldToo) {
    WSServer_Subsystem::WSServerHandler handler([](const std::string&) { return true; });
    handler.closeAll(WebsocketConnections::kNormalClosure);
    auto late = std::make_shared<test_support::RecordingWebsocketClient>();
    handler.handleReadyState(late);
    ASSERT_EQ(late->frames.size(), 1u);
    EXPECT_EQ(late->frames[0].opcode, Web::kOpcodeClose);
    EXPECT_EQ(late->frames[0].payload, std::string("\x03\xe8", 2));

    handler.welcome();
    auto next = std::make_shared<test_support::RecordingWebsocketClient>();
    handler.handleReadyState(next);
    handler.send("record");
    EXPECT_EQ(next->texts(), std::vector<std::string>{"record"});
    EXPECT_TRUE(late->texts().empty());
}

TEST_F(WebsocketRoutes, ServerOutputFormatsByTheOutputType) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    CountedWSHandler handler{output.getHandler()};
    // Records whose document carries the MAC address: the JSON keep-alive, the XML tag report.
    const std::shared_ptr<GLOBAL::Response> keepalive = std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>");
    const std::shared_ptr<GLOBAL::Response> read = tagRead("x");
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        const auto context = serverContext(true, type);
        output.update(context);
        auto client = openClient("/websocket", handler, 1);
        const auto record = type == 1 ? keepalive : read;
        output.update(record);
        std::unique_ptr<Formatter_Subsystem::Formatter> formatter;
        if (type == 1) {
            formatter = std::make_unique<Formatter_Subsystem::FormatterJson>(context->getDataOutputSettings(), kMac);
        } else {
            formatter = std::make_unique<Formatter_Subsystem::FormatterXML>(context->getDataOutputSettings(), kMac);
        }
        const std::string expected = Formatter_Subsystem::formatResponse(*formatter, record);
        ASSERT_NE(expected.find(kMac), std::string::npos);
        EXPECT_EQ(client->next("message"), "message " + expected.substr(0, expected.find('\n')));
        client->kill();
        ASSERT_TRUE(eventually([&] { return handler.connectionCount() == 0; }));
    }
}

TEST_F(WebsocketRoutes, ServerOutputPassesClientTextOnAsTextCommands) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    CommandRecorder commands;
    output.attach(&commands);
    output.update(serverContext(true));
    auto client = WebsocketPeer::client(url("/websocket"), {"--send", "*d"});
    ASSERT_TRUE(eventually([&] { return commands.count() == 1; }, test_support::kHelperWaitMs));
    EXPECT_EQ(commands.take(), std::vector<std::string>{"*d"});
    client->kill();
    output.detach(&commands);
}

TEST_F(WebsocketRoutes, ServerOutputDisabledClosesItsClientsAndUnregistersTheRoute) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    CountedWSHandler handler{output.getHandler()};
    output.update(serverContext(true));
    auto before = openClient("/websocket", handler, 1);
    // A reconfiguration that keeps the output on keeps its clients.
    output.update(serverContext(true));
    output.update(tagRead("still open"));
    EXPECT_EQ(before->next("message"), "message still open");

    output.update(serverContext(false));
    EXPECT_FALSE(output.isRunning());
    // Switched off, it tells its client so with a normal close.
    EXPECT_EQ(before->next("closed"), "closed 1000");
    ASSERT_TRUE(eventually([&] { return handler.connectionCount() == 0; }));
    auto refused = WebsocketPeer::client(url("/websocket"));
    EXPECT_EQ(refused->nextLine(), "refused 404");  // the handshake fails: no "open"
    // Records wait while it is off (beside, possibly, the stopped thread's unused wake-up).
    const unsigned queued = output.getQueuedCount();
    output.update(tagRead("waited"));
    EXPECT_EQ(output.getQueuedCount(), queued + 1);

    // Switched on again, it serves new clients.
    output.update(serverContext(true));
    auto after = openClient("/websocket", handler, 1);
    output.update(tagRead("after"));
    EXPECT_EQ(after->next("message after"), "message after");
}

TEST_F(WebsocketRoutes, ServerOutputDropsTagRecordsBeyondTheAdmissionLimitButNotKeepalives) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    output.update(serverContext(true));
    output.stop();  // the queue only fills
    for (unsigned i = 0; i < WSServer_Subsystem::WSServer_Dispatcher::kTagAdmissionLimit; ++i) {
        output.update(tagRead("x"));
    }
    output.update(tagRead("dropped"));
    EXPECT_EQ(output.getQueuedCount(), 2000u);
    EXPECT_TRUE(log.waitFor("WSS QUEUE: skipping EPCs", GLOBAL::DEBUG));
    output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>"));
    EXPECT_EQ(output.getQueuedCount(), 2002u);
}

// Clients connect and go while records stream: the kept connections are shared between
// the web server's handler threads and "WSServerThread" (run under ThreadSanitizer in CI).
TEST_F(WebsocketRoutes, ServerOutputClientsComeAndGoWhileRecordsFlow) {
    WSServer_Subsystem::WSServer_Dispatcher output;
    CountedWSHandler handler{output.getHandler()};
    output.update(serverContext(true));
    std::atomic<bool> streaming{true};
    std::thread producer([&] {
        while (streaming) {
            output.update(tagRead("flow"));
            if (output.getQueuedCount() > 100) std::this_thread::yield();
        }
    });
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto client = WebsocketPeer::client(url("/websocket"));
        EXPECT_EQ(client->next("message", 10000), "message flow");
        client->kill();
        ASSERT_TRUE(eventually([&] { return handler.connectionCount() == 0; }));
    }
    streaming = false;
    producer.join();
}

// --- live-read stream ---

// The stream with its writes held until the test lets them go.
class HeldLiveread : public Liveread_Subsystem::Liveread {
public:
    ~HeldLiveread() override {
        release();
        shutdown();
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return holding; });
    }

protected:
    void writeRecord(const std::string& text) override {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        Liveread::writeRecord(text);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
};

TEST_F(WebsocketRoutes, LiveReadStreamsTagReadsAndLogRecordsOnlyWhileAClientIsConnected) {
    Liveread_Subsystem::Liveread stream;
    stream.update(tagRead("before"));
    EXPECT_EQ(stream.getQueuedCount(), 0u);
    EXPECT_FALSE(stream.isRunning());

    auto client = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute));
    ASSERT_EQ(client->next("open", test_support::kHelperWaitMs), "open");
    ASSERT_TRUE(eventually([&] { return stream.isRunning(); }));
    stream.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>"));
    stream.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    stream.update(tagRead("one"));
    stream.update(std::make_shared<GLOBAL::ResponseLogger>("mark"));
    EXPECT_EQ(client->nextLine(), "message one");
    EXPECT_EQ(client->nextLine(), "message mark");

    client->kill();
    EXPECT_TRUE(eventually([&] { return !stream.isRunning(); }));
}

TEST_F(WebsocketRoutes, LiveReadClosesAClientThatSendsFourBytesOrMore) {
    Liveread_Subsystem::Liveread stream;
    auto shortSender = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute), {"--send", "abc"});
    ASSERT_EQ(shortSender->next("open", test_support::kHelperWaitMs), "open");
    auto longSender = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute), {"--send", "abcd"});
    EXPECT_FALSE(longSender->next("closed").empty());
    // The first client is still there and streaming.
    ASSERT_TRUE(eventually([&] { return stream.isRunning() && stream.getHandler().hasConnection(); }));
    stream.update(tagRead("still"));
    EXPECT_EQ(shortSender->next("message"), "message still");
}

TEST_F(WebsocketRoutes, LiveReadKeepsStreamingToAClientWhenAnotherCloses) {
    Liveread_Subsystem::Liveread stream;
    auto first = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute));
    ASSERT_EQ(first->next("open", test_support::kHelperWaitMs), "open");
    ASSERT_TRUE(eventually([&] { return stream.isRunning(); }));
    auto second = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute));
    ASSERT_EQ(second->next("open", test_support::kHelperWaitMs), "open");
    ASSERT_TRUE(eventually([&] { return stream.getHandler().connectionCount() == 2; }));
    stream.update(tagRead("both"));
    EXPECT_EQ(second->next("message"), "message both");
    EXPECT_EQ(first->next("message"), "message both");

    second->kill();
    ASSERT_TRUE(eventually([&] { return stream.getHandler().connectionCount() == 1; }));
    stream.update(tagRead("after"));
    EXPECT_EQ(first->next("message"), "message after");
    EXPECT_TRUE(stream.isRunning());
}

TEST_F(WebsocketRoutes, LiveReadDropsTagReadsBeyondTheAdmissionLimitButNotLogRecords) {
    HeldLiveread stream;
    auto client = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute));
    ASSERT_EQ(client->next("open", test_support::kHelperWaitMs), "open");
    ASSERT_TRUE(eventually([&] { return stream.isRunning(); }));
    stream.update(tagRead("held"));
    ASSERT_TRUE(stream.waitUntilHeld());
    for (unsigned i = 0; i < Liveread_Subsystem::Liveread::kTagAdmissionLimit; ++i) {
        stream.update(tagRead("x"));
    }
    stream.update(tagRead("dropped"));
    EXPECT_EQ(stream.getQueuedCount(), 2000u);
    EXPECT_TRUE(log.waitFor("LR QUEUE: skipping EPCs", GLOBAL::DEBUG));
    stream.update(std::make_shared<GLOBAL::ResponseLogger>("mark"));
    EXPECT_EQ(stream.getQueuedCount(), 2001u);
    stream.release();
    EXPECT_EQ(client->next("message"), "message held");
    client->kill();
    EXPECT_TRUE(eventually([&] { return !stream.isRunning(); }, 10000));
}

// Clients connect and go while reads stream (run under ThreadSanitizer in CI).
TEST_F(WebsocketRoutes, LiveReadClientsComeAndGoWhileReadsFlow) {
    Liveread_Subsystem::Liveread stream;
    std::atomic<bool> streaming{true};
    std::thread producer([&] {
        while (streaming) {
            stream.update(tagRead("flow"));
            if (stream.getQueuedCount() > 100) std::this_thread::yield();
        }
    });
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Both waits only end a hang: the reads flow all the time, and the client's start
        // (a Python process) is what takes long on a loaded machine.
        auto client = WebsocketPeer::client(url(Liveread_Subsystem::Liveread::kRoute));
        EXPECT_EQ(client->next("message", test_support::kHelperWaitMs), "message flow");
        client->kill();
        ASSERT_TRUE(eventually([&] { return !stream.getHandler().hasConnection(); }, test_support::kHangBoundMs));
    }
    streaming = false;
    producer.join();
}

// A live-read client that stops reading, beside two that read: the two get every record,
// in order, and are never held back; the paused one skips what does not fit in its queue,
// and once it reads again it is told how many it missed, before the next record it gets.
// The log says when it begins to skip and, once it was told, how many it missed.
TEST_F(WebsocketRoutes, LiveReadClientThatStopsReadingSkipsAndIsToldWhileTheOthersGetEveryRecord) {
    const std::string route = Liveread_Subsystem::Liveread::kRoute;
    Liveread_Subsystem::Liveread stream;
    auto fastA = openClient(route, stream.getHandler(), 1);
    auto fastB = openClient(route, stream.getHandler(), 2);
    test_support::PausedWebsocketClient paused(port, route);
    ASSERT_TRUE(paused.isOpen()) << paused.answer();
    ASSERT_TRUE(eventually([&] { return stream.getHandler().connectionCount() == 3; }));

    const std::string filler(4000, 'x');
    int written = 0;
    // `count` records; the next ones go once both reading clients have the last, so that a
    // burst (at most 256 kB) always fits in their queues.
    const auto burst = [&](int count) {
        for (int i = 0; i < count; ++i) stream.update(tagRead(std::to_string(written++) + ":" + filler));
        const std::string last = "message " + std::to_string(written - 1) + ":";
        return !fastA->next(last).empty() && !fastB->next(last).empty();
    };
    const std::string beginsToSkip = "WEB: websocket client 127.0.0.1 on " + route + " does not keep up";
    while (log.count(beginsToSkip, GLOBAL::WARNING) == 0) {
        ASSERT_TRUE(burst(64)) << written << " records written";
        ASSERT_LT(written, 64 * 1000) << "the paused client never skipped";
    }
    ASSERT_TRUE(burst(64));  // more, of which it skips some or all

    // It reads again: what its queue held, then the notice with the next record written.
    std::vector<std::string> got;
    const std::string noticeEnd = " message(s) skipped: this client did not keep up";
    const auto toldThenRecord = [&] {
        for (std::size_t i = 0; i + 1 < got.size(); ++i) {
            if (got[i].find(noticeEnd) != std::string::npos) return true;
        }
        return false;
    };
    while (!toldThenRecord()) {
        ASSERT_LT(written, 64 * 2000) << "the paused client was never told";
        std::string text;
        while (paused.nextText(text, 200)) got.push_back(text);
        ASSERT_TRUE(burst(1));
    }

    // Each reading client: every record, in order, and nothing else.
    for (auto* client : {fastA.get(), fastB.get()}) {
        int expected = 0;
        for (const std::string& line : client->lines()) {
            if (line.rfind("message ", 0) != 0) continue;
            EXPECT_EQ(line, "message " + std::to_string(expected) + ":" + filler);
            ++expected;
        }
        EXPECT_EQ(expected, written);
    }
    // The paused one: records in order, each gap told by a notice right before the record
    // after it, with the gap's size.
    int next = 0;
    std::size_t toldSkipped = 0;
    std::vector<std::size_t> notices;
    std::size_t pending = 0;
    for (const std::string& text : got) {
        const std::size_t end = text.find(noticeEnd);
        if (end != std::string::npos) {
            pending = std::stoul(text.substr(0, end));
            EXPECT_GT(pending, 0u);
            toldSkipped += pending;
            notices.push_back(pending);
            continue;
        }
        EXPECT_EQ(text, std::to_string(next + static_cast<int>(pending)) + ":" + filler);
        next = std::stoi(text.substr(0, text.find(':'))) + 1;
        pending = 0;
    }
    EXPECT_GT(toldSkipped, 0u);
    for (const std::size_t skipped : notices) {
        EXPECT_TRUE(log.waitFor("WEB: " + std::to_string(skipped) + " message(s) skipped for websocket client 127.0.0.1 on " +
                                    route + ", which did not keep up",
                                GLOBAL::WARNING));
    }
}

// --- who keeps a websocket handler ---

// The server calls a route's handler for as long as a client opened on it stays open, also
// after the route was removed: a server of its own, so the test can stop it.
struct WebsocketHandlerLife : ::testing::Test {
    void SetUp() override {
        port = test_support::freePort();
        server.start(std::to_string(port), folder.path, folder.file("selfsigned.pem"));
        ASSERT_TRUE(server.isRunning());
        handler->disconnect = [count = closes] { ++*count; };
        server.addWebSocketHandler("/life", handler);
        client = WebsocketPeer::client("ws://127.0.0.1:" + std::to_string(port) + "/life");
        ASSERT_EQ(client->next("open", test_support::kHelperWaitMs), "open");
        ASSERT_TRUE(eventually([&] { return handler->connectionCount() == 1; }));
    }

    test_support::TempFolder folder;
    WebServer server;
    int port = 0;
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Handler::WebsocketHandler> handler = std::make_shared<Handler::WebsocketHandler>();
    std::unique_ptr<WebsocketPeer> client;
};

TEST_F(WebsocketHandlerLife, TheServerKeepsARemovedHandlerUntilItsStopHasClosedTheClients) {
    const std::weak_ptr<Handler::WebsocketHandler> watch = handler;
    server.removeWebSocketHandler("/life");
    handler.reset();
    EXPECT_FALSE(watch.expired());
    server.stop();
    // The close of the client still open reached the handler, which went only after it.
    EXPECT_EQ(closes->load(), 1);
    EXPECT_TRUE(watch.expired());
}

TEST_F(WebsocketHandlerLife, ADetachedHandlerCallsNothingWhenItsClientCloses) {
    handler->detach();
    client->kill();
    ASSERT_TRUE(eventually([&] { return handler->connectionCount() == 0; }));
    EXPECT_EQ(closes->load(), 0);
}

}  // namespace
