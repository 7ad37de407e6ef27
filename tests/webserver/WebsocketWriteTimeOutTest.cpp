// A websocket client that takes nothing is closed at the write time-out, whatever write of
// the server's it holds: the answer to its own ping, or the server's keep-alive ping while
// the client goes on sending, and whether or not the route sends meanwhile. On the plain
// and the TLS port, with the real server over loopback sockets; the client shrinks its
// receive buffer and never reads, so the server's socket fills soon.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/KeepingWebsocketRoute.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebsocketPeer.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::maskedFrame;
using test_support::WebsocketPeer;

// The write time-out of these servers, and what a close may come later than it on a loaded
// machine or under ThreadSanitizer: still well before the server would drop the client for
// its silence.
constexpr int kWriteTimeOutMs = 1000;
constexpr int kMarginMs = 3000;

// Keeps its clients, when the last text message ("mark") came and when the first close did.
class Route : public test_support::KeepingWebsocketRoute {
public:
    bool handleData(const std::shared_ptr<Web::WebsocketClient>&, int opcode, const char*, std::size_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (opcode == Web::kOpcodeText) {
            ++marks;
            lastMark = Clock::now();
        }
        return true;
    }
    void handleClose(const std::shared_ptr<Web::WebsocketClient>& client) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closes == 0) closedAt = Clock::now();
        }
        KeepingWebsocketRoute::handleClose(client);
    }
    bool closedWithin(int milliseconds) { return waitForCloses(1, milliseconds); }

    int marks = 0;
    Clock::time_point lastMark;
    Clock::time_point closedAt;
};

long long millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The server's end of the client's connection, found among this process's descriptors (the
// server runs in the test) and duplicated, so that it stays this socket whatever the server
// closes; -1 when there is none.
int serverEndOf(int client) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
    size = sizeof peer;
    if (::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return -1;
    const auto same = [](const sockaddr_storage& a, const sockaddr_in& b) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        return a.ss_family == AF_INET && in.sin_port == b.sin_port && in.sin_addr.s_addr == b.sin_addr.s_addr;
    };
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == client || fd == ::dirfd(folder)) continue;
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) continue;
        sockaddr_storage mine{};
        sockaddr_storage theirs{};
        socklen_t mineSize = sizeof mine;
        socklen_t theirsSize = sizeof theirs;
        if (::getsockname(copy, reinterpret_cast<sockaddr*>(&mine), &mineSize) == 0 &&
            ::getpeername(copy, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) == 0 && same(mine, peer) &&
            same(theirs, local)) {
            found = copy;
            break;
        }
        ::close(copy);
    }
    ::closedir(folder);
    return found;
}

