// The web server's websocket side as a raw client meets it: the handshake, messages in
// fragments, pings, a message beyond the size bound, and a client that stops reading while
// a route sends to it. Frames are written and read by hand over a loopback socket, so
// every byte the server sends is checked.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

namespace {

using test_support::TcpClient;

// Records what the server hands the route; the test waits for it.
class RecordingRoute : public Web::WebsocketRoute {
public:
    void handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) override {
        std::lock_guard<std::mutex> lock(mutex);
        clients.push_back(client);
        changed.notify_all();
    }
    bool handleData(const std::shared_ptr<Web::WebsocketClient>&, int opcode, const char* data,
                    std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(std::to_string(opcode) + ":" + std::string(data, length));
        changed.notify_all();
        return opcode != Web::kOpcodeClose;
    }
    void handleClose(const std::shared_ptr<Web::WebsocketClient>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++closes;
        changed.notify_all();
    }

    template <class Condition>
    bool waitFor(Condition condition, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Web::WebsocketClient>> clients;
    std::vector<std::string> messages;
    int closes = 0;
};

// A client frame: masked, as clients must send.
std::string clientFrame(int opcode, const std::string& payload, bool fin = true) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// A server frame (unmasked, payload below 126 bytes): opcode and payload.
std::string serverFrame(int opcode, const std::string& payload) {
    return std::string(1, static_cast<char>(0x80 | opcode)) + static_cast<char>(payload.size()) + payload;
}

class WebsocketProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        route = std::make_shared<RecordingRoute>();
        port = test_support::freePort();
        WebServerLimits limits;
        limits.requestTimeoutMs = 1000;
        limits.notFoundPage.clear();  // a plain 404
        server.start(std::to_string(port), folder.path, folder.file("cert.pem"), limits);
        ASSERT_TRUE(server.isRunning());
        server.addWebSocketHandler("/ws", route);
    }
    void TearDown() override { server.stop(); }

    // The RFC's sample key, whose accept value is known.
    std::string handshake(TcpClient& client) {
        client.write("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = client.read(1, 5000);
            if (more.empty()) break;
            head += more;
        }
        return head;
    }

    test_support::TempFolder folder;
    std::uint16_t port = 0;
    WebServer server;
    std::shared_ptr<RecordingRoute> route;
};

TEST_F(WebsocketProtocol, FragmentedMessagesArriveWholeAndPingsAreAnswered) {
    TcpClient client(port);
    ASSERT_TRUE(client.isConnected());
    const std::string head = handshake(client);
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    ASSERT_TRUE(route->waitFor([&] { return route->clients.size() == 1; }));

    // A ping between the fragments of a message is answered at once with its payload.
    client.write(clientFrame(Web::kOpcodeText, "hello ", false) + clientFrame(Web::kOpcodePing, "are you there") +
                 clientFrame(Web::kOpcodeContinuation, "world"));
    const std::string pong = serverFrame(Web::kOpcodePong, "are you there");
    EXPECT_EQ(client.read(pong.size(), 5000), pong);
    ASSERT_TRUE(route->waitFor([&] { return route->messages.size() == 1; }));
    EXPECT_EQ(route->messages[0], "1:hello world");

    // What the route sends arrives as one text frame.
    EXPECT_GT(route->clients[0]->send(Web::kOpcodeText, "to the client", 13), 0);
    const std::string text = serverFrame(Web::kOpcodeText, "to the client");
    EXPECT_EQ(client.read(text.size(), 5000), text);

    // The client's close reaches the route, which answers it; then the connection ends.
    client.write(clientFrame(Web::kOpcodeClose, std::string("\x03\xe8", 2)));
    ASSERT_TRUE(route->waitFor([&] { return route->messages.size() == 2; }));
    EXPECT_EQ(route->messages[1], std::string("8:\x03\xe8", 4));
    EXPECT_TRUE(client.closedByServer(5000));
    EXPECT_TRUE(route->waitFor([&] { return route->closes == 1; }));
}

// Frames the server must not take: unmasked, and a message beyond the bound. Each is
// answered with a close frame of its reason, and the route hears only of the close.
TEST_F(WebsocketProtocol, AnUnmaskedFrameOrAnOverlongMessageClosesTheClientWithItsReason) {
    struct Case {
        const char* name;
        std::string frame;
        std::string closeCode;
    };
    std::string unmasked = clientFrame(Web::kOpcodeText, "x");
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7f);
    unmasked.erase(2, 4);
    const std::vector<Case> cases = {
        {"unmasked", unmasked, "\x03\xea"},  // 1002, protocol error
        {"overlong", clientFrame(Web::kOpcodeText, std::string(64 * 1024 + 1, 'a')), "\x03\xf1"},  // 1009
    };
    int closes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client(port);
        ASSERT_EQ(handshake(client).rfind("HTTP/1.1 101 ", 0), 0u);
        client.write(c.frame);
        const std::string close = serverFrame(Web::kOpcodeClose, c.closeCode);
        EXPECT_EQ(client.read(close.size(), 5000), close);
        EXPECT_TRUE(client.closedByServer(5000));
        ++closes;
        EXPECT_TRUE(route->waitFor([&] { return route->closes == closes; }));
    }
    std::lock_guard<std::mutex> lock(route->mutex);
    EXPECT_TRUE(route->messages.empty());
}

