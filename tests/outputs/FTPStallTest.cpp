// The FTP output's runner against vsftpd and sshd that stall inside libcurl's own waits,
// through a relay that stops passing anything at the chosen moment: no answer after an
// upload's data (the 226 never comes), no answer to the QUIT of a connection kept for the
// next file, an SFTP server that takes part of a file and answers nothing more, so that its close cannot end. What the
// output hub does at a switch-off (the runner stopped and dropped) or at a change (stopped
// and started again) returns at once whatever the server does, and after a change the file
// that was cut short goes through a fresh connection.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "outputs/FTPRunner.h"
#include "tests/outputs/FileServers.h"
#include "tests/support/StallingRelay.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace {

using FTP_Subsystem::FTPRunner;
using outputs_test::FtpServer;
using outputs_test::SftpServer;
using test_support::StallingRelay;
using test_support::eventually;
using Clock = std::chrono::steady_clock;

// A switch-off or a change is answered within this, whatever the server does.
constexpr long kPromptMs = 2000;

enum class Stall { NoAnswerAfterData, NoAnswerToQuit, SftpStallsMidFile };
enum class Action { SwitchOff, Change };

struct StallCase {
    const char* name;
    Stall stall;
    Action action;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class FTPStallTest : public ::testing::TestWithParam<StallCase> {
protected:
    void SetUp() override {
        account = outputs_test::testAccount();
        if (!account.problem.empty()) {
            if (outputs_test::fileServersRequired()) FAIL() << account.problem;
            GTEST_SKIP() << account.problem;
        }
    }
    long millisecondsSince(Clock::time_point start) const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    outputs_test::TestAccount account;
    test_support::TempFolder local{"tavelin-ftp-stall"};
    std::atomic<int> sent{0};
};

TEST_P(FTPStallTest, TheSwitchOffOrChangeReturnsAtOnceAndAChangedOutputUploadsAgain) {
    const StallCase& c = GetParam();
    const bool sftp = c.stall == Stall::SftpStallsMidFile;
    std::unique_ptr<outputs_test::ServerFolder> server;
    std::uint16_t serverPort = 0;
    std::string folder;
    if (sftp) {
        auto s = std::make_unique<SftpServer>(account);
        ASSERT_TRUE(s->running) << s->serverLog();
        serverPort = s->port;
        folder = s->makeFolder("reports");
        server = std::move(s);
    } else {
        auto f = std::make_unique<FtpServer>(account, FtpServer::Tls::None);
        ASSERT_TRUE(f->running) << f->serverLog();
        serverPort = f->port;
        f->makeFolder("reports");
        folder = "/reports";
        server = std::move(f);
    }
    StallingRelay relay(serverPort);
    ASSERT_TRUE(relay.ok());

    auto runner = std::make_unique<FTPRunner>(local.file("ca-bundle.pem"), local.file("known_hosts"));
    runner->setCallbacks([this] { ++sent; }, nullptr);
    runner->setCredentials(account.user, account.password);
    runner->configure(sftp ? 1 : 0, 0, "127.0.0.1", relay.port, folder);
    runner->start();

    const std::string content(64 * 1024, 'r');
    switch (c.stall) {
        case Stall::NoAnswerAfterData:
            // The server's "150" goes through, its "226" after the data never does.
            relay.stallAfter(StallingRelay::Direction::ToClient, "150 ");
            runner->addRequest(content, "stalled.csv");
            // The data has arrived: the runner waits for the answer to it.
            ASSERT_TRUE(eventually([&] { return server->files("reports")["stalled.csv"] == content; }, 10000));
            ASSERT_TRUE(relay.stalled());
            break;
        case Stall::NoAnswerToQuit:
            // One file goes through; its connection is kept, and its QUIT will go unanswered.
            relay.stallAfter(StallingRelay::Direction::ToServer, "QUIT");
            runner->addRequest(content, "first.csv");
            ASSERT_TRUE(eventually([&] { return sent.load() == 1; }, 10000));
            break;
        case Stall::SftpStallsMidFile:
            // One file goes through, then the kept session hangs under the next.
            runner->addRequest(content, "first.csv");
            ASSERT_TRUE(eventually([&] { return sent.load() == 1; }, 10000));
            // The server takes half of the next file's data and answers nothing more, so
            // libcurl waits in the file's close.
            relay.stallAfterMoreToServer(content.size() / 2);
            runner->addRequest(content, "stalled.csv");
            ASSERT_TRUE(eventually([&] { return relay.waitingBytes() > 0; }, 10000)) << relay.connections();
            break;
    }

    const auto start = Clock::now();
    runner->stop();
    if (c.action == Action::SwitchOff) {
        runner.reset();
        EXPECT_LE(millisecondsSince(start), kPromptMs) << "the switch-off returned only now";
        return;
    }
    EXPECT_LE(millisecondsSince(start), kPromptMs) << "the change's stop returned only now";
    // The changed output goes on through a fresh connection: the file cut short, or a new one.
    const int before = sent.load();
    runner->start();
    if (c.stall == Stall::NoAnswerToQuit) runner->addRequest(content, "second.csv");
    EXPECT_TRUE(eventually([&] { return sent.load() == before + 1; }, 10000)) << "nothing uploaded after the change";
    EXPECT_EQ(runner->pendingCount(), 0u);
    const auto ended = Clock::now();
    runner.reset();
    EXPECT_LE(millisecondsSince(ended), kPromptMs);
}

const StallCase kStallCases[] = {
    {"ftp_no_answer_after_the_data_switch_off", Stall::NoAnswerAfterData, Action::SwitchOff},
    {"ftp_no_answer_after_the_data_change", Stall::NoAnswerAfterData, Action::Change},
    {"ftp_no_answer_to_quit_switch_off", Stall::NoAnswerToQuit, Action::SwitchOff},
    {"ftp_no_answer_to_quit_change", Stall::NoAnswerToQuit, Action::Change},
    {"sftp_stalls_mid_file_switch_off", Stall::SftpStallsMidFile, Action::SwitchOff},
    {"sftp_stalls_mid_file_change", Stall::SftpStallsMidFile, Action::Change},
};

INSTANTIATE_TEST_SUITE_P(StalledServers, FTPStallTest, ::testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
