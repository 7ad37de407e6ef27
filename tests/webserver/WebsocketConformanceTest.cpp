// The websocket side of the server as RFC 6455 asks, on the plain and the TLS port, byte
// for byte: the handshake's refusals (version, key, upgrade, origin), the close codes a
// client may and may not send, text that is not UTF-8, a message the route refuses, and
// the close frame every client gets when the server stops.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/KeepingWebsocketRoute.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebsocketPeer.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

namespace {

// Refuses the message "refuse"; keeps its clients, counts the rest and the closes.
class Route : public test_support::KeepingWebsocketRoute {
public:
    bool handleData(const std::shared_ptr<Web::WebsocketClient>&, int opcode, const char* data,
                    std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (opcode != Web::kOpcodeClose) messages.emplace_back(data, length);
        return std::string(data, length) != "refuse";
    }

    std::vector<std::string> messages;
};

using Client = test_support::WebsocketPeer;
using test_support::maskedFrame;

// A frame as the server sent it: its first byte (final bit and opcode) and its payload.
struct Frame {
    int first = -1;  // none came
    std::string payload;
};

Frame readFrame(Client& client) {
    const std::string head = client.read(2);
    if (head.size() < 2) return {};
    EXPECT_EQ(head[1] & 0x80, 0) << "a server frame is not masked";
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    if (length >= 126) {
        const std::string extended = client.read(length == 126 ? 2 : 8);
        length = 0;
        for (char c : extended) length = length << 8 | static_cast<unsigned char>(c);
    }
    return {static_cast<unsigned char>(head[0]), client.read(length)};
}

std::string code(int value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)}; }
std::string serverClose(int value) { return std::string("\x88\x02", 2) + code(value); }

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string upgrade(const std::string& extra, const std::string& version = "13", const std::string& key = kKey,
                    const std::string& connection = "Upgrade") {
    return "GET /ws HTTP/1.1\r\nHost: reader.local:8088\r\nUpgrade: websocket\r\nConnection: " + connection +
           "\r\nSec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra + "\r\n";
}

class WebsocketConformance : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        route = std::make_shared<Route>();
        plainPort = test_support::freePort();
        tlsPort = test_support::freePort();
        WebServerLimits limits;
        limits.notFoundPage.clear();
        server.start(std::to_string(plainPort) + ", " + std::to_string(tlsPort) + "s", folder.path,
                     folder.file("cert.pem"), limits);
        ASSERT_TRUE(server.isRunning());
        server.addWebSocketHandler("/ws", route);
    }
    void TearDown() override { server.stop(); }

    std::unique_ptr<Client> connect(int receiveBuffer = 0) {
        auto client = std::make_unique<Client>(GetParam() ? tlsPort : plainPort, GetParam(), receiveBuffer);
        EXPECT_TRUE(client->connected);
        return client;
    }

    test_support::TempFolder folder;
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
    std::shared_ptr<Route> route;
    WebServer server;
};

