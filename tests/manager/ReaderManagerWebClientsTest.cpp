// What a web client does with its connection while its request waits, against the real
// reader manager, its output hub and web API, the simulated reader and the fake reader shell
// holding what the request waits for. A client that ends its sending side once the request
// is out (a FIN, as `nc -N` and socat send) has not left: its request is run and answered on
// its connection, truthfully. A client whose connection fails (a reset) has left: its request
// is dropped unrun if it has not started, and frees its place.

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "tests/manager/ChangeOrderFixture.h"

using namespace change_order;

namespace {

// A request as a script writes it on a raw connection, with the session's token.
std::string rawRequest(const std::string& method, const std::string& path, const std::string& token,
                       const std::string& body = std::string()) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token + "\r\n";
    if (!body.empty()) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// The status of an answer read whole ("HTTP/1.1 201 Created..."), 0 when there is none.
int statusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class WebClients;

// A request that waits on a peer the test holds, sent whole by a client that then ends its
// sending side.
struct HalfClosing {
    const char* name;
    // Holds what the request will wait for.
    std::function<void(WebClients&)> hold;
    std::string method;
    std::string path;
    std::string body;
    // Returns once the request waits where it was held.
    std::function<void(WebClients&)> waiting;
    int status;
    // What the answer and the reader show afterwards.
    std::function<void(WebClients&, const std::string& body)> check;
};

void PrintTo(const HalfClosing& c, std::ostream* out) { *out << c.name; }

const char* const kSummary = "show network summary";

class WebClients : public ChangeOrder, public ::testing::WithParamInterface<HalfClosing> {
public:
    using ChangeOrder::holdTheHub;
    using ChangeOrder::hubCaughtUp;
    using ChangeOrder::inForce;
    using ChangeOrder::queuedAtTheHub;
    using ChangeOrder::ran;
    using ChangeOrder::request;
    using ChangeOrder::stored;

    // Returns once the web server has seen everything that came on its connections before:
    // a request sent after it has its answer, and the server takes what is ready in order.
    void serverCaughtUp() {
        const WebAnswer status = request("GET", "/api/v1/status");
        ASSERT_EQ(status.status, 200) << status.body;
    }
    std::unique_ptr<test_support::FakeShell>& readerShell() { return shell; }
    std::string sessionToken() const { return token; }
};

TEST_P(WebClients, AClientThatHalfClosesAfterItsRequestIsAnswered) {
    const HalfClosing& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.hold(*this));
    test_support::TcpClient client(webPort);
    ASSERT_TRUE(client.isConnected());
    client.write(rawRequest(c.method, c.path, token, c.body));
    ASSERT_NO_FATAL_FAILURE(c.waiting(*this));
    ASSERT_TRUE(client.halfClose()) << "the server's system never took the end of sending";
    ASSERT_NO_FATAL_FAILURE(serverCaughtUp());
    shell->release();

    const std::string answer = client.readAll(test_support::kHangBoundMs);
    ASSERT_EQ(statusOf(answer), c.status) << "answered: \"" << answer << "\"\n" << logText();
    ASSERT_NO_FATAL_FAILURE(c.check(*this, bodyOf(answer)));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebClients,
    ::testing::Values(
        // Asked of the reader shell, which hangs until the client has half-closed.
        HalfClosing{"network_query",
                    [](WebClients& t) {
                        t.readerShell()->forgetCalls();
                        ASSERT_TRUE(t.readerShell()->hold(kSummary));
                    },
                    "GET", "/api/v1/command/get-network-config", "",
                    [](WebClients& t) {
                        ASSERT_TRUE(eventually([&] { return t.ran(kSummary); }, test_support::kHangBoundMs));
                    },
                    200,
                    // The shell answered; its values go to the status socket.
                    [](WebClients&, const std::string& body) { EXPECT_EQ(body, "{\"success\":true}"); }},
        // Taken into the hub's line behind a held command: applied, stored, and said so.
        HalfClosing{"configuration_change", [](WebClients& t) { t.holdTheHub(); }, "POST", "/api/v1/config",
                    named("after-a-half-close"),
                    [](WebClients& t) { t.queuedAtTheHub(1); },
                    201,
                    [](WebClients& t, const std::string&) {
                        ASSERT_NO_FATAL_FAILURE(t.hubCaughtUp());
                        EXPECT_EQ(readerNameOf(t.inForce()), "after-a-half-close");
                        EXPECT_EQ(readerNameOf(t.stored()), "after-a-half-close");
                        const WebAnswer shown = t.request("GET", "/api/v1/config");
                        EXPECT_NE(shown.body.find("\"reader_name\":\"after-a-half-close\""), std::string::npos)
                            << shown.body;
                    }}),
    [](const ::testing::TestParamInfo<HalfClosing>& info) { return std::string(info.param.name); });

// One waiting thread, held by a network query on the hung reader shell: the requests behind
// it wait for the thread. Of two changes queued there, the one whose client half-closed is
// run and answered; the one whose client reset is dropped unrun, and so never applied.
class OneWaitingThread : public ChangeOrder {
protected:
    WebServerLimits webLimits() const override {
        WebServerLimits limits;
        limits.waitingThreads = 1;
        return limits;
    }
};

TEST_F(OneWaitingThread, AQueuedChangeIsDroppedOnlyWhenItsClientResets) {
    const int newLineBefore = inForce()->getDataOutputSettings()->getNewLine();
    ASSERT_NE(newLineBefore, 2);
    shell->forgetCalls();
    ASSERT_TRUE(shell->hold(kSummary));
    const auto query = later("GET", "/api/v1/command/get-network-config");
    ASSERT_TRUE(eventually([&] { return ran(kSummary); }, test_support::kHangBoundMs)) << logText();
    test_support::TcpClient halfClosing(webPort);
    test_support::TcpClient resetting(webPort);
    ASSERT_TRUE(halfClosing.isConnected());
    ASSERT_TRUE(resetting.isConnected());
    halfClosing.write(rawRequest("POST", "/api/v1/config", token, named("from-a-half-closed-client")));
    resetting.write(rawRequest("POST", "/api/v1/config", token, R"({"data_output":{"format":{"new_line":2}}})"));
    // Both are in (the server has read them whole) before either client ends anything: a
    // third request sent after them is answered.
    const WebAnswer status = request("GET", "/api/v1/status");
    ASSERT_EQ(status.status, 200) << status.body;
    ASSERT_TRUE(halfClosing.halfClose());
    resetting.reset();
    const WebAnswer seen = request("GET", "/api/v1/status");
    ASSERT_EQ(seen.status, 200) << seen.body;
    EXPECT_EQ(hub().waiting(), 0u) << "a change left the waiting thread's queue before the query ended";
    shell->release();
    EXPECT_EQ(query.get().status, 200);

    const std::string answer = halfClosing.readAll(test_support::kHangBoundMs);
    EXPECT_EQ(statusOf(answer), 201) << "answered: \"" << answer << "\"\n" << logText();
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_EQ(readerNameOf(inForce()), "from-a-half-closed-client");
    EXPECT_EQ(inForce()->getDataOutputSettings()->getNewLine(), newLineBefore);
    EXPECT_EQ(stored()->getDataOutputSettings()->getNewLine(), newLineBefore);
}

}  // namespace
