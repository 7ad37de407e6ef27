// The web server serves the program's own pages and nothing else: no scripts, no listings,
// no writing methods, no dot files, nothing outside its root; and clients that send their
// requests slowly neither starve the others nor hold a connection for ever. Every answer is
// checked with curl, as a browser or an attacker would ask.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "webserver/HttpExchange.h"
#include "webserver/WebServer.h"

using test_support::ChildProcess;
using test_support::freePort;

namespace {

const std::string kPage = "<html>tavelin test page</html>";
const std::string kOutsideSecret = "secret outside the root";
const std::string kDotSecret = "secret in a dot file";

struct Answer {
    int status = 0;  // 0: no answer within curl's time-out
    std::string headers;
    std::string body;
};

// A web server on a free port over a document root that holds, besides an ordinary page,
// everything a careless server would run, list or leak.
class WebServerSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path.empty());
        root = folder.file("ui");
        outside = folder.file("outside");
        marker = folder.file("script-ran");
        std::filesystem::create_directories(root + "/folder");
        std::filesystem::create_directories(root + "/scripts");
        std::filesystem::create_directories(root + "/.git");
        std::filesystem::create_directories(root + "/linked-index");
        std::filesystem::create_directories(outside);
        write(root + "/index.html", kPage);
        write(root + "/folder/listed.txt", "a file in a folder");
        write(root + "/.hidden", kDotSecret);
        write(root + "/.git/config", kDotSecret);
        write(root + "/folder/.env", kDotSecret);
        write(outside + "/secret.txt", kOutsideSecret);
        // Run, they would leave the marker file and print the product; shown as text, they
        // show neither.
        const std::string script = "#!/bin/sh\ntouch " + marker +
                                   "\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho ran-as-$((6*7))\n";
        write(root + "/script.cgi", script, 0755);
        write(root + "/scripts/index.cgi", script, 0755);
        write(root + "/page.shtml", "<html><!--#exec \"touch " + marker + "\" --></html>");
        std::filesystem::create_symlink(outside + "/secret.txt", root + "/leak.txt");
        std::filesystem::create_symlink(outside, root + "/outdir");
        std::filesystem::create_symlink(outside + "/secret.txt", root + "/linked-index/index.html");
        std::filesystem::create_symlink("index.html", root + "/same-page.html");
        certificate = folder.file("selfsigned.pem");
    }
    void TearDown() override { server.stop(); }

    void startServer(const WebServerLimits& limits = WebServerLimits()) {
        port = freePort();
        server.start(std::to_string(port), root, certificate, limits);
        ASSERT_TRUE(server.isRunning());
    }

    static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // curl's answer to `method` on `path`, with `extra` arguments before the URL.
    Answer request(const std::string& method, const std::string& path, std::vector<std::string> extra = {},
                   int timeoutSeconds = 5) const {
        const std::string headers = folder.file("headers");
        const std::string body = folder.file("body");
        std::remove(headers.c_str());
        std::remove(body.c_str());
        std::vector<std::string> argv{"curl", "--silent", "--max-time", std::to_string(timeoutSeconds),
                                      "--dump-header", headers, "--output", body, "--write-out", "%{http_code}"};
        if (method == "HEAD") {
            argv.push_back("--head");
        } else {
            argv.insert(argv.end(), {"--request", method});
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url(path));
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        Answer answer;
        answer.status = std::atoi(printed.c_str());
        GLOBAL::readWholeFile(headers, answer.headers);
        GLOBAL::readWholeFile(body, answer.body);
        return answer;
    }
    Answer get(const std::string& path) const { return request("GET", path); }

    static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

    test_support::TempFolder folder;
    std::string root;
    std::string outside;
    std::string marker;
    std::string certificate;
    std::uint16_t port = 0;
    WebServer server;
};

TEST_F(WebServerSafety, ServesFilesOfTheRootAndLinksThatStayInside) {
    startServer();
    for (const char* path : {"/index.html", "/", "/same-page.html"}) {
        SCOPED_TRACE(path);
        const Answer answer = get(path);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, kPage);
    }
    const Answer head = request("HEAD", "/index.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Length: " + std::to_string(kPage.size())), std::string::npos)
        << head.headers;
}

