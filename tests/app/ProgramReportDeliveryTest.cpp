// The HTTP POST and FTP report outputs of the program as shipped, against the reader
// simulator, a real HTTP peer and real vsftpd servers, changed through the web API and the
// cloud (a real TLS broker): a change of the output's server takes effect at once, whether
// the old one stalls, refuses or is fine; a report the server refuses for good is set aside
// and never holds the ones behind it; an outage loses nothing within the queue's bound, and
// what the bound or a refusal drops is counted in the log at its default level. Every read
// the raw TCP client got reaches the servers or is counted in those lines, and the status's
// communication_error stays true while tries fail, through a change made meanwhile; with
// both outputs on, one output delivering again does not clear it while the other still fails.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/app/ReportDelivery.h"

using delivery::Clock;
using delivery::Counts;
using delivery::total;
using test_support::eventually;

namespace {

// A change of the output's server is followed by the first report there within this: at
// once, the old server's try cut short (one try of the old server alone may take 10 s).
constexpr int kAtOnceMs = 5000;

class ReportDeliveryTest;

// One trouble of a report output and how it is mended.
struct DeliveryCase {
    const char* name;
    int tags;              // the population, each tag read five times a second
    bool needsFileServer;  // FTP: the test account of scripts/setup-file-servers.sh
    // Starts the servers; the configuration that turns the output on towards the trouble.
    std::function<std::string(ReportDeliveryTest&)> before;
    // Returns once the trouble is in effect (the program waits on it, or said it failed).
    std::function<void(ReportDeliveryTest&)> trouble;
    // The tries fail until the mend: the status says so, through a change made meanwhile.
    bool failsUntilMended;
    // The change that mends it (empty: none), by the cloud or the web API.
    std::function<std::string(ReportDeliveryTest&)> mendingChange;
    bool byCloud;
    // What else mends it (a server back), or nothing.
    std::function<void(ReportDeliveryTest&)> mendOther;
    // The server the change points to got a report (only for a change).
    std::function<bool(ReportDeliveryTest&)> newServerGotOne;
    // Reads are dropped, and the log must count them.
    bool drops;
    // How many report outputs are on: each gets every read.
    int outputs = 1;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }

class ReportDeliveryTest : public delivery::DeliveryProgramTest, public ::testing::WithParamInterface<DeliveryCase> {
public:
    int tagCount() const override { return GetParam().tags; }
    bool needsFileServer() const override { return GetParam().needsFileServer; }
};

// A settings mistake keeps the files within the queue's bound: two a second, so the bound
// holds what the test's refused minutes collect.
constexpr int kReadsPerHeldFile = 5;

// Up to the queue's bound of 250 files, at a few files a second on a loaded machine.
constexpr int kDrainBoundMs = 3 * test_support::kHangBoundMs;

TEST_P(ReportDeliveryTest, EveryReadReachesTheServerOrIsCountedAndTheStatusSaysWhileTriesFail) {
    const DeliveryCase& c = GetParam();
    const std::string first = c.before(*this);
    ASSERT_FALSE(HasFatalFailure());
    if (!feed) {
        ASSERT_NO_FATAL_FAILURE(openStatusFeed());
    }
    ASSERT_NO_FATAL_FAILURE(webChange(first));
    auto raw = e2e::connectRaw(20000);
    ASSERT_TRUE(raw);
    reads = std::make_unique<delivery::RawReads>(std::move(raw));
    ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();

    ASSERT_NO_FATAL_FAILURE(c.trouble(*this));
    if (c.failsUntilMended) {
        EXPECT_TRUE(eventually([&] { return communicationError(); }, test_support::kHangBoundMs))
            << request("GET", "/api/v1/status").body;
        const std::size_t shown = errorOnFeed();
        // Changes of something else while the tries still fail: once the next try failed
        // after them, the status still says so, and the status socket said no clearance.
        const int failedBefore = failureLines();
        ASSERT_NO_FATAL_FAILURE(webChange(R"({"data_output":{"reader_name":"meanwhile"}})"));
        ASSERT_NO_FATAL_FAILURE(webChange(R"({"data_output":{"reader_name":"meanwhile again"}})"));
        ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();
        ASSERT_TRUE(eventually([&] { return failureLines() > failedBefore; }, test_support::kHangBoundMs));
        EXPECT_TRUE(communicationError()) << "a change made while the tries fail cleared the error";
        EXPECT_FALSE(feedClearedSince(shown)) << "the status socket said a clearance while the tries failed";
    }

    if (c.mendingChange) {
        const std::string change = c.mendingChange(*this);
        const auto asked = Clock::now();
        ASSERT_NO_FATAL_FAILURE(c.byCloud ? cloudChange(change) : webChange(change));
        ASSERT_TRUE(e2e::startReading(reads->raw(), *reader)) << program->output();
        if (c.newServerGotOne) {
            EXPECT_TRUE(eventually([&] { return c.newServerGotOne(*this); }, test_support::kHangBoundMs));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            EXPECT_LE(took, kAtOnceMs) << "the first report reached the new server " << took << " ms after the change";
        }
    }
    if (c.mendOther) { ASSERT_NO_FATAL_FAILURE(c.mendOther(*this)); }

    // Reports flow again; then reading stops, and every read the raw TCP client got is at the
    // servers or counted as dropped.
    const int deliveredBefore = total(delivered());
    ASSERT_TRUE(eventually([&] { return total(delivered()) > deliveredBefore + 20; }, test_support::kHangBoundMs))
        << program->output();
    Counts reference;
    ASSERT_NO_FATAL_FAILURE(stopReading(reference));
    // The queue may hold up to its bound when reading stops; on a busy machine an FTP server
    // takes only a few files a second, so the drain gets a hang bound of its own. All but a
    // collection in progress (fewer reads than a file's) arrives then.
    EXPECT_TRUE(eventually(
        [&] { return total(delivered()) + droppedReads() + kReadsPerHeldFile > c.outputs * total(reference); },
        kDrainBoundMs))
        << total(delivered()) << " reads delivered and " << droppedReads() << " counted as dropped, "
        << total(reference) << " at the raw TCP client, for " << c.outputs << " output(s)";
    // Delivered again: the error is over.
    EXPECT_TRUE(eventually([&] { return !communicationError(); }, test_support::kHangBoundMs))
        << request("GET", "/api/v1/status").body;
    // The program's stop sends the collection in progress.
    ASSERT_NO_FATAL_FAILURE(stopProgram());
    expectAccountedFor(reference, c.outputs, c.drops);
}

// ---- HTTP POST

std::string postToTheServer(ReportDeliveryTest& t) {
    t.postServerUp();
    return ReportDeliveryTest::postTo(t.posts->url());
}
bool postServerGotOne(ReportDeliveryTest& t) { return t.posts->count() > 0; }
// The server goes down once it took some reports, and the program said its tries failed.
void postServerDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_TRUE(t.posts->waitForRequests(10, test_support::kHangBoundMs));
    const std::uint16_t port = t.posts->getPort();
    t.postServerDown();
    t.postPort = port;
}
void postServerBack(ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.postServerUp(t.postPort)); }

