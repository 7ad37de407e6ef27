// Requests of a route that waits on a peer, on a real server: each is admitted to the
// waiting threads or refused at its head, before its body is read, against the bound of
// such requests and the bound of the bytes their bodies hold. A client that sent
// "Expect: 100-continue" learns it from the first answer: the go-ahead, or the 503.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

namespace {

constexpr int kPlaces = 4;
constexpr std::size_t kBodiesBound = 64 * 1024;

// Waits on its peer until released, then answers 200 with the length of the body it got.
class WaitingRoute : public Web::RouteHandler {
public:
    bool handlePost(Web::Exchange& exchange) override {
        if (exchange.bodyState != Web::BodyState::Complete) {
            // Its client went before its body was in: nothing to wait for.
            exchange.write(Web::plainAnswer(400, "Incomplete", true));
            return true;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            released.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        }
        const std::string text = std::to_string(exchange.body.size());
        exchange.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                       text);
        return true;
    }
    bool waitsOnPeers(const Web::Exchange&) const override { return true; }
    std::size_t bodyLimit(const Web::Exchange&) const override { return kBodiesBound; }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int running = 0;
};

// The head of a body of `length` bytes; of a body in chunks for 0.
std::string headOf(std::size_t length) {
    return "POST /wait HTTP/1.1\r\nHost: reader\r\nExpect: 100-continue\r\n" +
           (length == 0 ? std::string("Transfer-Encoding: chunked") : "Content-Length: " + std::to_string(length)) +
           "\r\n\r\n";
}
// The body of that head, and the length the route gets of it.
std::string bodyOf(std::size_t length) { return length == 0 ? "3\r\nabc\r\n0\r\n\r\n" : std::string(length, 'b'); }
std::size_t receivedOf(std::size_t length) { return length == 0 ? 3 : length; }

// The first answer's head on `client` ("" when none came).
std::string firstAnswer(test_support::TcpClient& client) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = client.read(1, 5000);
        if (more.empty()) return head;
        head += more;
    }
    return head;
}

// What the clients of the requests admitted first do once they have the go-ahead.
enum class Then { SendBodies, Leave, SendMalformedChunk };

// Requests admitted first (their body lengths, 0 for a body in chunks) and held by the route
// or queued for it, then one more.
struct AdmissionCase {
    const char* name;
    std::vector<std::size_t> held;
    Then then;
    std::size_t next;
    bool nextAdmitted;
};

void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }

class WaitingAdmission : public ::testing::TestWithParam<AdmissionCase> {
protected:
    void SetUp() override {
        port = test_support::freePort();
        WebServerLimits limits;
        limits.notFoundPage.clear();
        limits.waitingThreads = 1;
        limits.waitingBound = kPlaces;
        limits.waitingBodyBytes = kBodiesBound;
        server.start(std::to_string(port), folder.path, folder.file("cert.pem"), limits);
        ASSERT_TRUE(server.isRunning());
        server.addHandler("/wait", &route, "POST");
    }
    void TearDown() override {
        route.release();
        server.stop();
    }

    test_support::TempFolder folder;
    std::uint16_t port = 0;
    WaitingRoute route;
    WebServer server;
};

TEST_P(WaitingAdmission, ARequestIsAdmittedOrRefusedAtItsHeadBeforeItsBodyIsRead) {
    const AdmissionCase& c = GetParam();
    std::vector<std::unique_ptr<test_support::TcpClient>> held;
    for (const std::size_t length : c.held) {
        held.push_back(std::make_unique<test_support::TcpClient>(port));
        held.back()->write(headOf(length));
        // The go-ahead is sent once it has its place.
        ASSERT_EQ(firstAnswer(*held.back()).rfind("HTTP/1.1 100 ", 0), 0u) << "a held request was not admitted";
    }
    for (auto& client : held) {
        if (c.then == Then::Leave) client->close();
        if (c.then == Then::SendMalformedChunk) {
            client->write("zz\r\n");
            const std::string refused = client->readAll(10000);
            EXPECT_EQ(refused.rfind("HTTP/1.1 400 ", 0), 0u) << refused;
        }
    }

    // Admitted, the go-ahead comes; refused, the 503 comes instead and the body is never
    // asked for. Places given back by clients that left are free once the server saw them go.
    std::string answer;
    const bool settled = test_support::eventually([&] {
        test_support::TcpClient next(port);
        next.write(headOf(c.next));
        answer = firstAnswer(next);
        return c.nextAdmitted == (answer.rfind("HTTP/1.1 100 ", 0) == 0);
    }, test_support::kHangBoundMs);
    EXPECT_TRUE(settled) << answer;
    if (!c.nextAdmitted) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
    }

    // The held ones, given their bodies, are answered once the route goes on.
    route.release();
    if (c.then == Then::SendBodies) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            held[i]->write(bodyOf(c.held[i]));
            const std::string reply = held[i]->readAll(10000);
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
            EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(receivedOf(c.held[i]))), std::string::npos) << reply;
        }
    }
}

const AdmissionCase kCases[] = {
    {"room_for_both", {1000}, Then::SendBodies, 1000, true},
    {"every_place_taken", {10, 10, 10, 10}, Then::SendBodies, 10, false},
    {"the_bodies_would_pass_their_bound", {40 * 1024}, Then::SendBodies, 40 * 1024, false},
    {"a_body_that_fits_beside_the_others", {40 * 1024}, Then::SendBodies, 24 * 1024, true},
    {"a_body_in_chunks_counts_its_routes_limit", {0}, Then::SendBodies, 10, false},
    {"places_of_clients_that_left_are_free", {10, 10, 10, 10}, Then::Leave, 10, true},
    {"bytes_of_a_body_refused_as_malformed_are_free", {0}, Then::SendMalformedChunk, 60 * 1024, true},
};

INSTANTIATE_TEST_SUITE_P(Heads, WaitingAdmission, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
