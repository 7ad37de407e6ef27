// The pieces of the program's start-up: the guard around the manager's start and the web
// server with its certificate.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ProgramLife.h"
#include "app/ShutdownSignals.h"
#include "app/Startup.h"
#include "core/FileUtils.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "webserver/WebServer.h"

#include <curl/curl.h>

using test_support::bindLoopback;
using test_support::boundPort;
using test_support::freePort;
using test_support::httpGet;

namespace {

// One row of the guard test: a start body, the status guardStartup should return for it and the
// log text that should follow. The rows that throw spell out "-> int" because a lambda without a
// return statement has the result type void, which does not convert to std::function<int()>.
struct GuardCase {
    const char* name;
    std::function<int()> body;
    int result;
    const char* logged;  // "" when nothing is logged
};

// A body that returns 1 and a body that throws both give status 1. What tells them apart is the
// log: the returned failure leaves it empty, the exception adds one error line.
TEST(StartupGuard, AnExceptionEscapingTheStartIsLoggedAndGivesStatusOne) {
    const std::vector<GuardCase> cases = {
        {"result passed through", [] { return 0; }, 0, ""},
        {"failure passed through", [] { return 1; }, 1, ""},
        {"standard exception", []() -> int { throw std::runtime_error("no memory for the hub"); }, 1,
         "Start-up failed: no memory for the hub"},
        {"other exception", []() -> int { throw 42; }, 1, "Start-up failed: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for the row, so lines from the rows before it do not enter the count
        // below.
        LogRecorder log;
        EXPECT_EQ(guardStartup(c.body), c.result);
        // The lines are read after settling, because an empty list would prove nothing while a
        // line could still be on its way.
        log.settle();
        const auto lines = log.all();
        if (std::string(c.logged).empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // A fatal check, since lines[0] below would read past the end of an empty list.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.logged);
            EXPECT_EQ(lines[0].level, GLOBAL::ERROR);
            // It is on standard error already: the log does not put it there again.
            EXPECT_TRUE(lines[0].shown);
        }
    }
}

TEST(WebServerInstance, EveryCallGivesTheSameServer) {
    auto first = WebServer::getInstance();
    auto second = WebServer::getInstance();
    // Both handles are still held at this point, so equal addresses mean one object and not a
    // freed address used again.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
}

// Gives the test a server object of its own instead of the shared instance, with a document root
// that holds one page.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = folder.path;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the page before a server can read it.
        std::ofstream(root + "/index.html") << "<html>tavelin test page</html>";
        // Just the path is set here. The file does not exist yet, so a test decides whether the
        // certificate is generated or already there.
        certificate = root + "/selfsigned.pem";
    }
    // Runs after a failed ASSERT in the test body too. The server stops before the files it serves
    // are removed, and removing a certificate that was not created merely returns an error, which
    // is ignored.
    void TearDown() override {
        server.stop();
        std::remove((root + "/index.html").c_str());
        std::remove(certificate.c_str());
    }

    test_support::TempFolder folder;
    std::string root;
    std::string certificate;
    // Declared last and so destroyed first, while the folder and the paths still exist.
    WebServer server;
};

TEST_F(WebServerTest, ServesTheDocumentRootOnItsPort) {
    const std::uint16_t port = freePort();
    WebServerLimits limits;
    // This setting is what the request for /missing.html below relies on: the page named here
    // comes back with status 200.
    limits.notFoundPage = root + "/index.html";
    server.start(std::to_string(port), root, certificate, limits);
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.getListeningPorts(), std::vector<int>{port});
    const std::string answer = httpGet(port, "/index.html");
    // With a start position of 0, rfind can match at the beginning alone, so this is a starts-with
    // test; any other answer gives npos.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("tavelin test page"), std::string::npos);
    // A page the root does not hold is answered with the start page, which routes itself.
    const std::string missing = httpGet(port, "/missing.html");
    EXPECT_EQ(missing.rfind("HTTP/1.0 200", 0), 0u) << missing;
    EXPECT_NE(missing.find("Content-Type: text/html"), std::string::npos) << missing;
}

namespace {
// The write callback for libcurl, which may deliver a body in several pieces, hence the append.
// The data has no terminating zero, so its length is size * count. Returning any other number
// would make libcurl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
}  // namespace