// ---- FTP

std::string ftpToTheServer(ReportDeliveryTest& t) {
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    return t.ftpTo(t.ftp->port, t.account.password, "/reports");
}
bool ftpServerGotOne(ReportDeliveryTest& t) { return t.filesIn(*t.ftp, "reports") > 0; }
void ftpServerDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_TRUE(eventually([&] { return t.filesIn(*t.ftp, "reports") >= 10; }, test_support::kHangBoundMs));
    t.ftp->stop();
}
void ftpServerBack(ReportDeliveryTest& t) { ASSERT_TRUE(t.ftp->start()) << t.ftp->serverLog(); }

// ---- HTTP POST and FTP at once

std::string postAndFtpToTheServers(ReportDeliveryTest& t) {
    t.postServerUp();
    t.ftp = t.fileServer();
    t.ftp->makeFolder("reports");
    EXPECT_NO_FATAL_FAILURE(t.openStatusFeed());
    return t.postAndFtpTo(t.posts->url(), t.ftp->port);
}
void bothServersDownForAWhile(ReportDeliveryTest& t) {
    ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
    ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: Tried to send 5 times unsuccessfully"));
    ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully"));
}
// The POST server comes back while the FTP server is still down: what POST delivers clears
// its own part of the error, never the error FTP still holds. Then both are back.
void postServerBackWhileFtpStillFails(ReportDeliveryTest& t) {
    // The error is shown (the test's common part waited for it), and the last status the
    // socket pushed says so.
    ASSERT_TRUE(eventually([&] { const auto said = t.feed->said(); return !said.empty() && said.back() == "NOK"; },
                           test_support::kHangBoundMs));
    const std::size_t mark = t.feed->said().size();
    ASSERT_NO_FATAL_FAILURE(postServerBack(t));
    // Two reports there: the first was delivered before the second was sent.
    ASSERT_TRUE(t.posts->waitForRequests(2, test_support::kHangBoundMs)) << t.programOutput();
    // Down again: POST's tries fail and raise the error afresh. That status leaves after
    // anything its deliveries sent, so once it is in, a clearance would have come before it.
    t.postPort = t.posts->getPort();
    t.postServerDown();
    ASSERT_TRUE(eventually([&] { return t.feed->said().size() > mark; }, test_support::kHangBoundMs))
        << t.programOutput();
    const auto said = t.feed->said();
    EXPECT_EQ(said[mark], "NOK") << "the POST output's deliveries cleared the error while FTP's tries still failed";
    EXPECT_TRUE(t.communicationError()) << t.statusShown();

    ASSERT_NO_FATAL_FAILURE(postServerBack(t));
    ASSERT_NO_FATAL_FAILURE(ftpServerBack(t));
}

