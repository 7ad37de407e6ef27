// What a client without a login can do to the web API beside the logged-in user, and what it
// learns: heads of requests it never finishes, websocket clients of one address, password
// guesses from many addresses, the configuration the status socket pushes, and a recovery
// password once the password changed. Against the real server (the fixture is in
// WebApiFixture.h); the clients without a login are raw sockets from loopback addresses of
// their own.

#include "tests/web/WebApiFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/LogRecorder.h"
#include "web/LoginLimiter.h"

using namespace web_api_test;

namespace {

using Clock = std::chrono::steady_clock;

// A connection from a loopback address of its own to the server; fd < 0 when it failed.
class RawClient {
public:
    RawClient(const std::string& source, std::uint16_t port) : fd(test_support::connectFrom(source, port)) {}
    ~RawClient() {
        if (fd >= 0) ::close(fd);
    }
    RawClient(RawClient&& other) noexcept : fd(other.fd), buffer(std::move(other.buffer)) { other.fd = -1; }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd >= 0; }
    void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The answer's head, or what came of it within the time.
    std::string head(int timeoutMs = 5000) {
        while (buffer.find("\r\n\r\n") == std::string::npos && fill(timeoutMs)) {
        }
        const std::size_t end = buffer.find("\r\n\r\n");
        std::string text = buffer.substr(0, end == std::string::npos ? buffer.size() : end + 4);
        buffer.erase(0, text.size());
        return text;
    }
    // The status of the answer, 0 when none came within the time.
    int status(int timeoutMs = 5000) {
        const std::string text = head(timeoutMs);
        return text.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(text.c_str() + 9) : 0;
    }
    // The next websocket frame the server sends (its payload below 64 KiB): opcode and
    // payload; opcode -1 when none came within the time.
    std::pair<int, std::string> frame(int timeoutMs = 5000) {
        if (!bytes(2, timeoutMs)) return {-1, {}};
        const int opcode = buffer[0] & 0x0f;
        std::size_t length = static_cast<unsigned char>(buffer[1]) & 0x7f;
        std::size_t head = 2;
        if (length == 126) {
            if (!bytes(4, timeoutMs)) return {-1, {}};
            length = static_cast<std::size_t>(static_cast<unsigned char>(buffer[2])) << 8 |
                     static_cast<unsigned char>(buffer[3]);
            head = 4;
        }
        if (!bytes(head + length, timeoutMs)) return {-1, {}};
        std::string payload = buffer.substr(head, length);
        buffer.erase(0, head + length);
        return {opcode, payload};
    }

private:
    bool bytes(std::size_t count, int timeoutMs) {
        while (buffer.size() < count) {
            if (!fill(timeoutMs)) return false;
        }
        return true;
    }
    bool fill(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd = -1;
    std::string buffer;
};

std::string statusSocketUpgrade(const std::string& extra = "") {
    return "GET /api/v1/ws/status HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

double secondsSince(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

// Every route that waits on the reader, asked by 50 clients without a login that send only
// the head of a request with a body in chunks (more than the server lets wait at once) and
// keep their connections open. Each is refused 401 at once, its body never read; meanwhile
// the logged-in user's change is applied (201) and the network question answered. Heads that
// held the waiting places would turn the change away (503), or, on the waiting threads, hold
// it until their bodies' deadline ran out: it is answered before that deadline.
// The head of a body in chunks, with a login, for a route that takes no body is answered at
// once as well.
TEST_F(WebApi, HeadsWithoutALoginAreRefusedAtOnceAndHoldNoPlaceOfTheLoggedInUser) {
    giveContext();
    login();
    struct Route {
        const char* method;
        const char* target;
    };
    const Route routes[] = {
        {"POST", "/api/v1/config"},          {"POST", "/api/v1/config/upload"},
        {"POST", "/api/v1/config/set-date"}, {"GET", "/api/v1/operating/mode?param=2"},
        {"GET", "/api/v1/command/delete-device"}, {"GET", "/api/v1/command/get-network-config"},
    };
    constexpr int kHeads = 50;
    int change = 0;
    for (const Route& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.target);
        // An address per route: the server may still hold the last route's connections.
        const std::string address = "127.0.30." + std::to_string(++change);
        // A head that held a waiting thread would keep it until its body's deadline, counted
        // from its arrival.
        const auto headsSent = Clock::now();
        std::vector<RawClient> heads;
        for (int i = 0; i < kHeads; ++i) {
            heads.emplace_back(address, port);
            ASSERT_TRUE(heads.back().connected());
            heads.back().send(std::string(route.method) + " " + route.target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
        }
        // While the heads' connections stay open.
        const auto began = Clock::now();
        const Answer posted =
            withToken("POST", "/api/v1/config",
                      {"--data-binary", "{\"system\":{\"ntp_server1\":\"ntp" + std::to_string(change) + ".example.org\"}}"});
        EXPECT_EQ(posted.status, 201) << posted.body;
        EXPECT_EQ(withToken("GET", "/api/v1/command/get-network-config").status, 200);
        EXPECT_LT(secondsSince(headsSent), WebServerLimits{}.requestDeadlineMs / 1000.0);
        // Every head was answered at once: well before the 10 s its body may take.
        const auto deadline = began + std::chrono::seconds(5);
        int refused = 0;
        for (auto& head : heads) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            refused += head.status(static_cast<int>(std::max<long long>(left, 0))) == 401;
        }
        EXPECT_EQ(refused, kHeads);
    }
    // A body in chunks for a route that takes none ends at once, with a login too.
    RawClient status("127.0.30.99", port);
    status.send("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token +
                "\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(status.status(2000), 200);
}

// Eight status socket clients of one address, without a login, hold the route's places. A
// client of another address takes the place of the crowded address's oldest client, which is
// told to try again later (1013); the crowded address gets no more without a login, and the
// logged-in user (the session's token with the handshake) always gets in.
TEST_F(WebApi, EightStatusSocketsOfOneAddressLeaveTheUserAPlace) {
    giveContext();
    login();
    std::vector<RawClient> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.emplace_back("127.0.0.1", port);
        crowd.back().send(statusSocketUpgrade());
        ASSERT_EQ(crowd.back().status(), 101) << i;
    }
    struct Case {
        const char* name;
        const char* source;
        std::string extra;
        int status;
    };
    const Case cases[] = {
        {"another address", "127.0.0.2", "", 101},
        {"the crowded address", "127.0.0.1", "", 503},
        {"the crowded address with the session's token", "127.0.0.1", "X-Auth-Token: " + token + "\r\n", 101},
        {"a token that is not the session's", "127.0.0.1", "X-Auth-Token: " + std::string(64, 'A') + "\r\n", 503},
        {"a third address", "127.0.0.3", "", 101},
    };
    std::vector<RawClient> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = Clock::now();
        kept.emplace_back(c.source, port);
        kept.back().send(statusSocketUpgrade(c.extra));
        EXPECT_EQ(kept.back().status(), c.status);
        EXPECT_LT(secondsSince(began), 2.0);
    }
    // The crowd's three oldest made room, each told so in its close frame.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        std::pair<int, std::string> frame;
        do {
            frame = crowd[i].frame(i < 3 ? 5000 : 200);
        } while (frame.first == Web::kOpcodeText);
        if (i < 3) {
            EXPECT_EQ(frame.first, Web::kOpcodeClose);
            EXPECT_EQ(frame.second.substr(0, 2), std::string("\x03\xf5", 2));
        } else {
            EXPECT_EQ(frame.first, -1);  // still open
        }
    }
}