TEST_P(WebsocketConformance, HandshakesAreAcceptedOrRefusedAsTheProtocolAsks) {
    struct Case {
        const char* name;
        std::string request;
        std::string status;
        std::string header;  // that the answer must carry
    };
    const std::vector<Case> cases = {
        {"no origin (a script)", upgrade(""), "101", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"},
        {"the page's own origin", upgrade("Origin: http://reader.local:8088\r\n"), "101", ""},
        {"the host under another scheme and port", upgrade("Origin: https://READER.local\r\n"), "101", ""},
        {"another site's page", upgrade("Origin: http://elsewhere.example\r\n"), "403", ""},
        {"a host that only starts alike", upgrade("Origin: http://reader.local.evil.example\r\n"), "403", ""},
        {"an opaque origin", upgrade("Origin: null\r\n"), "403", ""},
        {"a version the server does not speak", upgrade("", "8"), "426", "Sec-WebSocket-Version: 13\r\n"},
        {"a key that is no 16-byte value", upgrade("", "13", "c2hvcnQ="), "400", ""},
        {"no Connection: Upgrade", upgrade("", "13", kKey, "keep-alive"), "400", ""},
        {"HTTP/1.0", "GET /ws HTTP/1.0\r\nHost: reader.local\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "400", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        client->write(c.request);
        const std::string head = client->head();
        EXPECT_EQ(head.substr(0, 5), "HTTP/") << head;
        EXPECT_EQ(head.substr(8, 5), " " + c.status + " ") << head;
        if (!c.header.empty()) {
            EXPECT_NE(head.find(c.header), std::string::npos) << head;
        }
    }
}

TEST_P(WebsocketConformance, FramesTheProtocolForbidsCloseTheClientWithTheirCode) {
    struct Case {
        const char* name;
        std::string frame;
        std::string answer;  // the server's close frame
        bool answerIt = false;  // the server began the closing handshake: the client ends it
    };
    const std::vector<Case> cases = {
        {"text that is not UTF-8", maskedFrame(Web::kOpcodeText, "caf\xc3"), serverClose(1007)},
        {"text with an overlong encoding", maskedFrame(Web::kOpcodeText, "\xc0\xaf"), serverClose(1007)},
        {"a close code that must not be sent (1005)", maskedFrame(Web::kOpcodeClose, code(1005)), serverClose(1002)},
        {"a close code that must not be sent (1006)", maskedFrame(Web::kOpcodeClose, code(1006)), serverClose(1002)},
        {"a close code that must not be sent (1015)", maskedFrame(Web::kOpcodeClose, code(1015)), serverClose(1002)},
        {"a close code below the range (999)", maskedFrame(Web::kOpcodeClose, code(999)), serverClose(1002)},
        {"a one-byte close payload", maskedFrame(Web::kOpcodeClose, std::string(1, '\x03')), serverClose(1002)},
        {"a close reason that is not UTF-8", maskedFrame(Web::kOpcodeClose, code(1000) + "\xff"), serverClose(1002)},
        {"a normal close", maskedFrame(Web::kOpcodeClose, code(1000)), serverClose(1000)},
        {"a close for an application's reason", maskedFrame(Web::kOpcodeClose, code(4001)), serverClose(4001)},
        {"a message the route refuses", maskedFrame(Web::kOpcodeText, "refuse"), serverClose(1008), true},
    };
    int closes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        client->write(upgrade(""));
        ASSERT_EQ(client->head().substr(0, 13), "HTTP/1.1 101 ");
        client->write(c.frame);
        EXPECT_EQ(client->read(c.answer.size()), c.answer);
        if (c.answerIt) {
            client->write(maskedFrame(Web::kOpcodeClose, c.answer.substr(2)));
        }
        EXPECT_TRUE(client->closedByServer());
        EXPECT_TRUE(route->waitForCloses(++closes));
    }
    // Valid text (multi-byte characters included) reaches the route whole.
    auto client = connect();
    client->write(upgrade(""));
    ASSERT_EQ(client->head().substr(0, 13), "HTTP/1.1 101 ");
    client->write(maskedFrame(Web::kOpcodeText, "caf\xc3\xa9 \xe2\x82\xac"));
    client->write(maskedFrame(Web::kOpcodeClose, code(1000)));
    EXPECT_EQ(client->read(4), serverClose(1000));
    EXPECT_TRUE(route->waitForCloses(++closes));
    std::lock_guard<std::mutex> lock(route->mutex);
    EXPECT_EQ(route->messages, (std::vector<std::string>{"refuse", "caf\xc3\xa9 \xe2\x82\xac"}));
}

// What a route sends while the client does not read waits, and goes out in batches once
// it does; the server's pongs to the client's pings go between the batches, never inside
// one. Every frame arrives whole and in order, whatever the form of its length (7 bits,
// 16, 64), and a route's close frame after what the route sent before it.
TEST_P(WebsocketConformance, QueuedFramesArriveWholeAndInOrderWithThePongsBetweenThem) {
    auto client = connect(4096);
    client->write(upgrade(""));
    ASSERT_EQ(client->head().substr(0, 13), "HTTP/1.1 101 ");
    const auto target = route->firstClient();
    ASSERT_NE(target, nullptr);
    struct Message {
        int opcode;
        std::string payload;
    };
    std::vector<Message> sent;
    const auto send = [&](int opcode, const std::string& payload) {
        const int result = target->send(opcode, payload.data(), payload.size());
        if (result > 0) sent.push_back({opcode, payload});
        return result;
    };
    const auto readData = [&](std::size_t count, std::vector<std::string>& pongs) {
        std::vector<Message> received;
        while (received.size() < count) {
            const Frame frame = readFrame(*client);
            if (frame.first == (0x80 | Web::kOpcodePong)) {
                pongs.push_back(frame.payload);
            } else if (frame.first == (0x80 | Web::kOpcodeText) || frame.first == (0x80 | Web::kOpcodeBinary)) {
                received.push_back({frame.first & 0x0f, frame.payload});
            } else {
                ADD_FAILURE() << "frame " << received.size() << " of " << count << " starts with " << frame.first;
                break;
            }
        }
        return received;
    };
    const auto expectSent = [&](const std::vector<Message>& received, std::size_t from) {
        ASSERT_EQ(received.size(), sent.size() - from);
        for (std::size_t i = 0; i < received.size(); ++i) {
            // Compared whole, reported short: a payload can be 70,000 bytes.
            const Message& expected = sent[from + i];
            EXPECT_TRUE(received[i].opcode == expected.opcode && received[i].payload == expected.payload)
                << "frame " << from + i << ": opcode " << received[i].opcode << ", " << received[i].payload.size()
                << " bytes; sent opcode " << expected.opcode << ", " << expected.payload.size() << " bytes";
        }
    };

    // Frames of each form of length at its edges, short ones between them, until the
    // client's queue is full: the socket holds what it can, the write on its way stalls.
    const std::size_t lengths[] = {0, 1, 125, 126, 127, 65535, 65536, 70000};
    std::size_t bytes = 0;
    int result = 1;
    for (std::size_t n = 0; result > 0 && bytes < 64u * 1024 * 1024; ++n) {
        const std::size_t length = n % 2 == 0 ? lengths[(n / 2) % 8] : 0;
        std::string payload = length > 0 ? std::string(length, ' ') : "frame " + std::to_string(n);
        for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>('a' + (i * 7 + n) % 26);
        result = send(n % 3 == 0 ? Web::kOpcodeBinary : Web::kOpcodeText, payload);
        bytes += payload.size();
    }
    ASSERT_EQ(result, -1) << bytes << " bytes taken";
    // Their pongs wait for the stream.
    const std::vector<std::string> pings = {"ping 0", "ping 1"};
    for (const std::string& ping : pings) client->write(maskedFrame(Web::kOpcodePing, ping));

    std::vector<std::string> pongs;
    expectSent(readData(sent.size(), pongs), 0);
    // A ping answered after every frame: the server has written them all.
    client->write(maskedFrame(Web::kOpcodePing, "settled"));
    while (pongs.size() < pings.size() + 1) {
        const Frame frame = readFrame(*client);
        ASSERT_EQ(frame.first, 0x80 | Web::kOpcodePong);
        pongs.push_back(frame.payload);
    }
    EXPECT_EQ(pongs, (std::vector<std::string>{"ping 0", "ping 1", "settled"}));

    const std::size_t before = sent.size();
    for (const char* last : {"one", "two", "three"}) ASSERT_GT(send(Web::kOpcodeText, last), 0);
    ASSERT_GT(target->send(Web::kOpcodeClose, code(1000).data(), 2), 0);
    std::vector<std::string> none;
    expectSent(readData(3, none), before);
    EXPECT_EQ(client->read(4), serverClose(1000));
    client->write(maskedFrame(Web::kOpcodeClose, code(1000)));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_TRUE(route->waitForCloses(1));
}

// At the server's stop every client hears why (1001, going away) before its connection ends.
TEST_P(WebsocketConformance, EveryClientGetsACloseFrameWhenTheServerStops) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connect());
        clients.back()->write(upgrade(""));
        ASSERT_EQ(clients.back()->head().substr(0, 13), "HTTP/1.1 101 ");
    }
    std::thread stopping([&] { server.stop(); });
    for (auto& client : clients) {
        EXPECT_EQ(client->read(4), serverClose(1001));
        client->write(maskedFrame(Web::kOpcodeClose, code(1001)));
        EXPECT_TRUE(client->closedByServer());
    }
    stopping.join();
    EXPECT_TRUE(route->waitForCloses(3));
}

INSTANTIATE_TEST_SUITE_P(BothPorts, WebsocketConformance, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "TlsPort" : "PlainPort"; });

}  // namespace