const DeliveryCase kCases[] = {
    {"post_url_changed_while_the_old_server_stalls", 2, false,
     [](ReportDeliveryTest& t) {
         t.stallingPosts = std::make_unique<test_support::StallingHttpServer>();
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.stallingPosts->url("/reports"));
     },
     [](ReportDeliveryTest& t) { ASSERT_TRUE(t.stallingPosts->waitForStalls(1, test_support::kHangBoundMs)); }, false,
     [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, false, nullptr,
     postServerGotOne, false},
    {"post_url_changed_by_the_cloud_while_the_old_server_refuses", 2, false,
     [](ReportDeliveryTest& t) {
         t.oldPosts = std::make_unique<test_support::RecordingHttpServer>();
         t.oldPosts->script(std::vector<test_support::RecordingHttpServer::Answer>(100000, {403}));
         t.oldPostsRefuse = true;
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.oldPosts->url());
     },
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: the server refuses every report (HTTP 403)"));
     },
     true, [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, true, nullptr,
     postServerGotOne, false},
    {"post_url_changed_while_the_old_server_is_fine", 2, false,
     [](ReportDeliveryTest& t) {
         t.oldPosts = std::make_unique<test_support::RecordingHttpServer>();
         t.postServerUp();
         return ReportDeliveryTest::postTo(t.oldPosts->url());
     },
     [](ReportDeliveryTest& t) { ASSERT_TRUE(t.oldPosts->waitForRequests(10, test_support::kHangBoundMs)); }, false,
     [](ReportDeliveryTest& t) { return ReportDeliveryTest::postTo(t.posts->url()); }, false, nullptr,
     postServerGotOne, false},
    {"post_reports_of_one_tag_refused_for_good_between_good_ones", 2, false,
     [](ReportDeliveryTest& t) {
         std::string first = postToTheServer(t);
         // A report a read each: those of the first tag are refused, each alone.
         t.posts->refuseBodiesWith(t.refusedPart = "300833b2ddd9014000000000", 400);
         return first;
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: a report refused for good (HTTP 400)")); },
     false, nullptr, false, nullptr, nullptr, true},
    {"post_server_down_for_a_while", 2, false, postToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: Tried to send 5 times unsuccessfully"));
     },
     true, nullptr, false, postServerBack, nullptr, false},
    {"post_server_down_past_the_queue_bound", 20, false, postToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(postServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("POST: report queue full, dropping the oldest reports"));
     },
     true, nullptr, false, postServerBack, nullptr, true},

    {"ftp_port_changed_while_the_old_server_stalls", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         t.relay = std::make_unique<test_support::StallingRelay>(t.ftp->port);
         // The command that would store the file never reaches the server.
         t.relay->stallAfter(test_support::StallingRelay::Direction::ToServer, "STOR");
         return t.ftpTo(t.relay->port, t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) {
         ASSERT_TRUE(eventually([&] { return t.relay->stalled(); }, test_support::kHangBoundMs));
     },
     false, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_password_changed_by_the_cloud_while_the_server_refuses_the_login", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(t.ftp->port, "not the password", "/reports", kReadsPerHeldFile);
     },
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: the server refuses every file (FTP 530)"));
     },
     true, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports", kReadsPerHeldFile); }, true, nullptr,
     ftpServerGotOne, false},
    {"ftp_folder_changed_while_the_server_refuses_to_write_the_old_one", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         ReportDeliveryTest::lockedFolder(*t.ftp, "locked");
         return t.ftpTo(t.ftp->port, t.account.password, "/locked", kReadsPerHeldFile);
     },
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: the server refuses every file (FTP 553)"));
     },
     true, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports", kReadsPerHeldFile); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_server_changed_while_the_old_one_is_fine", 2, true,
     [](ReportDeliveryTest& t) {
         t.oldFtp = t.fileServer();
         t.oldFtp->makeFolder("reports");
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(t.oldFtp->port, t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) {
         ASSERT_TRUE(eventually([&] { return t.filesIn(*t.oldFtp, "reports") >= 10; }, test_support::kHangBoundMs));
     },
     false, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_port_changed_while_nothing_listens_on_the_old_one", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         t.ftp->makeFolder("reports");
         return t.ftpTo(test_support::freePort(), t.account.password, "/reports");
     },
     [](ReportDeliveryTest& t) { ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully")); },
     true, [](ReportDeliveryTest& t) { return t.ftpTo(t.ftp->port, t.account.password, "/reports"); }, false, nullptr,
     ftpServerGotOne, false},
    {"ftp_folder_the_server_will_not_write_mended_on_the_server", 2, true,
     [](ReportDeliveryTest& t) {
         t.ftp = t.fileServer();
         ReportDeliveryTest::lockedFolder(*t.ftp, "reports");
         return t.ftpTo(t.ftp->port, t.account.password, "/reports", kReadsPerHeldFile);
     },
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: the server refuses every file (FTP 553)"));
     },
     true, nullptr, false,
     // The server writes the folder again: every file kept meanwhile goes through.
     [](ReportDeliveryTest& t) { t.ftp->makeFolder("reports"); }, nullptr, false},
    {"ftp_server_down_for_a_while", 2, true, ftpToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: Tried to send 5 times unsuccessfully"));
     },
     true, nullptr, false, ftpServerBack, nullptr, false},
    {"ftp_server_down_past_the_queue_bound", 20, true, ftpToTheServer,
     [](ReportDeliveryTest& t) {
         ASSERT_NO_FATAL_FAILURE(ftpServerDownForAWhile(t));
         ASSERT_NO_FATAL_FAILURE(t.waitUntilSaid("FTP: report queue full, dropping the oldest reports"));
     },
     true, nullptr, false, ftpServerBack, nullptr, true},

    {"post_and_ftp_servers_down_and_post_back_first", 2, true, postAndFtpToTheServers, bothServersDownForAWhile, true,
     nullptr, false, postServerBackWhileFtpStillFails, nullptr, false, 2},
};

INSTANTIATE_TEST_SUITE_P(Troubles, ReportDeliveryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