// The status socket takes clients without a login: the configuration it pushes carries the
// outputs' URLs without their user-info and query, while GET with a login shows them whole.
TEST_F(WebApi, TheStatusSocketPushesNoSecretOfAUrl) {
    giveContext();
    login();
    RawClient watcher("127.0.0.2", port);
    watcher.send(statusSocketUpgrade());
    ASSERT_EQ(watcher.status(), 101);
    const std::string post = "https://usr9:S3cret@host.example/in?key=K3y#frag7";
    const std::string socket = "wss://cli7:Pw0rd@ws.example:8443/feed?token=T0ken";
    const Answer posted = withToken(
        "POST", "/api/v1/config",
        {"--data-binary", "{\"data_output\":{\"http_post\":{\"url\":\"" + post + "\"},\"websocket\":{\"url\":\"" + socket +
                              "\"}}}"});
    ASSERT_EQ(posted.status, 201) << posted.body;
    std::string pushed;
    for (std::pair<int, std::string> frame; pushed.find("\"configuration\":{") == std::string::npos;) {
        frame = watcher.frame();
        ASSERT_EQ(frame.first, Web::kOpcodeText) << "no configuration pushed";
        pushed = frame.second;
    }
    EXPECT_NE(pushed.find("\"url\":\"https://host.example/in\""), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("\"url\":\"wss://ws.example:8443/feed\""), std::string::npos) << pushed;
    for (const char* secret : {"usr9", "S3cret", "K3y", "frag7", "cli7", "Pw0rd", "T0ken"}) {
        EXPECT_EQ(pushed.find(secret), std::string::npos) << secret << " in " << pushed;
    }
    const Answer shown = withToken("GET", "/api/v1/config");
    EXPECT_NE(shown.body.find(post), std::string::npos) << shown.body;
    EXPECT_NE(shown.body.find(socket), std::string::npos) << shown.body;
}