TEST_F(WebServerTest, ServesTheDocumentRootOverTls) {
    const std::uint16_t plain = freePort();
    const std::uint16_t secure = freePort();
    // The "s" after a port asks for TLS on it. Ports 40001 and 40002 give "40001, 40002s", and the
    // list checked below is {40001, 40002}, in the same order and without the suffix. The
    // certificate file is not there beforehand, so the start has to create it for curl to load.
    server.start(std::to_string(plain) + ", " + std::to_string(secure) + "s", root, certificate);
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.getListeningPorts(), (std::vector<int>{plain, secure}));

    // The generated certificate is self-signed for the name "tavelin": trust exactly it,
    // and skip only the host-name match, which a loopback address cannot satisfy.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A new handle shares no connection with the one before it, so the second round goes
        // through a TLS handshake of its own.
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        std::string body;
        long code = 0;
        const std::string url = "https://127.0.0.1:" + std::to_string(secure) + "/index.html";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Peer verification is left at libcurl's default, which is on, so the transfer succeeds
        // only if the server presents a certificate that this file vouches for.
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
        // curl_easy_setopt is variadic and reads numeric options as long, so the L suffix is
        // needed here and for the timeout.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // The status is fetched before this call because the handle is gone afterwards, and the
        // fatal check comes after it so that a failed transfer does not leak the handle.
        curl_easy_cleanup(curl);
        ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
        EXPECT_EQ(code, 200);
        EXPECT_NE(body.find("tavelin test page"), std::string::npos);
    }
    // The server is still there for plain HTTP after the TLS connections.
    EXPECT_EQ(httpGet(plain, "/index.html").rfind("HTTP/1.0 200", 0), 0u);
}

TEST_F(WebServerTest, APortInUseLeavesNoServerAndSaysWhy) {
    // Port 0 lets the system choose, and boundPort reads the choice back. The socket stays open
    // across the start, which keeps the port occupied.
    const int taken = bindLoopback(0, true);
    ASSERT_GE(taken, 0);
    ::testing::internal::CaptureStdout();
    server.start("127.0.0.1:" + std::to_string(boundPort(taken)), root, certificate);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ::close(taken);
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(printed.rfind("Error: ", 0), 0u) << printed;
    // Handlers added to a server that did not start are not kept and do no harm.
    server.addWebSocketHandler("/api/v1/ws/status", nullptr);
    ::testing::internal::CaptureStdout();
    // The message shows that the failed start left the object in the same state as one without a
    // server.
    server.removeWebSocketHandler("/api/v1/ws/status");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Server not yet initialized\n");
}

TEST_F(WebServerTest, AMissingCertificateIsGeneratedForTheOwnerOnly) {
    std::string error;
    ASSERT_TRUE(WebServer::ensureCertificate(certificate, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(certificate.c_str(), &info), 0);
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600. The file
    // holds the private key, so group and others get no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    FILE* file = std::fopen(certificate.c_str(), "r");
    ASSERT_NE(file, nullptr);
    // Both reads use one stream, and each skips PEM blocks of other kinds until it finds its own.
    // The key therefore has to come before the certificate in the file; in the reverse order this
    // call would read past the certificate and the next would return null.
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    X509* x509 = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(x509, nullptr);
    // The certificate belongs to the key and signs itself.
    EXPECT_EQ(X509_check_private_key(x509, key), 1);
    // Compared with 1 and not just tested for truth, because OpenSSL reports an error here with a
    // negative value.
    EXPECT_EQ(X509_verify(x509, key), 1);
    // The result is 1 when the given time lies in the future, so the certificate has not expired.
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(x509)), 1);
    X509_free(x509);
    EVP_PKEY_free(key);
}

TEST_F(WebServerTest, AnExistingCertificateIsKept) {
    // The text is not PEM, so the success expected below also shows that an existing file is
    // accepted without its content being parsed.
    ASSERT_TRUE(GLOBAL::writeFileAtomically(certificate, "operator's own certificate", 0600));
    std::string error;
    EXPECT_TRUE(WebServer::ensureCertificate(certificate, error));
    std::string content;
    GLOBAL::readWholeFile(certificate, content);
    EXPECT_EQ(content, "operator's own certificate");
}

TEST_F(WebServerTest, ACertificateThatCannotBeWrittenIsReported) {
    std::string error;
    // The parent folder does not exist, so the write fails whatever rights the user running the
    // test has.
    EXPECT_FALSE(WebServer::ensureCertificate(root + "/no-such-folder/selfsigned.pem", error));
    EXPECT_FALSE(error.empty());
}

// ---- stop signals ----------------------------------------------------------------------------

struct SignalCase {
    int signal;
    const char* name;
};

