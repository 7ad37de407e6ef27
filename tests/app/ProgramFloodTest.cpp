// The program as shipped, against the reader simulator, under floods from its clients: the
// hub's line of commands carries out every command it answered as taken, and never drops
// the program's own; uploads that would wait for the reader manager are admitted at their
// heads, so that however many come at once their bodies stay within their memory bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kRawTcpPort;
using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::portFree;

namespace {

const std::string kTaken = "{\"success\":true}";

class ProgramFloodTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", true);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return login(); }, test_support::kHangBoundMs)) << program->output();
        ASSERT_TRUE(e2e::connectRaw(20000)) << program->output();
        // Warnings too are logged (on its standard error, with no system log in the test's
        // namespace): a command not taken would be said there.
        const auto logged = request("POST", "/api/v1/config", {"--data-binary", R"({"system":{"syslog":{"logging_level":4}}})"});
        ASSERT_EQ(logged.status, 201) << logged.body;
        // The shell the program runs, fresh, so that it counts only the test's commands.
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
    }
    void TearDown() override {
        program.reset();
        if (reader) reader->stop();
    }

    test_support::WebAnswer request(const std::string& method, const std::string& path,
                                     const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }
    bool login() { return test_support::logInTo(kWebPort, token); }
    long reboots() const {
        const auto commands = shell->commands();
        return std::count(commands.begin(), commands.end(), std::string("reboot"));
    }
    // The program's log (its standard output and error): what it said of commands it did not take.
    std::string commandsNotTakenSaid() const {
        std::string said;
        for (const std::string& text : {program->output(), program->errors()}) {
            std::size_t at = 0;
            while ((at = text.find("not taken", at)) != std::string::npos) {
                const std::size_t begin = text.rfind('\n', at);
                const std::size_t end = text.find('\n', at);
                said += text.substr(begin == std::string::npos ? 0 : begin + 1,
                                    (end == std::string::npos ? text.size() : end) - (begin == std::string::npos ? 0 : begin + 1)) +
                        "\n";
                at = end == std::string::npos ? text.size() : end;
            }
        }
        return said;
    }
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::FakeShell> shell;
    std::string token;
};

// One flood on the line of commands: web clients sending reboots as fast as they are
// answered, and raw TCP clients typing "<ack>" lines (each one's keep-alive clearance is a
// command of the program's own).
struct LineFlood {
    const char* name;
    int webClients;
    int rebootsEach;
    int rawClients;
    int acksEach;
};

void PrintTo(const LineFlood& flood, std::ostream* out) { *out << flood.name; }

class ProgramLineFloodTest : public ProgramFloodTest, public ::testing::WithParamInterface<LineFlood> {};

TEST_P(ProgramLineFloodTest, EveryCommandAnsweredAsTakenIsCarriedOutAndNoneIsDropped) {
    const LineFlood& flood = GetParam();
    std::vector<std::unique_ptr<test_support::TcpClient>> typists;
    for (int i = 0; i < flood.rawClients; ++i) {
        typists.push_back(std::make_unique<test_support::TcpClient>(kRawTcpPort));
        ASSERT_TRUE(typists.back()->isConnected());
    }
    std::vector<std::future<void>> typing;
    for (auto& typist : typists) {
        typing.push_back(std::async(std::launch::async, [&flood, client = typist.get()] {
            for (int n = 0; n < flood.acksEach; ++n) client->write("<ack>\r\n");
        }));
    }
    std::atomic<long> taken{0};
    std::atomic<long> refused{0};
    std::vector<std::future<void>> clients;
    for (int i = 0; i < flood.webClients; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            for (int n = 0; n < flood.rebootsEach; ++n) {
                const auto answer = request("GET", "/api/v1/command/reboot");
                if (answer.status == 200 && answer.body == kTaken) {
                    ++taken;
                } else {
                    ++refused;
                }
            }
        }));
    }
    for (auto& each : typing) each.wait();
    for (auto& each : clients) each.wait();

    // Once the line is free again a last reboot is taken, and carried out after everything
    // taken before it.
    test_support::WebAnswer last;
    ASSERT_TRUE(eventually([&] {
        last = request("GET", "/api/v1/command/reboot");
        return last.body == kTaken;
    }, test_support::kHangBoundMs)) << last.status << " " << last.body;
    ++taken;
    EXPECT_TRUE(eventually([&] { return reboots() >= taken.load(); }, test_support::kHangBoundMs))
        << reboots() << " of " << taken.load() << " reboots answered as taken were carried out";
    EXPECT_EQ(reboots(), taken.load()) << refused.load() << " refused";
    RecordProperty("taken", std::to_string(taken.load()));
    RecordProperty("refused", std::to_string(refused.load()));
    EXPECT_EQ(commandsNotTakenSaid(), "");
}

const LineFlood kLineFloods[] = {
    {"eight_web_clients_send_reboots", 8, 60, 0, 0},
    // Beside web clients that keep the line full, so that the clearances of the typed
    // acknowledgements come to a full line.
    {"five_raw_tcp_clients_type_acks", 8, 30, 5, 500},
};

INSTANTIATE_TEST_SUITE_P(Floods, ProgramLineFloodTest, ::testing::ValuesIn(kLineFloods),
                         [](const auto& info) { return std::string(info.param.name); });

// 64 authenticated 8 MiB classifier uploads at once: each is admitted or refused (503) at
// its head, so the bodies held at once stay within the waiting requests' bound of 32 MiB.
TEST_F(ProgramFloodTest, SixtyFourUploadsOfEightMebibytesAtOnceKeepMemoryWithinTheBodiesBound) {
    constexpr long kBodiesBoundKb = 32 * 1024;
    // What the program's own buffers and a loaded machine's timing may add.
    constexpr long kMarginKb = 24 * 1024;
    const long before = program->residentKb();
    ASSERT_GT(before, 0);
    const std::string model(8u << 20, 'm');
    std::vector<std::future<test_support::WebAnswer>> uploads;
    for (int i = 0; i < 64; ++i) {
        uploads.push_back(std::async(std::launch::async, [&] {
            return request("POST", "/api/v1/classifier/upload", {"--data-binary", model});
        }));
    }
    int refused = 0;
    int admitted = 0;
    for (auto& upload : uploads) {
        const auto answer = upload.get();
        EXPECT_NE(answer.status, 0) << "no answer";
        (answer.status == 503 ? refused : admitted) += 1;
    }
    const long grown = program->peakResidentKb() - before;
    RecordProperty("peak_growth_kb", std::to_string(grown));
    RecordProperty("admitted", admitted);
    RecordProperty("refused", refused);
    EXPECT_LT(grown, kBodiesBoundKb + kMarginKb)
        << "peak resident memory grew by " << grown << " kB; " << admitted << " admitted, " << refused << " refused";
    EXPECT_GT(admitted, 0);
    // Refused at once, its body unread, the program answers as before.
    EXPECT_EQ(request("GET", "/api/v1/status").status, 200);
}

}  // namespace