// A thousand wrong passwords, five rounds of one from each of 200 addresses, each round sent
// whole before its answers are read: the guesses of addresses that failed before are judged
// at most LoginLimiter::BURST at once over all addresses (the clock stands still here), the
// rest refused 429 with Retry-After; neither a correct login from another address nor the
// logged-in user's session is held up. Forty guesses at once from one fresh address: its
// free failures are judged (and the one after them), each counted before the next is judged.
TEST_F(WebApi, PasswordGuessesFromManyAddressesAreJudgedAtABoundedRate) {
    giveContext();
    login();
    struct Case {
        const char* name;
        int addresses;
        int each;
        int judgedAtMost;
    };
    const Case cases[] = {
        {"200 addresses, 5 guesses each", 200, 5, 200 + WEB_Subsystem::LoginLimiter::BURST},
        {"one fresh address, 40 guesses at once", 1, 40, WEB_Subsystem::LoginLimiter::FREE_FAILURES + 1},
    };
    int block = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++block;
        now += 60;  // what may be judged over all addresses is topped up
        const std::string request = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nguess";
        const int rounds = c.addresses > 1 ? c.each : 1;
        const int atOnce = c.addresses > 1 ? 1 : c.each;
        int judged = 0;
        int refused = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<RawClient> guesses;
            for (int a = 0; a < c.addresses; ++a) {
                for (int i = 0; i < atOnce; ++i) {
                    guesses.emplace_back("127.0." + std::to_string(block) + "." + std::to_string(a + 1), port);
                    ASSERT_TRUE(guesses.back().connected());
                    guesses.back().send(request);
                }
            }
            for (auto& guess : guesses) {
                const std::string head = guess.head(10000);
                if (head.compare(0, 13, "HTTP/1.1 401 ") == 0) ++judged;
                if (head.compare(0, 13, "HTTP/1.1 429 ") == 0 && head.find("\r\nRetry-After: ") != std::string::npos) {
                    ++refused;
                }
            }
        }
        EXPECT_LE(judged, c.judgedAtMost);
        EXPECT_GE(judged, c.addresses);  // the first guess of every address is judged
        EXPECT_EQ(judged + refused, c.addresses * c.each);

        const auto began = Clock::now();
        EXPECT_EQ(withToken("GET", "/api/v1/status").status, 200);
        RawClient correct("127.0." + std::to_string(block) + ".250", port);
        correct.send("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                     std::to_string(std::strlen(WEB_Subsystem::DEFAULT_LOGIN_PASSWORD)) + "\r\n\r\n" +
                     WEB_Subsystem::DEFAULT_LOGIN_PASSWORD);
        EXPECT_EQ(correct.status(), 200);
        EXPECT_LT(secondsSince(began), 2.0);
        // That login replaced the session; the user logs in again for the next case.
        login();
    }
}

// A recovery password ends once it was used to set a new password: it logs in no more, and
// the new password does.
TEST_F(WebApi, ARecoveryPasswordEndsOnceThePasswordChanged) {
    giveContext();
    write(paths.loginSalt, "installer-salt\n");
    const Answer code = request("GET", "/api/v1/recover");
    ASSERT_EQ(code.status, 200);
    const std::string recovery = WEB_Subsystem::passwordDigest(code.body).substr(56);
    const Answer recovered = request("POST", "/api/v1/login", {"--data-binary", recovery});
    ASSERT_EQ(recovered.status, 200);
    token = recovered.body;
    const Answer changed = withToken("POST", "/api/v1/config", {"--data-binary", "{\"system\":{\"password\":\"n3w-pass\"}}"});
    ASSERT_EQ(changed.status, 201) << changed.body;
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", recovery}).status, 401);
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "n3w-pass"}).status, 200);
}

}  // namespace