// Fills the server's socket with bytes of no meaning, as frames the client left unread
// would, until it takes no more: the next write the server starts stalls.
void fillSocket(int server) {
    static const std::string filler(64 * 1024, 'f');
    while (::send(server, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

class WebsocketWriteTimeOut : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        if (serverEnd >= 0) ::close(serverEnd);
        server.stop();
    }

    // The server with the write time-out and `pingMs`; a client of it whose receive buffer
    // is small and that has finished its handshake.
    std::unique_ptr<WebsocketPeer> open(int pingMs) {
        const std::uint16_t plainPort = test_support::freePort();
        const std::uint16_t tlsPort = test_support::freePort();
        WebServerLimits limits;
        limits.notFoundPage.clear();
        limits.requestTimeoutMs = kWriteTimeOutMs;
        limits.websocketPingMs = pingMs;
        server.start(std::to_string(plainPort) + ", " + std::to_string(tlsPort) + "s", folder.path,
                     folder.file("cert.pem"), limits);
        EXPECT_TRUE(server.isRunning());
        server.addWebSocketHandler("/ws", route);
        auto client = std::make_unique<WebsocketPeer>(GetParam() ? tlsPort : plainPort, GetParam(), 4096);
        EXPECT_TRUE(client->connected);
        client->write("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        EXPECT_EQ(client->head().substr(0, 13), "HTTP/1.1 101 ");
        target = route->firstClient();
        EXPECT_NE(target, nullptr);
        return client;
    }

    test_support::TempFolder folder;
    WebServer server;
    std::shared_ptr<Route> route = std::make_shared<Route>();
    std::shared_ptr<Web::WebsocketClient> target;
    int serverEnd = -1;
};

// The client pings without reading until the server's answer to one of them finds the
// socket full; the server then stops reading its frames too. Meanwhile the route sends, as
// the live read does. The text marks between the pings show when the server last read:
// the pong that stalled came after the last mark that arrived.
TEST_P(WebsocketWriteTimeOut, AClientWhoseAnswerToItsPingStallsIsClosedAtTheWriteTimeOut) {
    const int pingMs = 5000;  // silence would end the client some 10 s after the last mark
    auto client = open(pingMs);
    ASSERT_NE(target, nullptr);
    const std::string pings = [] {
        std::string frames;
        for (int i = 0; i < 32; ++i) frames += maskedFrame(Web::kOpcodePing, std::string(125, 'p'));
        return frames;
    }();
    const auto giveUp = Clock::now() + std::chrono::seconds(30);  // ends a hang only
    int marks = 0;
    int refused = 0;  // tries at which the server took nothing
    int routeFrames = 0;
    while (!route->closedWithin(0) && Clock::now() < giveUp) {
        while (client->queued() < 256 * 1024) {
            client->queue(pings + maskedFrame(Web::kOpcodeText, "mark " + std::to_string(++marks)));
        }
        if (client->push()) continue;
        ++refused;
        if (target->send(Web::kOpcodeText, "live", 4) > 0) ++routeFrames;
        route->closedWithin(10);
    }
    ASSERT_TRUE(route->closedWithin(0)) << "not closed within 30 s";
    std::lock_guard<std::mutex> lock(route->mutex);
    ASSERT_GT(route->marks, 0);
    EXPECT_GT(refused, 0);  // the server stopped taking the pings
    EXPECT_GT(routeFrames, 0);
    const long long afterLastMark = millisecondsBetween(route->lastMark, route->closedAt);
    EXPECT_LE(afterLastMark, kWriteTimeOutMs + kMarginMs)
        << "closed " << afterLastMark << " ms after the server last read (" << route->marks << " marks of "
        << marks << ")";
}

// The server's socket is full, and no write of the route's is on its way: the next write is
// the server's keep-alive ping, which stalls. The client never reads but keeps sending
// (pongs: they keep it from being silent and ask no answer), so only the write time-out can
// end it. The ping goes a ping interval after the last message; should the socket take one
// ping before it is full again, the next one stalls, an interval later.
TEST_P(WebsocketWriteTimeOut, AClientThatKeepsSendingWhileThePingStallsIsClosedAtTheWriteTimeOut) {
    const int pingMs = 500;
    auto client = open(pingMs);
    ASSERT_NE(target, nullptr);
    const Clock::time_point opened = Clock::now();
    serverEnd = serverEndOf(client->descriptor());
    ASSERT_GE(serverEnd, 0) << "the server's end of the connection was not found";
    fillSocket(serverEnd);
    const Clock::time_point filled = Clock::now();
    const auto giveUp = filled + std::chrono::seconds(15);  // ends a hang only
    int pongs = 0;
    while (!route->closedWithin(10) && Clock::now() < giveUp) {
        fillSocket(serverEnd);
        client->queue(maskedFrame(Web::kOpcodePong, "still here"));
        if (client->push()) ++pongs;
    }
    ASSERT_TRUE(route->closedWithin(0)) << "not closed within 15 s; the client sent " << pongs << " pongs";
    std::lock_guard<std::mutex> lock(route->mutex);
    const long long afterFill = millisecondsBetween(filled, route->closedAt);
    EXPECT_LE(afterFill, 2 * pingMs + kWriteTimeOutMs + kMarginMs) << "closed " << afterFill << " ms after the fill";
    // Nothing but the stalled write closed it: not before its time-out.
    EXPECT_GE(millisecondsBetween(opened, route->closedAt), kWriteTimeOutMs);
}

INSTANTIATE_TEST_SUITE_P(BothPorts, WebsocketWriteTimeOut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "TlsPort" : "PlainPort"; });

}  // namespace