// A file past 4 GiB (sparse: it takes no disk) is served with its whole length, which a
// 32-bit file offset could neither open nor say.
TEST_F(WebServerSafety, ServesAFileLargerThanFourGibibytesWithItsWholeLength) {
    const std::string path = root + "/large.bin";
    const std::uint64_t size = (std::uint64_t{1} << 32) + 7;
    {
        std::ofstream(path) << "start";
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << std::strerror(errno);
    startServer();
    const Answer head = request("HEAD", "/large.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos)
        << head.headers;
}

TEST_F(WebServerSafety, RunsNoScripts) {
    startServer();
    // A CGI program, a folder whose index is one, a page with a server-side include.
    for (const char* path : {"/script.cgi", "/scripts/", "/page.shtml"}) {
        SCOPED_TRACE(path);
        const Answer answer = get(path);
        EXPECT_NE(answer.status, 0) << "no answer";
        EXPECT_EQ(answer.body.find("ran-as-42"), std::string::npos) << answer.body;
        EXPECT_FALSE(exists(marker));
    }
}

TEST_F(WebServerSafety, ListsNoFolder) {
    startServer();
    for (const char* path : {"/folder/", "/folder", "/scripts/"}) {
        SCOPED_TRACE(path);
        const Answer answer = request("GET", path, {"--location"});
        EXPECT_GE(answer.status, 400);
        EXPECT_EQ(answer.body.find("listed.txt"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("index.cgi"), std::string::npos) << answer.body;
    }
}

TEST_F(WebServerSafety, RefusesEveryMethodButGetAndHeadAndChangesNothing) {
    startServer();
    struct Case {
        const char* method;
        const char* path;
        std::vector<std::string> extra;
        int status;
    };
    const std::string destination = "Destination: " + url("/moved.html");
    const std::vector<Case> cases = {
        {"PROPFIND", "/", {"--header", "Depth: 1"}, 405},
        {"PROPFIND", "/index.html", {"--header", "Depth: 0"}, 405},
        {"PROPFIND", "/folder/", {"--header", "Depth: infinity"}, 405},
        {"PROPPATCH", "/index.html", {"--data-binary", "<propertyupdate/>"}, 405},
        {"MKCOL", "/new-folder", {}, 405},
        {"PUT", "/index.html", {"--data-binary", "overwritten"}, 405},
        {"PUT", "/new.html", {"--data-binary", "created"}, 405},
        {"DELETE", "/index.html", {}, 405},
        {"DELETE", "/folder/listed.txt", {}, 405},
        {"LOCK", "/index.html", {"--data-binary", "<lockinfo/>"}, 405},
        {"UNLOCK", "/index.html", {"--header", "Lock-Token: <opaquelocktoken:1>"}, 405},
        {"PATCH", "/index.html", {"--data-binary", "patched"}, 405},
        {"POST", "/index.html", {"--data-binary", "posted"}, 405},
        {"OPTIONS", "/index.html", {}, 405},
        // Methods the server does not know at all it does not implement.
        {"MOVE", "/index.html", {"--header", destination}, 501},
        {"COPY", "/index.html", {"--header", destination}, 501},
        {"TRACE", "/index.html", {}, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Answer answer = request(c.method, c.path, c.extra);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 405) {
            EXPECT_NE(answer.headers.find("Allow: GET, HEAD"), std::string::npos) << answer.headers;
        }
    }
    std::string page;
    GLOBAL::readWholeFile(root + "/index.html", page);
    EXPECT_EQ(page, kPage);
    EXPECT_TRUE(exists(root + "/folder/listed.txt"));
    EXPECT_FALSE(exists(root + "/new.html"));
    EXPECT_FALSE(exists(root + "/new-folder"));
    EXPECT_FALSE(exists(root + "/moved.html"));
}

TEST_F(WebServerSafety, HidesDotFilesAndDotFolders) {
    startServer();
    // "%2e" is a dot once the URI is decoded.
    for (const char* path : {"/.hidden", "/.git/config", "/.git/", "/folder/.env", "/%2ehidden", "/.git/../.hidden"}) {
        SCOPED_TRACE(path);
        const Answer answer = request("GET", path, {"--path-as-is"});
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body.find(kDotSecret), std::string::npos) << answer.body;
    }
}

TEST_F(WebServerSafety, FollowsNoSymbolicLinkOutOfTheRoot) {
    startServer();
    // A linked file, a file in a linked folder, a folder whose index page is a link.
    for (const char* path : {"/leak.txt", "/outdir/secret.txt", "/outdir/", "/linked-index/"}) {
        SCOPED_TRACE(path);
        const Answer answer = get(path);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body.find(kOutsideSecret), std::string::npos) << answer.body;
    }
}

class EchoHandler : public Web::RouteHandler {
public:
    bool handlePut(Web::Exchange& exchange) override { return answer(exchange, "put"); }
    bool handleDelete(Web::Exchange& exchange) override { return answer(exchange, "deleted"); }

private:
    static bool answer(Web::Exchange& exchange, const std::string& text) {
        exchange.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\n\r\n" + text);
        return true;
    }
};

// A handler (the web API) answers the methods it was added with; any other is refused
// before it reaches the handler, with the methods it takes.
TEST_F(WebServerSafety, AHandlerAnswersTheMethodsItTakesUntilItIsRemoved) {
    startServer();
    EchoHandler handler;
    server.addHandler("/api/v1/echo", &handler, "PUT, DELETE");
    EXPECT_EQ(request("PUT", "/api/v1/echo", {"--data-binary", "x"}).body, "put");
    EXPECT_EQ(request("DELETE", "/api/v1/echo/").body, "deleted");
    for (const char* method : {"GET", "POST", "HEAD", "OPTIONS", "PROPFIND"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(request(method, "/api/v1/echo").status, 405);
    }
    // A handler answers its own path only: one below it, or after it is removed, is no
    // route, and under /api/ that is 404.
    EXPECT_EQ(request("DELETE", "/api/v1/echo/item").status, 404);
    server.removeHandler("/api/v1/echo");
    EXPECT_EQ(request("PUT", "/api/v1/echo", {"--data-binary", "x"}).status, 404);
}

TEST_F(WebServerSafety, TheTlsPortIsGuardedTheSameWay) {
    port = freePort();
    server.start(std::to_string(port) + "s", root, certificate);
    ASSERT_TRUE(server.isRunning());
    // The generated certificate is for the name "tavelin"; that name leads to loopback.
    const std::string https = "https://tavelin:" + std::to_string(port);
    const std::vector<std::string> tls{"--cacert", certificate, "--resolve",
                                       "tavelin:" + std::to_string(port) + ":127.0.0.1"};
    auto over = [&](const std::string& method, const std::string& path) {
        std::vector<std::string> argv{"curl", "--silent", "--max-time", "5", "--output", folder.file("tls-body"),
                                      "--write-out", "%{http_code}", "--request", method};
        argv.insert(argv.end(), tls.begin(), tls.end());
        argv.push_back(https + path);
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        std::string body;
        GLOBAL::readWholeFile(folder.file("tls-body"), body);
        return std::make_pair(std::atoi(printed.c_str()), body);
    };
    EXPECT_EQ(over("GET", "/index.html"), std::make_pair(200, kPage));
    EXPECT_EQ(over("PROPFIND", "/").first, 405);
    EXPECT_EQ(over("GET", "/leak.txt").first, 404);
    EXPECT_EQ(over("GET", "/.hidden").first, 404);
}

// Sixty clients that trickle their headers in hold a connection each for the request
// time-out; a normal request must not wait behind them.
TEST_F(WebServerSafety, SixtySlowClientsDoNotStarveANormalRequest) {
    startServer();
    ChildProcess slow({test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/slow_clients.py", "--port",
                       std::to_string(port), "--count", "60"});
    ASSERT_TRUE(slow.isStarted());
    ASSERT_EQ(slow.readLine(test_support::kHelperWaitMs), "READY");
    const Answer answer = request("GET", "/index.html", {}, 5);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kPage);
}

// The request time-out bounds the whole request, not the pause between two of its bytes:
// a client that keeps trickling is cut off all the same.
TEST_F(WebServerSafety, AClientThatNeverEndsItsHeadersIsCutOffAtTheRequestTimeOut) {
    WebServerLimits limits;
    limits.requestTimeoutMs = 1000;
    startServer(limits);
    ChildProcess slow({test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/slow_clients.py", "--port",
                       std::to_string(port), "--count", "3", "--interval", "0.05"});
    ASSERT_EQ(slow.readLine(test_support::kHelperWaitMs), "READY");
    for (int i = 0; i < 3; ++i) {
        const std::string line = slow.readLine(test_support::kHelperWaitMs);
        ASSERT_EQ(line.rfind("CLOSED ", 0), 0u) << "still open after 10 s: " << line;
        const double seconds = std::stod(line.substr(line.rfind(' ') + 1));
        EXPECT_LT(seconds, 5.0) << line;
    }
}

// The TLS handshake counts as part of the head, so a client that connects to the TLS port and
// says nothing is bounded by the same time-out.
TEST_F(WebServerSafety, ASilentClientOnTheTlsPortIsCutOffAtTheRequestTimeOut) {
    WebServerLimits limits;
    limits.requestTimeoutMs = 1000;
    port = freePort();
    server.start(std::to_string(port) + "s", root, certificate, limits);
    ASSERT_TRUE(server.isRunning());
    test_support::TcpClient silent(port);
    ASSERT_TRUE(silent.isConnected());
    EXPECT_TRUE(silent.closedByServer(10000));
}

}  // namespace