// A client that stops reading fills its queue; the route's sender is then told at once
// (-1), never held, while the server goes on answering others. Every frame counts in the
// queue, an empty one too. Once the client is gone, a send fails at once.
TEST_F(WebsocketProtocol, AClientThatStopsReadingHoldsItsSenderOnlyUpToTheTimeOut) {
    struct Case {
        const char* name;
        std::size_t record;
        std::size_t mostTaken;  // frames: the queue, and what the sockets' buffers hold
    };
    const std::vector<Case> cases = {
        {"16 KiB records", 16 * 1024, 1024},  // 16 MiB
        {"empty frames", 0, 4u * 1024 * 1024},  // 8 MiB of two-byte frames, 16 MiB of queue
    };
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient slow(port, 4096);
        ASSERT_EQ(handshake(slow).rfind("HTTP/1.1 101 ", 0), 0u);
        ++opened;
        ASSERT_TRUE(route->waitFor([&] { return static_cast<int>(route->clients.size()) == opened; }));
        const auto client = route->clients.back();
        const std::string record(c.record, 'r');
        int result = 0;
        std::size_t taken = 0;
        // Far more than the queue and the socket buffers hold.
        while (taken < 4 * c.mostTaken && (result = client->send(Web::kOpcodeText, record.data(), record.size())) > 0) {
            ++taken;
        }
        EXPECT_EQ(result, -1) << taken << " frames taken";
        EXPECT_LT(taken, c.mostTaken);

        TcpClient other(port);
        other.write("GET /missing HTTP/1.0\r\n\r\n");
        EXPECT_EQ(other.read(12, 5000), "HTTP/1.0 404");

        slow.reset();
        ASSERT_TRUE(route->waitFor([&] { return route->closes == opened; }));
        EXPECT_EQ(client->send(Web::kOpcodeText, "late", 4), -1);
    }
}

// A client that takes nothing of what it is sent for the write time-out (1 s here) is
// closed and its route hears of it, long before its silence would end it (after a ping
// interval, 60 s). The route sends more than the client's queue and the sockets' buffers
// hold: what the queue refuses it sends again while the server moves the queue into the
// socket, until the connection ends.
TEST_F(WebsocketProtocol, AClientThatTakesNothingIsClosedAtTheWriteTimeOut) {
    TcpClient stuck(port, 4096);
    ASSERT_EQ(handshake(stuck).rfind("HTTP/1.1 101 ", 0), 0u);
    ASSERT_TRUE(route->waitFor([&] { return route->clients.size() == 1; }));
    const auto client = route->clients[0];
    const std::string record(16 * 1024, 'r');
    const auto closed = [&] { return route->closes == 1; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // ends a hang only
    std::size_t taken = 0;
    while (!route->waitFor(closed, 0) && taken < 4096 && std::chrono::steady_clock::now() < deadline) {
        if (client->send(Web::kOpcodeText, record.data(), record.size()) > 0) {
            ++taken;
        } else {
            route->waitFor(closed, 20);
        }
    }
    EXPECT_TRUE(route->waitFor(closed)) << taken << " frames of 16 KiB taken";
    EXPECT_LT(taken, 4096u);  // 64 MiB: far more than the queue and the sockets hold
    EXPECT_FALSE(client->isOpen());
    EXPECT_TRUE(stuck.closedByServer(5000));
}

// Clients that stay silent (they do not even answer the server's pings) are pinged after
// one interval and dropped after another, so they cannot hold a route's places for good:
// the next client is served.
TEST(WebsocketSilence, SilentClientsAreDroppedAndTheirPlacesServeTheNext) {
    test_support::TempFolder folder;
    WebServer server;
    const auto route = std::make_shared<RecordingRoute>();
    const std::uint16_t port = test_support::freePort();
    WebServerLimits limits;
    limits.notFoundPage.clear();
    limits.websocketPingMs = 200;
    limits.websocketClientsPerRoute = 8;
    server.start(std::to_string(port), folder.path, folder.file("cert.pem"), limits);
    ASSERT_TRUE(server.isRunning());
    server.addWebSocketHandler("/ws", route);
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<TcpClient>(port));
        silent.back()->write(upgrade);
        ASSERT_EQ(silent.back()->read(13, 5000), "HTTP/1.1 101 ");
    }
    {
        TcpClient ninth(port);
        ninth.write(upgrade);
        EXPECT_EQ(ninth.read(13, 5000), "HTTP/1.1 503 ");  // the places are taken
    }
    for (auto& client : silent) {
        EXPECT_TRUE(client->closedByServer(5000));
    }
    ASSERT_TRUE(route->waitFor([&] { return route->closes == 8; }));
    TcpClient next(port);
    next.write(upgrade);
    EXPECT_EQ(next.read(13, 5000), "HTTP/1.1 101 ");
    server.stop();
}

}  // namespace
