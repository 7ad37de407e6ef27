// Clients that are gone without a word, as a reader client that lost its power or its cable:
// no close, no FIN, no reset, its packets simply stop. They hold one of the few places of the
// raw TCP port and of a websocket route, and must give it back within a minute. The test
// runs in network namespaces of its own (tavelin-isolate): the client's address is taken
// away under it, and what is sent to it afterwards is dropped without a word. The program's
// own bounds are used, so the test takes about 50 s.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/DeadPeers.h"
#include "tests/support/KeepingWebsocketRoute.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "webserver/WebServer.h"

namespace {

using CIM_Subsystem::RawTCPOutput;
using Clock = std::chrono::steady_clock;
using test_support::VanishingAddress;

// Up to `size` bytes that arrive on `fd` within the time.
std::string readFrom(int fd, std::size_t size, int timeoutMs = 5000) {
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, size - text.size()), 0);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

constexpr const char* kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Five clients fill the raw TCP port (one of them from the vanishing address) and one client
// fills a websocket route of one place. Once the address is gone, both servers find the
// client gone within a minute, and the next client of each is served in its place; until then
// the raw TCP port tells a newcomer why it is turned away.
TEST(DeadClients, AClientGoneWithoutAWordGivesItsPlaceBackWithinAMinute) {
    test_support::DroppingAddress dropping;
    ASSERT_TRUE(dropping.ok()) << dropping.error();
    VanishingAddress address;
    ASSERT_EQ(address.error(), "");

    LogRecorder log;
    RawTCPOutput raw("127.0.0.1");
    raw.update(outputs_test::rawContext(true, 0, true, 1));
    ASSERT_TRUE(raw.isServerRunning());
    const int rawPort = raw.getBoundPort();
    std::vector<std::unique_ptr<test_support::TcpClient>> live;
    for (int i = 0; i < 4; ++i) {
        live.push_back(std::make_unique<test_support::TcpClient>(rawPort));
        ASSERT_EQ(live.back()->read(7), "<Dock>\n");
    }
    const int rawGoing = test_support::connectFrom(VanishingAddress::kAddress, static_cast<std::uint16_t>(rawPort));
    ASSERT_GE(rawGoing, 0) << std::strerror(errno);
    ASSERT_EQ(readFrom(rawGoing, 7), "<Dock>\n");

    test_support::TempFolder folder;
    WebServer web;
    WebServerLimits limits;  // the program's own ping interval
    limits.notFoundPage.clear();
    limits.websocketClientsPerRoute = 1;
    const std::uint16_t webPort = test_support::freePort();
    web.start(std::to_string(webPort), folder.path, folder.file("cert.pem"), limits);
    ASSERT_TRUE(web.isRunning());
    const auto route = std::make_shared<test_support::KeepingWebsocketRoute>();
    web.addWebSocketHandler("/ws", route);
    const int webGoing = test_support::connectFrom(VanishingAddress::kAddress, webPort);
    ASSERT_GE(webGoing, 0) << std::strerror(errno);
    ASSERT_EQ(::send(webGoing, kUpgrade, std::strlen(kUpgrade), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(kUpgrade)));
    ASSERT_EQ(readFrom(webGoing, 13), "HTTP/1.1 101 ");
    ASSERT_NE(route->firstClient(), nullptr);

    // Both places are held: a newcomer is turned away, on the raw TCP port with a line.
    {
        test_support::TcpClient sixth(rawPort);
        EXPECT_EQ(sixth.readAll(3000), RawTCPOutput::kTooManyClientsLine);
        EXPECT_TRUE(log.waitFor("RAW: socket connection from 127.0.0.1 refused: 5 clients connected",
                                GLOBAL::ERROR));
        test_support::TcpClient second(webPort);
        second.write(kUpgrade);
        EXPECT_EQ(second.read(13), "HTTP/1.1 503 ");
    }

    ASSERT_EQ(address.vanish(), "");
    const auto gone = Clock::now();
    constexpr int kMinuteMs = 60000;
    EXPECT_TRUE(route->waitForCloses(1, kMinuteMs));
    EXPECT_TRUE(test_support::eventually([&] { return raw.getClientCount() == 4; },
                                         kMinuteMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                          Clock::now() - gone)
                                                                          .count())));
    const double seconds = std::chrono::duration<double>(Clock::now() - gone).count();
    RecordProperty("seconds_until_both_were_found", std::to_string(seconds));
    EXPECT_LT(seconds, 60.0);

    // Their places serve the next clients.
    test_support::TcpClient next(rawPort);
    EXPECT_EQ(next.read(7), "<Dock>\n");
    test_support::TcpClient nextSocket(webPort);
    nextSocket.write(kUpgrade);
    EXPECT_EQ(nextSocket.read(13), "HTTP/1.1 101 ");

    web.stop();
    raw.update(outputs_test::rawContext(false, 0));
    ::close(rawGoing);
    ::close(webGoing);
}

}  // namespace
