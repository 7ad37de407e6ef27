// Requests that HTTP/1.1 asks a server to refuse, sent byte for byte to a real server on
// its plain and its TLS port: each gets its status and no route runs for it. Ambiguous
// framing (two lengths, a coding that is not chunked last, a header hidden behind a space
// or a NUL) is what lets a request smuggle a second one past a proxy, so every form of it
// is refused rather than read one way or the other.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

namespace {

// Answers GET and POST with the method and the body it was given; a body beyond its limit
// is answered 413, as the web API answers it.
class EchoRoute : public Web::RouteHandler {
public:
    static constexpr std::size_t kLimit = 1024;

    bool handleGet(Web::Exchange& exchange) override { return echo(exchange); }
    bool handlePost(Web::Exchange& exchange) override { return echo(exchange); }
    std::size_t bodyLimit(const Web::Exchange&) const override { return kLimit; }

    std::atomic<int> calls{0};

private:
    bool echo(Web::Exchange& exchange) {
        ++calls;
        if (exchange.bodyState == Web::BodyState::TooLong) {
            exchange.write(Web::plainAnswer(413, "Too long", true));
            return true;
        }
        const std::string text = exchange.method + ":" + exchange.body;
        exchange.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n\r\n" + text);
        return true;
    }
};

// Writes the answer named by the query as a route might get it wrong: no length, a wrong
// length, a wrong reason, no HTTP head at all.
class SloppyRoute : public Web::RouteHandler {
public:
    bool handleGet(Web::Exchange& exchange) override {
        const std::string& kind = exchange.query;
        if (kind == "nolength") {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nplain");
        } else if (kind == "wronglength") {
            exchange.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 99\r\n\r\n");
            exchange.write("plain");
        } else if (kind == "wrongreason") {
            exchange.write("HTTP/1.1 401 OK\r\nContent-Type: text/plain\r\n\r\nplain");
        } else {
            exchange.write("plain");
        }
        return true;
    }
};

// Sends `request` as it is and returns everything the server sends until it closes.
std::string exchangePlain(int port, const std::string& request) {
    test_support::TcpClient client(port);
    if (!client.isConnected()) return {};
    client.write(request);
    return client.readAll(5000);
}

std::string exchangeTls(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
        SSL_set_fd(tls.get(), fd);
        if (SSL_connect(tls.get()) == 1 &&
            SSL_write(tls.get(), request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
            char buffer[4096];
            int n;
            while ((n = SSL_read(tls.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// The status of the final answer (after an interim 100), 0 without one.
int finalStatus(const std::string& answer) {
    std::size_t at = 0;
    while (answer.compare(at, 9, "HTTP/1.1 ") == 0 || answer.compare(at, 9, "HTTP/1.0 ") == 0) {
        const int status = std::atoi(answer.c_str() + at + 9);
        if (status != 100) return status;
        const std::size_t end = answer.find("\r\n\r\n", at);
        if (end == std::string::npos) return 0;
        at = end + 4;
    }
    return 0;
}

std::string bodyOf(const std::string& answer) {
    const std::size_t end = answer.rfind("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

struct Case {
    const char* name;
    std::string request;
    int status;
    // Whether the route may run (the request is acceptable).
    bool reachesRoute;
    // Whether an interim "100 Continue" comes first.
    bool interim = false;
};

std::vector<Case> cases() {
    const std::string post = "POST /echo HTTP/1.1\r\nHost: reader\r\n";
    return {
        {"a plain request", "GET /echo HTTP/1.1\r\nHost: reader\r\n\r\n", 200, true},
        {"an HTTP/1.0 request without Host", "GET /echo HTTP/1.0\r\n\r\n", 200, true},
        {"a body of one length given twice alike", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 200, true},
        {"two differing lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, false},
        {"a length that is no number", post + "Content-Length: 3x\r\n\r\nabc", 400, false},
        {"a negative length", post + "Content-Length: -3\r\n\r\nabc", 400, false},
        {"a length beyond any integer", post + "Content-Length: 99999999999999999999999\r\n\r\nabc", 400, false},
        {"whitespace before the colon", post + "Content-Length : 3\r\n\r\nabc", 400, false},
        {"a field name that is not a token", post + "Bad(name): x\r\n\r\n", 400, false},
        {"a NUL inside a value", post + std::string("X-Note: a\0b\r\n\r\n", 15), 400, false},
        {"a NUL inside a name", post + std::string("X-N\0te: ab\r\n\r\n", 14), 400, false},
        {"a bare LF inside the head", post + "X-Note: a\nX-Other: b\r\n\r\n", 400, false},
        {"a bare CR inside a value", post + "X-Note: a\rb\r\n\r\n", 400, false},
        {"a coding that is not chunked", post + "Transfer-Encoding: gzip\r\n\r\nabc", 400, false},
        {"a coding that ends in another than chunked", post + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         400, false},
        {"chunked, then another coding field", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", 400,
         false},
        {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400,
         false},
        {"a body in chunks", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n", 200,
         true},
        {"a malformed chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400, true},
        // Cut to 32 bits, this size would be 7 and the body "abcdefg".
        {"a chunk size beyond 32 bits", post + "Transfer-Encoding: chunked\r\n\r\n100000007\r\nabcdefg\r\n0\r\n\r\n", 413,
         true},
        {"no Host on HTTP/1.1", "GET /echo HTTP/1.1\r\n\r\n", 400, false},
        {"two Hosts", "GET /echo HTTP/1.1\r\nHost: reader\r\nHost: elsewhere\r\n\r\n", 400, false},
        {"an unknown method", "BREW /echo HTTP/1.1\r\nHost: reader\r\n\r\n", 501, false},
        {"an overlong target", "GET /echo?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: reader\r\n\r\n", 414, false},
        {"a target beyond the head's bound", "GET /" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: reader\r\n\r\n", 414,
         false},
        {"an overlong head", "GET /echo HTTP/1.1\r\nHost: reader\r\nX-Fill: " + std::string(17000, 'f') + "\r\n\r\n", 431,
         false},
        // Head and trailers share one bound: each alone would fit.
        {"trailers that pass the head's bound with the head",
         post + "X-Fill: " + std::string(9000, 'f') + "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: " +
             std::string(9000, 't') + "\r\n\r\n",
         431, true},
        {"a version the server does not speak", "GET /echo HTTP/2.0\r\nHost: reader\r\n\r\n", 505, false},
        {"100-continue on HTTP/1.1", post + "Expect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", 200, true, true},
        {"100-continue on HTTP/1.0", "POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", 200, true,
         false},
    };
}

class RequestRefusals : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        plainPort = test_support::freePort();
        tlsPort = test_support::freePort();
        WebServerLimits limits;
        limits.notFoundPage.clear();
        server.start(std::to_string(plainPort) + ", " + std::to_string(tlsPort) + "s", folder.path,
                     folder.file("cert.pem"), limits);
        ASSERT_TRUE(server.isRunning());
        ASSERT_EQ(server.getListeningPorts().size(), 2u);
        server.addHandler("/echo", &route, "GET, POST");
        server.addHandler("/sloppy", &sloppy, "GET");
        server.addHandler("/posts", &route, "POST");
        server.addHandler("/posts-then-gets", &route, "POST, GET");
        server.addHandler("/heads", &route, "GET, HEAD");
    }
    void TearDown() override { server.stop(); }

    std::string send(const std::string& request) {
        return GetParam() ? exchangeTls(tlsPort, request) : exchangePlain(plainPort, request);
    }

    test_support::TempFolder folder;
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
    EchoRoute route;
    SloppyRoute sloppy;
    WebServer server;
};

TEST_P(RequestRefusals, EachMalformedRequestGetsItsStatus) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const int before = route.calls;
        const std::string answer = send(c.request);
        EXPECT_EQ(finalStatus(answer), c.status) << answer.substr(0, 200);
        if (!c.reachesRoute) {
            EXPECT_EQ(route.calls, before) << "a refused request reached the route";
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0) == 0, c.interim) << answer.substr(0, 200);
    }
}

TEST_P(RequestRefusals, BodiesArriveWholeFromEitherFraming) {
    const std::string post = "POST /echo HTTP/1.1\r\nHost: reader\r\n";
    EXPECT_EQ(bodyOf(send(post + "Content-Length: 5\r\n\r\nhello")), "POST:hello");
    EXPECT_EQ(bodyOf(send(post + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")), "POST:hello");
    // A body one byte past the route's limit is not handed over.
    const std::string tooLong(EchoRoute::kLimit + 1, 'x');
    EXPECT_EQ(finalStatus(send(post + "Content-Length: " + std::to_string(tooLong.size()) + "\r\n\r\n" + tooLong)), 413);
    EXPECT_EQ(finalStatus(send(post + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'x') +
                               "\r\n1\r\nx\r\n0\r\n\r\n")),
              413);
}

// A route that takes GET answers HEAD as it answers GET, without the body.
TEST_P(RequestRefusals, HeadOnAGetRouteGetsTheHeadOfTheGetAnswer) {
    const std::string get = send("GET /echo HTTP/1.1\r\nHost: reader\r\n\r\n");
    const std::string head = send("HEAD /echo HTTP/1.1\r\nHost: reader\r\n\r\n");
    EXPECT_EQ(finalStatus(head), 200) << head;
    EXPECT_NE(head.find("Content-Length: 4\r\n"), std::string::npos) << head;  // "GET:"
    EXPECT_EQ(bodyOf(head), "") << head;
    EXPECT_EQ(get.substr(0, get.size() - 4), head);
}

// A 405 tells the client every method the route answers: HEAD too wherever GET is taken,
// since HEAD is answered there, and never twice.
TEST_P(RequestRefusals, AMethodARouteDoesNotTakeIsAnsweredWithEveryMethodItDoes) {
    struct Refusal {
        const char* method;
        const char* path;
        const char* allow;
    };
    const Refusal refusals[] = {
        {"PUT", "/echo", "GET, HEAD, POST"},          {"OPTIONS", "/echo", "GET, HEAD, POST"},
        {"DELETE", "/sloppy", "GET, HEAD"},           {"POST", "/sloppy", "GET, HEAD"},
        {"GET", "/posts", "POST"},                    {"HEAD", "/posts", "POST"},
        {"PATCH", "/posts-then-gets", "POST, GET, HEAD"}, {"PUT", "/heads", "GET, HEAD"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        const int before = route.calls;
        const std::string answer = send(std::string(r.method) + " " + r.path + " HTTP/1.1\r\nHost: reader\r\n\r\n");
        EXPECT_EQ(finalStatus(answer), 405) << answer;
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find(std::string("\r\nAllow: ") + r.allow + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(route.calls, before) << "a refused method reached the route";
    }
}

// However a route or the server itself writes an answer, it goes out in the request's
// version, with the status's own reason, the length of the body that follows (or none for
// HEAD) and one Content-Length and Connection header each.
TEST_P(RequestRefusals, EveryAnswerIsFramedInTheRequestsVersionWithItsTrueLength) {
    struct Framing {
        const char* name;
        std::string request;
        std::string statusLine;
        std::string body;
        std::string length;  // the declared Content-Length
    };
    const Framing framings[] = {
        {"no length declared", "GET /sloppy?nolength HTTP/1.1\r\nHost: r\r\n\r\n", "HTTP/1.1 200 OK", "plain", "5"},
        {"a wrong length declared", "GET /sloppy?wronglength HTTP/1.1\r\nHost: r\r\n\r\n", "HTTP/1.1 200 OK", "plain", "5"},
        {"asked in HTTP/1.0", "GET /sloppy?nolength HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "plain", "5"},
        {"a wrong reason", "GET /sloppy?wrongreason HTTP/1.1\r\nHost: r\r\n\r\n", "HTTP/1.1 401 Unauthorized", "plain",
         "5"},
        {"no head at all", "GET /sloppy?nohead HTTP/1.1\r\nHost: r\r\n\r\n", "HTTP/1.1 500 Internal Server Error",
         "Internal server error\n", "22"},
        {"HEAD on a route the route answers as GET", "HEAD /sloppy?nolength HTTP/1.1\r\nHost: r\r\n\r\n",
         "HTTP/1.1 200 OK", "", "5"},
        {"HEAD that nothing serves", "HEAD /nothing HTTP/1.1\r\nHost: r\r\n\r\n", "HTTP/1.1 404 Not Found", "", "21"},
        {"HEAD refused by the server", "HEAD /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "", "12"},
        {"a refusal in HTTP/1.0", "BREW /echo HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "Not implemented\n", "16"},
    };
    for (const Framing& f : framings) {
        SCOPED_TRACE(f.name);
        const std::string answer = send(f.request);
        const std::size_t headEnd = answer.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << answer;
        const std::string head = answer.substr(0, headEnd + 2);
        EXPECT_EQ(head.substr(0, head.find("\r\n")), f.statusLine) << head;
        EXPECT_EQ(answer.substr(headEnd + 4), f.body) << head;
        for (const char* name : {"Content-Length: ", "Connection: "}) {
            const std::size_t first = head.find(std::string("\r\n") + name);
            ASSERT_NE(first, std::string::npos) << name << head;
            EXPECT_EQ(head.find(std::string("\r\n") + name, first + 1), std::string::npos) << "twice: " << name << head;
        }
        EXPECT_NE(head.find("\r\nContent-Length: " + f.length + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    }
}

INSTANTIATE_TEST_SUITE_P(BothPorts, RequestRefusals, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "TlsPort" : "PlainPort"; });

}  // namespace
