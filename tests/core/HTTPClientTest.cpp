/*
 * Runs real downloads against local servers and checks the result, the bytes left in the
 * destination and the logged line. The suite's set-up creates certificates, starts an HTTPS server
 * as a child process, learns its port through a pipe and points the logger at a capturing sink;
 * the tests share all of it. Log lines are waited for, since the logger writes on its own thread.
 * The two stall tests use a server of their own that stops partway through a response.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/HTTPClient.h"
#include "core/Logger.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StallingHttpServer.h"
#include "tests/support/TestCertificates.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program initialises libcurl once at start-up, never per client; so does this test.
class CurlOnce : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const curlOnce = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// The logger owns the instance it is given, so the captured lines are static: a temporary sink
// made in a test sees the same ones.
class CapturingSink : public GLOBAL::LoggerItem {
public:
    void write(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
        changed.notify_all();
    }
    // Searches everything captured since the suite began, so a line already there returns at once;
    // otherwise each write wakes it for another search, for five seconds at most.
    bool waitForLineStartingWith(const std::string& prefix) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] {
            for (const auto& l : lines)
                if (l.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    static std::mutex mutex;
    static std::condition_variable changed;
    static std::vector<std::string> lines;
};
std::mutex CapturingSink::mutex;
std::condition_variable CapturingSink::changed;
std::vector<std::string> CapturingSink::lines;

bool canConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A test CA, a server certificate for 127.0.0.1 signed by it, a second unrelated CA, and
// a small Python HTTPS server serving the files of a folder.
class HttpsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tavelin-https-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::create_directories(dir + "/www");
        certificates = std::make_unique<test_support::TestCertificates>();
        ASSERT_TRUE(certificates->ok) << certificates->problem;

        // The server prints "PORT <n>" once it listens.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const std::string script = std::string(TAVELIN_TEST_DATA_DIR) + "/../tools/https_server.py";
        const std::vector<std::string> argv = {test_support::kPython, script, "--cert", certificates->certificateFile(),
                                               "--key", certificates->keyFile(), "--root", dir + "/www"};
        // posix_spawn takes a null-terminated array of plain pointers. They point into argv's
        // strings, so argv must stay unchanged until the spawn is done.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end; it has no use for the read
        // end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(::posix_spawn(&server, test_support::kPython, &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's copy of the write end is closed by now, so a server that dies before
        // printing its port ends the read with end of file instead of blocking it forever.
        FILE* reader = ::fdopen(out[0], "r");
        ASSERT_EQ(std::fscanf(reader, "PORT %d", &port), 1) << "test HTTPS server did not start";
        std::fclose(reader);
        ASSERT_TRUE(canConnect(port));

        GLOBAL::Logger::getInstance()->configure(GLOBAL::DEBUG, std::make_unique<CapturingSink>());
    }

    static void TearDownTestSuite() {
        // The pid starts at -1, and kill with -1 would signal every process this user may signal.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        GLOBAL::Logger::getInstance()->configure(GLOBAL::ERROR, std::make_unique<GLOBAL::DummyLogger>());
        fs::remove_all(dir);
        certificates.reset();
    }

    std::string url(const std::string& file) const {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + file;
    }
    // A file that cannot be opened reads as an empty string, just like an empty one.
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::unique_ptr<test_support::TestCertificates> certificates;
    static std::string dir;
    static int port;
    static pid_t server;
};
std::unique_ptr<test_support::TestCertificates> HttpsServerTest::certificates;
std::string HttpsServerTest::dir;
int HttpsServerTest::port = 0;
pid_t HttpsServerTest::server = -1;

TEST_F(HttpsServerTest, SuccessWritesTheExactBytes) {
    std::string body;
    // Runs through all values from 0 to 250, zero bytes included (0, 31, ... 248, then 279 % 251 =
    // 28). The pattern repeats every 251 bytes, which fits no power-of-two buffer size, so a lost
    // or repeated block would show.
    for (int i = 0; i < 70000; ++i) body.push_back(static_cast<char>(i * 31 % 251));
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is requested.
    std::ofstream(dir + "/www/image.upg", std::ios::binary) << body;
    HTTPClient client(url("image.upg"), dir + "/out.upg");
    client.setCaBundle(certificates->caFile());
    EXPECT_EQ(client.download(), 1);
    EXPECT_EQ(slurp(dir + "/out.upg"), body);
}

TEST_F(HttpsServerTest, NotFoundFailsWithTheCode) {
    HTTPClient client(url("missing.upg"), dir + "/missing.out");
    client.setCaBundle(certificates->caFile());
    EXPECT_EQ(client.download(), 0);
    EXPECT_TRUE(CapturingSink().waitForLineStartingWith("Download error with code: 404"));
    // The destination exists even after a failure, so only the return value, 1 or 0, tells whether
    // a download worked.
    EXPECT_TRUE(fs::exists(dir + "/missing.out"));
}

TEST_F(HttpsServerTest, UntrustedCertificateFailsAndIsNotAccepted) {
    std::ofstream(dir + "/www/secret.upg") << "must not arrive";
    HTTPClient client(url("secret.upg"), dir + "/untrusted.out");
    // A valid CA, but not the one that signed the server's certificate.
    client.setCaBundle(certificates->otherCaFile());
    EXPECT_EQ(client.download(), 0);
    EXPECT_TRUE(CapturingSink().waitForLineStartingWith("Downloading error: "));
    EXPECT_EQ(slurp(dir + "/untrusted.out"), "");
}

TEST_F(HttpsServerTest, HostNameMustMatchTheCertificate) {
    // The certificate names 127.0.0.1 and localhost only; the same server reached by
    // another loopback address must be refused.
    std::ofstream(dir + "/www/host.upg") << "x";
    // The signing CA is the right one here, so the certificate chain alone would pass and only the
    // name can cause the refusal.
    HTTPClient client("https://127.0.0.2:" + std::to_string(port) + "/host.upg", dir + "/host.out");
    client.setCaBundle(certificates->caFile());
    EXPECT_EQ(client.download(), 0);
}

TEST_F(HttpsServerTest, UnwritableDestinationFailsWithoutALogLine) {
    // The logger writes in order on one thread: once a marker line is in the sink, every
    // line logged before it is there as well.
    const auto linesUpTo = [](const std::string& marker) {
        GLOBAL::log(marker, GLOBAL::ERROR);
        EXPECT_TRUE(CapturingSink().waitForLineStartingWith(marker));
        std::lock_guard<std::mutex> lock(CapturingSink::mutex);
        return CapturingSink::lines.size();
    };
    const std::size_t before = linesUpTo("marker before the download");
    HTTPClient client(url("image.upg"), dir + "/no/such/folder/out.upg");
    client.setCaBundle(certificates->caFile());
    EXPECT_EQ(client.download(), 0);
    // The second marker itself is the one extra line: with 5 lines before, 6 are expected, and
    // anything logged by the download would make it more.
    EXPECT_EQ(linesUpTo("marker after the download"), before + 1);
}

TEST_F(HttpsServerTest, OnlyHttpAndHttpsUrlsAreFetched) {
    // The URL comes from a cloud command: it must not copy a local file into the image.
    std::ofstream(dir + "/local-secret") << "local";
    // The source file exists and is readable, so the failure comes from the scheme and not from a
    // missing file.
    HTTPClient client("file://" + dir + "/local-secret", dir + "/local.out");
    EXPECT_EQ(client.download(), 0);
    EXPECT_TRUE(CapturingSink().waitForLineStartingWith("Downloading error: "));
    EXPECT_EQ(slurp(dir + "/local.out"), "");
}

TEST_F(HttpsServerTest, StopRequestEndsADownloadThatStalled) {
    // Hides the fixture's member of the same name, which is the HTTPS server's process id.
    test_support::StallingHttpServer server;
    ASSERT_TRUE(server.isListening());
    std::atomic<bool> stop{false};
    // Neither of the two results of download(), so a value that was never assigned would show. It
    // is read only after the join.
    int result = -1;
    std::thread downloading([&] {
        HTTPClient client(server.url(), dir + "/stopped.out");
        client.setStopRequest([&] { return stop.load(); });
        result = client.download();
    });
    // Waits until the transfer really hangs, so that the stop meets a running download and not one
    // yet to begin.
    ASSERT_TRUE(server.waitForStalls(1));
    stop = true;
    // Without the stop the transfer would wait for the stall limit of a minute; the
    // server's own wait ends well before that.
    EXPECT_TRUE(server.waitForClientsGone(1, 15000));
    downloading.join();
    EXPECT_EQ(result, 0);
    // libcurl's text for a transfer ended by a callback, which tells the stop apart from a
    // timeout.
    EXPECT_TRUE(CapturingSink().waitForLineStartingWith("Downloading error: Callback aborted"));
}

TEST_F(HttpsServerTest, StalledDownloadIsGivenUpAfterTheStallLimit) {
    test_support::StallingHttpServer server;
    ASSERT_TRUE(server.isListening());
    HTTPClient client(server.url(), dir + "/stalled.out");
    HTTPClient::TimeLimits limits;
    // One second instead of the usual minute keeps the test short.
    limits.stallSeconds = 1;
    client.setTimeLimits(limits);
    EXPECT_EQ(client.download(), 0);
    EXPECT_TRUE(CapturingSink().waitForLineStartingWith("Downloading error: Operation too slow"));
    // What arrived before the stall stays in the destination although the download failed.
    EXPECT_EQ(slurp(dir + "/stalled.out"), "first bytes");
}

TEST(HTTPClientTest, AppendToStringKeepsZeroBytes) {
    std::string text = "ab";
    const char chunk[] = {'x', '\0', 'y'};
    // Called the way libcurl calls a write callback: 1 * 3 bytes offered, and any other return
    // value than 3 would make libcurl abort the transfer.
    EXPECT_EQ(HTTPClient::appendToString(chunk, 1, 3, &text), 3u);
    // The explicit length keeps the expected text from ending at its zero byte: 2 bytes from
    // before plus 3 appended.
    EXPECT_EQ(text, std::string("abx\0y", 5));
}

}  // namespace
