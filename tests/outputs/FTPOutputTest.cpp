/*
 * Feeds tag reads, marker lines and status messages into an FTP_Dispatcher and checks the files
 * that come out at FTP and SFTP servers running on this machine. A context passed to update()
 * configures the output and must come first; later messages are collected into a report, which a
 * stop, a read count or a period closes and passes to the FTPRunner for upload. Uploads finish
 * some time after update() returns, so the tests poll the server folder, the pending count, the
 * recorded log or the posted commands before they judge. Some tests drive an FTPRunner directly,
 * and those for names, URLs, a failing format and the collection limit need no server at all.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "outputs/FTPRunner.h"
#include "outputs/FTP_Dispatcher.h"
#include "settings/FTPOutputSettings.h"
#include "tests/outputs/FileServers.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using FTP_Subsystem::FTP_Dispatcher;
using FTP_Subsystem::FTPDestination;
using FTP_Subsystem::FTPRunner;
using outputs_test::FtpServer;
using outputs_test::SftpServer;
using outputs_test::TestCertificates;
using test_support::eventually;
namespace fs = std::filesystem;

// The program initialises libcurl once at start-up; so does this test program.
class CurlOnce : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
// GoogleTest takes ownership of the environment and deletes it after the run, so nothing here
// frees it. Initialising this variable registers it before main starts the tests.
const auto* const curlOnce = ::testing::AddGlobalTestEnvironment(new CurlOnce);

// The text carries its own CR LF because it is what lands in the report: tagRead("e0") shows up in
// an uploaded file as "e0\r\n".
std::shared_ptr<GLOBAL::ResponseEPC> tagRead(const std::string& epc) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc(epc);
    read->setText(epc + "\r\n");
    return read;
}

// ---------------------------------------------------------------- names and URLs

TEST(FTPRunnerUrl, SchemeFollowsModeAndEncryptionAndNamesAreEscaped) {
    struct Case {
        int mode, encryption;
        std::string folder, expected;
    };
    // Mode 0 is FTP, where encryption 0, 1 and 2 pick ftp, ftps and ftpes; mode 1 is SFTP and
    // gives the same scheme whatever the encryption. Values outside these ranges, encryption 3 or
    // mode 2, give a URL with no scheme.
    const Case cases[] = {
        {0, 0, "/reports", "ftp://192.0.2.7:21/reports"},
        {0, 1, "/reports", "ftps://192.0.2.7:21/reports"},
        {0, 2, "/reports", "ftpes://192.0.2.7:21/reports"},
        {1, 0, "/reports", "sftp://192.0.2.7:21/reports"},
        {1, 2, "/reports", "sftp://192.0.2.7:21/reports"},
        {0, 3, "/reports", "192.0.2.7:21/reports"},
        {2, 0, "/reports", "192.0.2.7:21/reports"},
        // The folder as written: slashes at its ends change nothing over FTP; over SFTP a
        // folder without a leading slash is below the home folder.
        {0, 0, "reports", "ftp://192.0.2.7:21/reports"},
        {0, 0, "reports/", "ftp://192.0.2.7:21/reports"},
        {0, 0, "//a/b//", "ftp://192.0.2.7:21/a/b"},
        {0, 0, "/", "ftp://192.0.2.7:21"},
        {0, 0, "", "ftp://192.0.2.7:21"},
        {1, 0, "reports/", "sftp://192.0.2.7:21/~/reports"},
        {1, 0, "/reports/", "sftp://192.0.2.7:21/reports"},
        {1, 0, "", "sftp://192.0.2.7:21/~"},
        {1, 0, "/", "sftp://192.0.2.7:21"},
        {0, 0, "/my reports/#1?x", "ftp://192.0.2.7:21/my%20reports/%231%3Fx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FTPDestination to;
        to.mode = c.mode;
        to.encryption = c.encryption;
        to.serverAddress = "192.0.2.7";
        to.port = 21;
        to.folderPath = c.folder;
        EXPECT_EQ(FTPRunner::buildUrl(to), c.expected);
    }
    // A file name has its slash escaped as well, so it stays one path component. In a folder path
    // the slashes remain separators and only the parts between them are escaped.
    EXPECT_EQ(FTPRunner::escapeName("a b#c/d.csv"), "a%20b%23c%2Fd.csv");
}

TEST(FTPOutputNames, StampsOfTheSameSecondGetACounter) {
    std::vector<std::string> stamps;
    // Three stamps within one second; tried again when a second boundary falls between,
    // each time with a new output, since an output goes on counting within the second of
    // its last stamp.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FTP_Dispatcher output;
        stamps = {output.makeTimestamp(), output.makeTimestamp(), output.makeTimestamp()};
        // The first 14 characters are the date and time down to the second, the rest is the
        // counter. If the first and the third stamp agree, the second, taken between them, belongs
        // to the same second too.
        if (stamps[0].substr(0, 14) == stamps[2].substr(0, 14)) break;
    }
    // The first stamp of a new output has no counter, so the whole string must be 14 digits; the
    // counter starts with "_1" on the second stamp.
    ASSERT_TRUE(std::regex_match(stamps[0], std::regex("20[0-9]{12}")));
    EXPECT_EQ(stamps[1], stamps[0] + "_1");
    EXPECT_EQ(stamps[2], stamps[0] + "_2");
}

// The file names' stamps are in the configured zone, as the tag lines are, whatever the
// process's own zone (a zone without daylight saving, so the offset is known).
TEST(FTPOutputNames, StampsAreInTheConfiguredZone) {
    FTP_Dispatcher output;
    auto context = std::make_shared<outputs_test::TestContext>();
    auto ftp = std::make_shared<GLOBAL::FTPOutputSettings>();
    ftp->setFtpEnabled(true);
    ftp->setFtpServeraddress("127.0.0.1");
    context->getDataOutputSettings()->setAdvancedOutputSettings(ftp);
    context->getSystemSettings()->setSystemLocalTimezone("Asia/Kolkata");
    output.update(context);
    const auto format = [](std::time_t utc) {
        // The zone is 5 h 30 min ahead of UTC, 19800 seconds. Adding that and formatting with
        // gmtime_r gives the local wall time without touching the process's zone: 20:00 UTC
        // becomes 01:30 on the next day.
        const std::time_t local = utc + 5 * 3600 + 30 * 60;
        std::tm fields{};
        gmtime_r(&local, &fields);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &fields);
        return std::string(buffer);
    };
    // The clock is read on both sides of the call, because a second may end between them; the
    // stamp has to match one of the two readings.
    const std::time_t before = std::time(nullptr);
    const std::string stamp = output.makeTimestamp();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(stamp.substr(0, 14) == format(before) || stamp.substr(0, 14) == format(after))
        << stamp << " is not " << format(before) << " (Asia/Kolkata)";
}

// ---------------------------------------------------------------- against real servers

// Records the commands the output posts: "clear" for the clearance pair, "error" for the
// communication-error pair, each once per complete pair.
class Commands : public INTERFACES::IObserver {
public:
    // The commands come in two halves, and the order counts: the first half sets `pending`, and
    // the DM half completes the pair only if it is of the same kind. A clearance followed by a
    // CommandCommunicationErrorDM records nothing and leaves "clear" pending. typeid of the
    // dereferenced pointer compares the exact dynamic type, so a class derived from one of these
    // commands would not match.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        const auto& type = typeid(*message);
        // The test thread polls count() while the output may be posting commands, so the pending
        // half and the finished pairs are guarded together.
        std::lock_guard<std::mutex> lock(mutex);
        if (type == typeid(GLOBAL::CommandCommunicationClearance)) pending = "clear";
        if (type == typeid(GLOBAL::CommandCommunicationError)) pending = "error";
        if ((type == typeid(GLOBAL::CommandCommunicationClearanceDM) && pending == "clear") ||
            (type == typeid(GLOBAL::CommandCommunicationErrorDM) && pending == "error")) {
            pairs.push_back(pending);
            pending.clear();
        }
    }
    // Swapping hands over the pairs and empties the list in one step, so the next take() sees just
    // what was posted since. count() removes nothing and therefore adds up from the last take().
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(pairs);
        return out;
    }
    int count(const std::string& pair) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(pairs.begin(), pairs.end(), pair));
    }

private:
    std::mutex mutex;
    std::string pending;
    std::vector<std::string> pairs;
};

struct Transport {
    const char* name;
    int mode;
    int encryption;
};

// Either server, and its port.
struct ServerFolderView {
    // Not owned: it points at a server local to the test, which has to outlive the view.
    const outputs_test::ServerFolder* folder;
    int port;
};

// GoogleTest builds a new fixture object for each test, so the recorded log, the command list and
// the client's folder are not shared between tests. The outputs are locals of the tests and go
// before these members, which they use.
struct FileServerFixture : ::testing::Test {
    outputs_test::TestAccount account = outputs_test::testAccount();
    test_support::TempFolder local{"tavelin-ftp-client"};
    LogRecorder log;
    Commands commands;

    // An account problem means the servers cannot be used. Where the file servers are required
    // that is a failure, elsewhere the test is skipped; FAIL() returns from SetUp, so the skip is
    // not reached after it.
    void SetUp() override {
        if (!account.problem.empty()) {
            if (outputs_test::fileServersRequired()) FAIL() << account.problem;
            GTEST_SKIP() << account.problem;
        }
    }

    // `condition` decides what closes a report: 0 a stop or abort status, 1 the period, 2 a number
    // of tag reads. The count, the period and the certificate checks are not set here; a test
    // changes them through ftpOf() before it passes the context to the output.
    std::shared_ptr<outputs_test::TestContext> ftpContext(int mode, int encryption, int port,
                                                          const std::string& folder, int condition) {
        auto context = std::make_shared<outputs_test::TestContext>();
        auto ftp = std::make_shared<GLOBAL::FTPOutputSettings>();
        ftp->setFtpEnabled(true);
        ftp->setFtpMode(mode);
        ftp->setFtpEncryption(encryption);
        ftp->setFtpServeraddress("127.0.0.1");
        ftp->setFtpServerport(port);
        ftp->setFtpFolderpath(folder);
        ftp->setFtpUsername(account.user);
        ftp->setFtpPassword(account.password);
        ftp->setFtpFilename("reads");
        ftp->setFtpTransfercondition(condition);
        context->getDataOutputSettings()->setAdvancedOutputSettings(ftp);
        return context;
    }
    // The cast is unchecked and relies on the context holding FTPOutputSettings, as those from
    // ftpContext() do. The reference points into the context, so a change made through it is seen
    // by whoever reads that context later.
    static GLOBAL::FTPOutputSettings& ftpOf(const std::shared_ptr<outputs_test::TestContext>& context) {
        return static_cast<GLOBAL::FTPOutputSettings&>(*context->getDataOutputSettings()->getAdvancedOutputSettings());
    }
    // The files in the folder of `server` once at least `n` are there and `output` has
    // finished every upload (a file shows up on the server before its content is whole).
    // In periodic mode the period thread hands a report to the runner some time after the
    // read came in, so no report pending is not enough: a report handed on just after that
    // look could show up half-written in the listing. The listing must therefore be the same
    // before and after a look that finds nothing pending.
    template <typename Server>
    std::map<std::string, std::string> waitForFiles(const Server& server, const std::string& folder, std::size_t n,
                                                    FTP_Dispatcher& output, int timeoutMs = 8000) {
        std::map<std::string, std::string> files;
        eventually(
            [&] {
                const auto before = server.files(folder);
                if (output.getPendingReports() != 0) return false;
                files = server.files(folder);
                // More files than asked for also end the wait, so that a surplus file shows up in
                // the caller's exact size check instead of as a timeout.
                return files == before && files.size() >= n;
            },
            timeoutMs);
        // The result of the wait is not reported. After a timeout this is the last listing taken
        // while nothing was pending, or an empty map if there was no such moment, so callers have
        // to check the size themselves.
        return files;
    }
    // Just a path: a test that wants the certificate checks to pass copies a certificate there
    // before the output connects.
    std::string caBundle() const { return local.file("ca-bundle.pem"); }
    std::string knownHosts() const { return local.file("known_hosts"); }
};

TEST_F(FileServerFixture, EveryTransportUploadsTheReportAndTheKeepalive) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok) << certificates.problem;
    const Transport transports[] = {
        {"plain FTP", 0, 0}, {"implicit FTPS", 0, 1}, {"explicit FTPS", 0, 2}, {"SFTP", 1, 0}};
    // The FTPS servers' certificate is trusted through the CA bundle, checks on.
    fs::copy_file(certificates.certificate("local"), caBundle());
    for (const Transport& t : transports) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<outputs_test::ServerFolder> server;
        int port;
        std::string folder;
        if (t.mode == 1) {
            auto sftp = std::make_unique<SftpServer>(account);
            ASSERT_TRUE(sftp->running) << sftp->serverLog();
            port = sftp->port;
            folder = sftp->makeFolder("reports");
            // The port and the folder are taken before the move, since the concrete pointer is
            // null afterwards and `server` is held by its base type. For SFTP the folder is the
            // path makeFolder() returned; over FTP it is written from the login folder, as
            // "/reports".
            server = std::move(sftp);
        } else {
            const auto tls = t.encryption == 1   ? FtpServer::Tls::Implicit
                             : t.encryption == 2 ? FtpServer::Tls::Explicit
                                                 : FtpServer::Tls::None;
            auto ftp = std::make_unique<FtpServer>(account, tls, certificates.certificate("local"),
                                                   certificates.key("local"));
            ASSERT_TRUE(ftp->running) << ftp->serverLog();
            port = ftp->port;
            ftp->makeFolder("reports");
            folder = "/reports";
            server = std::move(ftp);
        }
        FTP_Dispatcher output(caBundle(), knownHosts());
        output.attach(&commands);
        auto context = ftpContext(t.mode, t.encryption, port, folder, 0);
        context->getDataOutputSettings()->setKeepAlivePeriod(5);
        output.update(context);
        output.update(tagRead("300833b2ddd9014000000001"));
        output.update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>\r\n"));
        output.update(tagRead("300833b2ddd9014000000002"));
        output.update(std::make_shared<GLOBAL::ResponseStatus>("<START>"));
        // Two reads and the marker make three. <START> neither joins the collection nor closes it;
        // the <STOP> that follows closes it, and neither status text appears in the file.
        EXPECT_EQ(output.getCollectedCount(), 3u);
        output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
        output.update(std::make_shared<GLOBAL::ResponseKeepalive>("<KEEPALIVE>\r\n"));

        const auto files = waitForFiles(*server, "reports", 2, output);
        ASSERT_EQ(files.size(), 2u) << "server log: " << server->folder.file("server.log");
        // Two files are expected and one has the fixed name ".keepalive", so the other is the
        // report, whose name holds a stamp and cannot be known beforehand.
        const auto report = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.first != ".keepalive"; });
        ASSERT_NE(report, files.end());
        EXPECT_TRUE(std::regex_match(report->first, std::regex("reads_20[0-9]{12}(_[0-9]+)?\\.csv"))) << report->first;
        EXPECT_EQ(report->second, "300833b2ddd9014000000001\r\n<MARK>\r\n300833b2ddd9014000000002\r\n");
        ASSERT_EQ(files.count(".keepalive"), 1u);
        // The stamp alone, though the report's name took the same second's stamp just before:
        // the counter belongs to the file names.
        EXPECT_TRUE(std::regex_match(files.at(".keepalive"), std::regex("20[0-9]{12}"))) << files.at(".keepalive");
        EXPECT_TRUE(eventually([&] { return output.getPendingReports() == 0; }));
        EXPECT_EQ(commands.count("error"), 0);
        output.detach(&commands);
    }
    log.settle();
    // The recorded lines of all the transports are searched at once, after the loop: the account's
    // password must appear in none of them.
    for (const auto& line : log.all()) EXPECT_EQ(line.text.find(account.password), std::string::npos) << line.text;
}

// vsftpd requires each data connection to resume the control connection's TLS session:
// file after file, implicit and explicit, every upload goes through on its first try.
TEST_F(FileServerFixture, FtpsUploadsResumeTheTlsSessionAndGoThroughOnTheFirstTry) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok) << certificates.problem;
    fs::copy_file(certificates.certificate("local"), caBundle());
    constexpr int kFiles = 6;
    for (const Transport& t : {Transport{"implicit FTPS", 0, 1}, Transport{"explicit FTPS", 0, 2}}) {
        SCOPED_TRACE(t.name);
        FtpServer server(account, t.encryption == 1 ? FtpServer::Tls::Implicit : FtpServer::Tls::Explicit,
                         certificates.certificate("local"), certificates.key("local"));
        ASSERT_TRUE(server.running);
        server.makeFolder("reports");
        FTPRunner runner(caBundle(), knownHosts());
        // Atomic because the callbacks count while the test thread polls the sum.
        std::atomic<int> sent{0}, givenUp{0};
        runner.setCallbacks([&] { ++sent; }, [&] { ++givenUp; });
        runner.configure(t.mode, t.encryption, "127.0.0.1", server.port, "/reports");
        runner.setCredentials(account.user, account.password);
        runner.start();
        // The log goes on from the first transport to the second, so the error lines are compared
        // with the number at this point and not with zero.
        const int before = log.count("FTP error");
        for (int i = 0; i < kFiles; ++i) runner.addRequest("file " + std::to_string(i) + "\r\n", "f" + std::to_string(i) + ".csv");
        // Each request ends in one of the two counters, so a sum of 6 ends the wait whether the
        // uploads worked or not; the next check then tells the two apart.
        ASSERT_TRUE(eventually([&] { return sent + givenUp == kFiles; }, 20000));
        EXPECT_EQ(sent, kFiles);
        const auto files = server.files("reports");
        EXPECT_EQ(files.size(), static_cast<std::size_t>(kFiles));
        // Each file has its own text, so contents that were mixed up or cut short would be
        // noticed. at() throws for a missing name, which GoogleTest reports as a failure.
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(files.at("f" + std::to_string(i) + ".csv"), "file " + std::to_string(i) + "\r\n");
        log.settle();
        // A refused data connection would show as an error line and a second try.
        EXPECT_EQ(log.count("FTP error"), before) << "server log: " << server.folder.file("server.log");
        // Stopped while `sent` and `givenUp` still exist: the callbacks hold references to them,
        // and both are declared after the runner and so destroyed before it.
        runner.stop();
    }
}

TEST_F(FileServerFixture, PeriodicAndCountedReportsAndNamesWithSpaces) {
    FtpServer server(account, FtpServer::Tls::None);
    ASSERT_TRUE(server.running);
    // The space and the '#' have to be escaped in the URL; a bare '#' would start a fragment and
    // cut the path short.
    server.makeFolder("my reports/#1");
    FTP_Dispatcher output(caBundle(), knownHosts());

    // Every third tag read; marker lines ride along without counting.
    auto counted = ftpContext(0, 0, server.port, "/my reports/#1", 2);
    // Seven reads with a window of 3 give two reports, e0 to e2 and e3 to e5, and leave e6
    // collected. The marker after e0 goes into the first report as a fourth line without using up
    // a place.
    ftpOf(counted).setFtpNtagobservation(3);
    output.update(counted);
    for (int i = 0; i < 7; ++i) {
        output.update(tagRead("e" + std::to_string(i)));
        if (i == 0) output.update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>\r\n"));
    }
    auto files = waitForFiles(server, "my reports/#1", 2, output);
    ASSERT_EQ(files.size(), 2u);
    // The map is ordered by file name, which here is the order of the uploads. Stamps of different
    // seconds sort by time, and within one second "reads_<stamp>.csv" comes before
    // "reads_<stamp>_1.csv" because '.' sorts before '_'.
    EXPECT_EQ(files.begin()->second, "e0\r\n<MARK>\r\ne1\r\ne2\r\n");
    EXPECT_EQ(std::next(files.begin())->second, "e3\r\ne4\r\ne5\r\n");
    EXPECT_EQ(output.getCollectedCount(), 1u);  // the end of a window does not flush them
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    // With the counted condition a <STOP> does not close the report either: e6 stays until the
    // next configuration.
    EXPECT_EQ(output.getCollectedCount(), 1u);

    // Periodic: the first read after an idle phase leaves at once; the new context first
    // queues what the old one collected.
    auto periodic = ftpContext(0, 0, server.port, "/my reports/#1", 1);
    ftpOf(periodic).setFtpTimeout(10);
    output.update(periodic);
    EXPECT_TRUE(output.isPeriodThreadRunning());
    // The third file is e6, queued by the change of configuration. Waiting for it here keeps it
    // apart from the fourth file, which the read p0 has to bring.
    files = waitForFiles(server, "my reports/#1", 3, output);
    ASSERT_EQ(files.size(), 3u);
    output.update(tagRead("p0"));
    files = waitForFiles(server, "my reports/#1", 4, output);
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> contents;
    for (const auto& f : files) contents.push_back(f.second);
    std::string listing;
    for (const auto& f : files) listing += "\n" + f.first + ": \"" + f.second + "\"";
    EXPECT_NE(std::find(contents.begin(), contents.end(), "e6\r\n"), contents.end()) << listing;
    EXPECT_NE(std::find(contents.begin(), contents.end(), "p0\r\n"), contents.end()) << listing;

    // Disabled: the period thread ends at once and the runner stops.
    auto disabled = ftpContext(0, 0, server.port, "/", 1);
    ftpOf(disabled).setFtpEnabled(false);
    output.update(disabled);
    // Checked without waiting: the period thread and the runner must have ended by the time
    // update() returns.
    EXPECT_FALSE(output.isPeriodThreadRunning());
    EXPECT_FALSE(output.isRunnerStarted());
    output.update(tagRead("ignored"));
    EXPECT_EQ(output.getCollectedCount(), 0u);
}

TEST_F(FileServerFixture, AServerDownGivesFiveErrorsThenTheErrorPairAndTheFileWhenItIsBack) {
    FtpServer server(account, FtpServer::Tls::None);
    ASSERT_TRUE(server.running);
    FTP_Dispatcher output(caBundle(), knownHosts());
    output.attach(&commands);
    output.update(ftpContext(0, 0, server.port, "/", 0));
    output.update(tagRead("before"));
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    ASSERT_EQ(waitForFiles(server, "", 1, output).size(), 1u);
    ASSERT_TRUE(eventually([&] { return output.getPendingReports() == 0; }));
    // The upload above shows that the server works before it is stopped. Dropping the pairs posted
    // so far makes the later counts speak of the outage alone.
    commands.take();

    server.stop();
    output.update(tagRead("kept"));
    // <ABORT> closes the collection just as <STOP> does, so "kept" becomes a report while the
    // server is down.
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<ABORT>"));
    ASSERT_TRUE(eventually([&] { return commands.count("error") == 1; }, 30000));
    EXPECT_TRUE(log.waitFor("FTP: Tried to send 5 times", GLOBAL::ERROR));
    // Five failed tries make one round; the file is then tried again, round after round.
    int errorsBefore = 0;
    // The file is tried again after the first round, which may already have added error lines, so
    // counting stops at the line that ends that round.
    for (const auto& line : log.all()) {
        if (line.text.rfind("FTP: Tried to send 5 times", 0) == 0) break;
        if (line.text.rfind("FTP error: ", 0) == 0 && line.level == GLOBAL::ERROR) ++errorsBefore;
    }
    EXPECT_EQ(errorsBefore, 5);
    EXPECT_EQ(log.countExact("FTP: Tried to send 5 times unsuccessfully, the file stays queued for the next try",
                             GLOBAL::ERROR),
              1);
    // Giving up a round does not drop the file: it still counts as pending.
    EXPECT_EQ(output.getPendingReports(), 1u);

    ASSERT_TRUE(server.start());
    output.update(tagRead("after"));
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    // The clearance pair follows the first success after the error. The file held back and the new
    // one both have to arrive, together with the one uploaded before the outage.
    ASSERT_TRUE(eventually([&] { return commands.count("clear") == 1; }, 8000));
    const auto files = waitForFiles(server, "", 3, output);
    std::vector<std::string> contents;
    for (const auto& f : files) contents.push_back(f.second);
    // Sorting by content makes the comparison independent of the file names and of the order of
    // arrival.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"after\r\n", "before\r\n", "kept\r\n"}));
    EXPECT_EQ(commands.count("error"), 1);
    output.detach(&commands);
}

// The folder as a user writes it, with or without slashes at its ends: FTP folders are the
// login folder's (the data root for the chrooted test user); SFTP folders without a
// leading slash are below the login folder, with it the server's absolute path.
TEST_F(FileServerFixture, TheFolderIsTakenAsWritten) {
    struct Case {
        const char* folder;
        const char* arrivesIn;
        bool absolute;  // SFTP: the data root's path goes before `folder`
    };
    const Case ftpCases[] = {{"in", "in", false}, {"/in", "in", false}, {"/in/", "in", false}, {"a b#", "a b#", false}};
    const Case sftpCases[] = {{"in", "in", false},   {"in/", "in", false},  {"/in", "in", true},
                              {"/in/", "in", true},  {"a b#", "a b#", false}};
    FtpServer ftp(account, FtpServer::Tls::None);
    ASSERT_TRUE(ftp.running) << ftp.serverLog();
    SftpServer sftp(account);
    ASSERT_TRUE(sftp.running) << sftp.serverLog();
    for (int mode : {0, 1}) {
        const ServerFolderView server = mode == 0 ? ServerFolderView{&ftp, ftp.port} : ServerFolderView{&sftp, sftp.port};
        int n = 0;
        // The two tables have different lengths, 4 and 5, and so different array types; copying
        // them into vectors gives both branches of the conditional one type. The range-for keeps
        // the temporary vector alive for the whole loop.
        for (const Case& c : mode == 0 ? std::vector<Case>(std::begin(ftpCases), std::end(ftpCases))
                                       : std::vector<Case>(std::begin(sftpCases), std::end(sftpCases))) {
            // For the absolute cases the server's real path goes in front: with a data root of
            // "/x", the folder "/in/" is configured as "/x/in/" and the file still has to arrive
            // in "in".
            const std::string folder = (c.absolute ? server.folder->dataRoot() : std::string()) + c.folder;
            SCOPED_TRACE((mode == 0 ? "FTP folder " : "SFTP folder ") + folder);
            server.folder->makeFolder(c.arrivesIn);
            FTPRunner runner(caBundle(), knownHosts());
            std::atomic<int> sent{0}, givenUp{0};
            runner.setCallbacks([&] { ++sent; }, [&] { ++givenUp; });
            runner.configure(mode, 0, "127.0.0.1", server.port, folder);
            runner.setCredentials(account.user, account.password);
            runner.start();
            // Several cases upload into the same folder "in", so each gets its own number; a file
            // left by an earlier case cannot pass for the one looked for.
            const std::string name = "f" + std::to_string(++n) + ".csv";
            runner.addRequest("file\r\n", name);
            ASSERT_TRUE(eventually([&] { return sent + givenUp > 0; }, 15000));
            EXPECT_EQ(sent, 1);
            const auto files = server.folder->files(c.arrivesIn);
            EXPECT_EQ(files.count(name), 1u) << "server log: " << server.folder->serverLog();
            runner.stop();
        }
    }
}

// A server down for a while (two rounds of five tries) while reads keep coming: the file
// given up stays at the head of the queue and goes when the server is back, so every read
// arrives once. Each failure names the folder and the server, never the password.
TEST_F(FileServerFixture, AServerDownForSecondsLosesNoRead) {
    FtpServer server(account, FtpServer::Tls::None);
    ASSERT_TRUE(server.running);
    server.makeFolder("in");
    FTP_Dispatcher output(caBundle(), knownHosts());
    output.attach(&commands);
    auto context = ftpContext(0, 0, server.port, "in", 2);
    // A window of one read turns every read into a report of its own, so the number of files
    // equals the number of reads.
    ftpOf(context).setFtpNtagobservation(1);
    output.update(context);
    int reads = 0;
    // The numbering runs on from call to call, so every read has its own text. The five calls feed
    // 3 + 5 + 5 + 5 + 5 = 23 reads, r0 to r22.
    const auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) output.update(tagRead("r" + std::to_string(reads++)));
    };
    feed(3);
    ASSERT_EQ(waitForFiles(server, "in", 3, output).size(), 3u);

    server.stop();
    feed(5);
    ASSERT_TRUE(log.waitFor("FTP: Tried to send 5 times", GLOBAL::ERROR, 20000));
    feed(5);
    // Waits for the second such line, the end of the second round. The reads fed between the two
    // rounds have to queue up behind the file that keeps failing.
    ASSERT_TRUE(log.waitFor("FTP: Tried to send 5 times", GLOBAL::ERROR, 20000, 2));
    feed(5);
    ASSERT_TRUE(server.start());
    feed(5);
    const auto files = waitForFiles(server, "in", static_cast<std::size_t>(reads), output, 30000);
    std::map<std::string, int> arrived;
    for (const auto& file : files) {
        std::size_t begin = 0;
        // Splits at CR LF. In "r0\r\n" the end is found at 2, which yields "r0", and the next
        // search starts at 4; text without a closing CR LF is not counted, so a truncated line
        // would show as a missing read.
        for (std::size_t end; (end = file.second.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
            ++arrived[file.second.substr(begin, end - begin)];
        }
    }
    for (int i = 0; i < reads; ++i) EXPECT_EQ(arrived["r" + std::to_string(i)], 1) << "r" << i;
    // Looking up a missing read above has already entered it with a count of 0, so the map holds
    // at least the 23 names here. A larger size means that a line arrived which was never sent.
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(reads));
    // One error pair for the outage, cleared when the server took files again.
    EXPECT_TRUE(eventually([&] { return commands.count("clear") == 1; }));
    EXPECT_EQ(commands.count("error"), 1);
    log.settle();
    const std::string where = "(folder \"in\" on 127.0.0.1:" + std::to_string(server.port) + ")";
    int named = 0;
    for (const auto& line : log.all()) {
        EXPECT_EQ(line.text.find(account.password), std::string::npos) << line.text;
        if (line.text.rfind("FTP error: ", 0) == 0) {
            EXPECT_NE(line.text.find(where), std::string::npos) << line.text;
            ++named;
        }
    }
    // Two full rounds of five tries were waited for, so at least ten lines must have named the
    // folder and the server; this also keeps the check above from passing on an empty set.
    EXPECT_GE(named, 10);
    output.detach(&commands);
}

TEST_F(FileServerFixture, FtpsCertificatesAreCheckedAsTheSettingsSay) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok) << certificates.problem;
    FtpServer selfSigned(account, FtpServer::Tls::Implicit, certificates.certificate("local"),
                         certificates.key("local"));
    FtpServer otherName(account, FtpServer::Tls::Explicit, certificates.certificate("other"),
                        certificates.key("other"));
    ASSERT_TRUE(selfSigned.running && otherName.running);
    // The bundle trusts the certificate named for another host only.
    fs::copy_file(certificates.certificate("other"), caBundle());

    struct Case {
        const char* name;
        FtpServer* server;
        int encryption;
        bool verifyPeer, verifyHost, accepted;
    };
    // The encryption has to fit the server, 1 for the implicit one and 2 for the explicit one. The
    // first server's certificate is not in the bundle and fails the peer check alone: with that
    // check off the upload passes although the host check is still on. The second is trusted but
    // carries another name, so switching off the host check is enough.
    const Case cases[] = {
        {"self-signed, checks on", &selfSigned, 1, true, true, false},
        {"self-signed, peer check off", &selfSigned, 1, false, true, true},
        {"other host name, checks on", &otherName, 2, true, true, false},
        {"other host name, host check off", &otherName, 2, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers serve two cases, so the files are counted from what is already there and
        // not from zero.
        const std::size_t before = c.server->files("").size();
        {
            // Confined to the inner block: when the output goes, its tries end with it, so the
            // count of files taken after the block cannot change any more.
            FTP_Dispatcher output(caBundle(), knownHosts());
            auto context = ftpContext(0, c.encryption, c.server->port, "/", 0);
            ftpOf(context).setFtpVerifyPeer(c.verifyPeer);
            ftpOf(context).setFtpVerifyHost(c.verifyHost);
            output.update(context);
            output.update(tagRead("tls"));
            output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
            if (c.accepted) {
                EXPECT_EQ(waitForFiles(*c.server, "", before + 1, output).size(), before + 1);
            } else {
                // Refused at the first try; the runner is stopped with the file in hand.
                EXPECT_TRUE(log.waitFor("FTP error: ", GLOBAL::ERROR));
            }
        }
        if (!c.accepted) {
            EXPECT_EQ(c.server->files("").size(), before);
        }
        // Without this the refused case on the second server could be satisfied by the "FTP error:
        // " line that the first one left.
        log.clear();
    }
}

TEST_F(FileServerFixture, SftpRecordsTheHostKeyOnFirstUseAndRefusesAChangedOne) {
    SftpServer server(account);
    ASSERT_TRUE(server.running);
    const std::string folder = server.makeFolder("reports");
    FTP_Dispatcher output(caBundle(), knownHosts());
    output.attach(&commands);
    output.update(ftpContext(1, 0, server.port, folder, 0));
    output.update(tagRead("first"));
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    ASSERT_EQ(waitForFiles(server, "reports", 1, output).size(), 1u);
    EXPECT_TRUE(log.waitFor("FTP: recording the SFTP host key of [127.0.0.1]:" + std::to_string(server.port)));
    std::ifstream recorded(knownHosts());
    const std::string hosts((std::istreambuf_iterator<char>(recorded)), {});
    // The first upload went through with no key on record, so the key must have been written to
    // the known-hosts file on the way.
    EXPECT_NE(hosts.find("ssh-ed25519"), std::string::npos) << hosts;

    // The same address now shows another key.
    server.stop();
    // The key is replaced while the server is stopped, and the server comes back on the same port.
    // The entry recorded for that address therefore still applies and no longer matches.
    ASSERT_TRUE(server.newHostKey());
    ASSERT_TRUE(server.start());
    output.update(tagRead("second"));
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    EXPECT_TRUE(log.waitFor("FTP: the SFTP host key of [127.0.0.1]:" + std::to_string(server.port) +
                                " does not match the known one, connection refused",
                            GLOBAL::ERROR));
    // Still the one file of the first upload: with the key refused, "second" must not have reached
    // the server.
    EXPECT_EQ(server.files("reports").size(), 1u);
    output.detach(&commands);
}

// The report format fails: the records' loss is logged and reported, never silent.
class FailingFormatter : public Formatter_Subsystem::FormatterRaw {
public:
    std::string formatBatch(Formatter_Subsystem::Batch) override { throw std::runtime_error("out of memory"); }
};
class OutputWithFailingFormat : public FTP_Dispatcher {
public:
    using FTP_Dispatcher::FTP_Dispatcher;

protected:
    // Virtual calls made in a base constructor do not reach an override in a derived class, so
    // this takes effect only because the output asks for its formatter after construction.
    std::shared_ptr<Formatter_Subsystem::Formatter> createFormatter() override {
        return std::make_shared<FailingFormatter>();
    }
};

TEST(FTPOutputFaults, AReportThatCannotBeMadeIsLoggedAndReported) {
    LogRecorder log;
    Commands commands;
    OutputWithFailingFormat output;
    output.attach(&commands);
    auto context = std::make_shared<outputs_test::TestContext>();
    auto ftp = std::make_shared<GLOBAL::FTPOutputSettings>();
    ftp->setFtpEnabled(true);
    ftp->setFtpServeraddress("127.0.0.1");
    ftp->setFtpServerport(test_support::freePort());
    context->getDataOutputSettings()->setAdvancedOutputSettings(ftp);
    output.update(context);
    EXPECT_EQ(commands.take(), std::vector<std::string>{});
    output.update(tagRead("a"));
    output.update(tagRead("b"));
    output.update(std::make_shared<GLOBAL::ResponseStatus>("<STOP>"));
    // Taken without waiting: the report is made within update(), so the error pair is already
    // there when the <STOP> returns.
    EXPECT_EQ(commands.take(), std::vector<std::string>{"error"});
    EXPECT_TRUE(log.waitFor("FTP: report of 2 record(s) could not be made: out of memory", GLOBAL::ERROR));
    // The report failed before it could be queued, so there is nothing left to upload and the free
    // port is of no consequence.
    EXPECT_EQ(output.getPendingReports(), 0u);

    // A new configuration that keeps FTP on leaves the error standing; turning FTP off
    // ends it, once.
    auto renamed = std::make_shared<outputs_test::TestContext>();
    // A copy, so that the settings the output was first given stay as they were and just the file
    // name differs in the new ones.
    auto renamedFtp = std::make_shared<GLOBAL::FTPOutputSettings>(*ftp);
    renamedFtp->setFtpFilename("other");
    renamed->getDataOutputSettings()->setAdvancedOutputSettings(renamedFtp);
    output.update(renamed);
    EXPECT_EQ(commands.take(), std::vector<std::string>{});
    auto off = std::make_shared<outputs_test::TestContext>();
    auto offFtp = std::make_shared<GLOBAL::FTPOutputSettings>(*ftp);
    offFtp->setFtpEnabled(false);
    off->getDataOutputSettings()->setAdvancedOutputSettings(offFtp);
    output.update(off);
    EXPECT_EQ(commands.take(), std::vector<std::string>{"clear"});
    // The same context again: the error has already been cleared, so a second clearance pair would
    // be wrong.
    output.update(off);
    EXPECT_EQ(commands.take(), std::vector<std::string>{});
    output.detach(&commands);
}

TEST(FTPOutputAdmission, TagReadsBeyondTheLimitAreDroppedButMarkersPass) {
    LogRecorder log;
    FTP_Dispatcher output;
    auto context = std::make_shared<outputs_test::TestContext>();
    auto ftp = std::make_shared<GLOBAL::FTPOutputSettings>();
    ftp->setFtpEnabled(true);
    ftp->setFtpServeraddress("127.0.0.1");
    context->getDataOutputSettings()->setAdvancedOutputSettings(ftp);
    output.update(context);
    // The loop runs to the limit inclusive, which makes one read more than the limit, and all of
    // them are kept: a read is admitted as long as the collection does not exceed the limit. With
    // a limit of 3, four reads would get in and the fifth would be dropped.
    for (unsigned i = 0; i <= FTP_Dispatcher::kTagAdmissionLimit; ++i) output.update(tagRead("e"));
    EXPECT_EQ(output.getCollectedCount(), FTP_Dispatcher::kTagAdmissionLimit + 1);
    output.update(tagRead("dropped"));
    EXPECT_EQ(output.getCollectedCount(), FTP_Dispatcher::kTagAdmissionLimit + 1);
    EXPECT_TRUE(log.waitFor("FTP QUEUE: skipping EPCs", GLOBAL::DEBUG));
    output.update(std::make_shared<GLOBAL::ResponseLogger>("<MARK>\r\n"));
    EXPECT_EQ(output.getCollectedCount(), FTP_Dispatcher::kTagAdmissionLimit + 2);
    // Counted in one line for the collection, as it goes with the next configuration.
    EXPECT_EQ(log.count("FTP: 1 read(s) skipped"), 0);
    // The same context is enough to end the collection. The skipped reads are reported at that
    // point as one total, so a long overflow does not fill the log with a line for each read.
    output.update(context);
    EXPECT_TRUE(log.waitFor("FTP: 1 read(s) skipped, beyond the 5000 records a collection holds", GLOBAL::ERROR));
    EXPECT_EQ(log.count("FTP: 1 read(s) skipped"), 1);
}

}  // namespace