// SIGTERM and SIGINT end a process by default, so if the object did not block them, the whole test
// program would die here. Blocked, the signal stays pending until take() reads it.
TEST(ShutdownSignals, ASignalToTheBlockingThreadWaitsToBeReadInsteadOfEndingTheProcess) {
    const std::vector<SignalCase> cases = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShutdownSignals signals;
        ASSERT_TRUE(signals.isValid()) << signals.getError();
        // With nothing pending, take() returns 0 at once instead of waiting.
        EXPECT_EQ(signals.take(), 0);
        // Sent to this thread only: the test's other threads never blocked it.
        ASSERT_EQ(pthread_kill(pthread_self(), c.signal), 0);
        pollfd ready{signals.getFd(), POLLIN, 0};
        // poll returns 1 once the descriptor is readable and 0 after five seconds, so a lost
        // signal fails the test instead of hanging it.
        ASSERT_EQ(::poll(&ready, 1, 5000), 1);
        EXPECT_EQ(signals.take(), c.signal);
        // The first take() consumed the signal, so a second one finds nothing.
        EXPECT_EQ(signals.take(), 0);
        EXPECT_STREQ(ShutdownSignals::nameOf(c.signal), c.name);
    }
}

// ---- the program's life in-process ---------------------------------------------------------------

// The program's start-up and stop on free ports: a simulator for the reader, the web server
// and the files in a folder of the test's own, whose configuration moves the raw TCP port
// off the fixed one.
class ProgramLifeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the program is not
        // started without a folder for its files.
        ASSERT_FALSE(folder.path.empty());
        options.manager.configPath = folder.file("TavelinConfig.xml");
        options.manager.shadowPath = folder.file(".TavelinConfigShadow.xml");
        // This hook and the next do nothing, so the program's output is dropped and its logger
        // configuration has no effect on the test's log.
        options.manager.standardOutput = [](const std::string&) {};
        options.manager.loggerConfiguration = [](const std::shared_ptr<INTERFACES::IContext>&) {};
        options.webPorts = std::to_string(freePort());
        options.webRoot = folder.path;
        options.webCertificate = folder.file("selfsigned.pem");
        auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
        // Has to precede toXML() below, which writes the port into the configuration the program
        // starts from.
        context->getSystemSettings()->setTcpPort(freePort());
        std::ofstream(options.manager.configPath) << context->toXML();
    }

    test_support::TempFolder folder;
    StartupOptions options;
};

TEST_F(ProgramLifeTest, AStopAskedForDuringStartUpStopsTheSystemOnceItHasStarted) {
    std::string error;
    test_support::SimulatorSetup setup;
    const auto reader = test_support::startSimulator(setup, error);
    ASSERT_TRUE(reader) << error;
    options.manager.llrpPort = reader->getPort();
    // Declared after the reader and so destroyed before it, while the simulator is still there to
    // answer.
    ProgramLife life(options);
    life.start();
    // Asked for without waiting for any phase, so the stop can meet the start-up at any point.
    life.requestStop();
    ASSERT_TRUE(life.waitForEnd(15000));
    EXPECT_EQ(life.getPhase(), ProgramLife::Phase::Stopped);
    // Where the start-up had got to when the stop began varies; its end does not.
    const auto messages = test_support::messagesReceivedBy(*reader);
    const auto closing = test_support::closingMessages(messages);
    SCOPED_TRACE(::testing::PrintToString(messages));
    // Fatal because size() - 2 is unsigned and would wrap to a huge index with fewer than two
    // messages.
    ASSERT_GE(closing.size(), 2u);
    EXPECT_EQ(closing[closing.size() - 2], "DELETE_ROSPEC 0");
    EXPECT_EQ(messages.back(), "CLOSE_CONNECTION");
    EXPECT_FALSE(WebServer::getInstance()->isRunning());
    // The simulator notices the closed connection in its own time, so the state is polled and not
    // checked once.
    EXPECT_TRUE(test_support::eventually([&] { return !reader->isClientConnected(); }));
}

TEST_F(ProgramLifeTest, WithoutAReaderTheStartFailsWithItsReasonOnStandardErrorAndInTheLog) {
    LogRecorder log;
    options.manager.llrpPort = freePort();  // nothing listens there
    // Held by pointer so that the test can destroy it at a chosen moment and look at the web
    // server before and after.
    auto life = std::make_unique<ProgramLife>(options);
    ::testing::internal::CaptureStderr();
    life->start();
    // Kept in a variable and asserted after the capture has ended, because a fatal check in
    // between would leave standard error redirected and its text unseen.
    const bool ended = life->waitForEnd(15000);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(life->getPhase(), ProgramLife::Phase::StartFailed);
    const std::string reason = "Start-up failed: the reader's LLRP server at 127.0.0.1:" +
                               std::to_string(options.manager.llrpPort) + " cannot be reached";
    EXPECT_NE(errors.find(reason), std::string::npos) << errors;
    EXPECT_TRUE(log.waitFor(reason, GLOBAL::ERROR));
    // What the failed start left running goes with the object.
    EXPECT_TRUE(WebServer::getInstance()->isRunning());
    // Destroying the object is what stops the web server here; reaching StartFailed alone left it
    // running.
    life.reset();
    EXPECT_FALSE(WebServer::getInstance()->isRunning());
}

}  // namespace
