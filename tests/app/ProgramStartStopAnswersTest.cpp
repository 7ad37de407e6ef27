// Every answer the program gives while it starts or stops says why, against the program as
// shipped, the reader simulator, the fake reader shell and a real TLS broker: a login while
// a start waits for the reader shell is told to come back (never that its password is
// wrong), and the cloud's acknowledgement of a configuration the stop cut short says the
// program is stopping, as the web's answer does.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "sim/FakeReaderShell.h"
#include "sim/ReaderSimulator.h"
#include "tests/app/ProgramWithCloud.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"
#include "web/PasswordDigest.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::WebAnswer;

namespace {

// ---- A login while the program starts ----------------------------------------------------------

const char* const kStartQuestion = "show network summary";

class ProgramStartAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        // Recovery set up, as an installer does.
        std::filesystem::create_directories(std::filesystem::path(WEB_Subsystem::loginSaltPath()).parent_path());
        std::ofstream(WEB_Subsystem::loginSaltPath()) << kSalt << "\n";
        // The start's question to the reader shell waits until the test lets it go.
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
        ASSERT_TRUE(shell->hold(kStartQuestion));
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", false, -1, false);
        ASSERT_TRUE(program->isStarted());
    }
    void TearDown() override {
        if (shell) shell->release();
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        e2e::useDefaultConfiguration();
        std::remove(WEB_Subsystem::loginSaltPath().c_str());
    }

    static constexpr const char* kSalt = "salt-of-the-installer";

    WebAnswer login(const std::string& body) {
        return test_support::curlRequest(kWebPort, "", "POST", "/api/v1/login", {"--data-binary", body},
                                         test_support::kCurlHangBoundSeconds);
    }
    bool asked() {
        for (const std::string& command : shell->commands()) {
            if (command == kStartQuestion) return true;
        }
        return false;
    }

    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<test_support::FakeShell> shell;
    std::unique_ptr<e2e::Program> program;
};

struct StartLogin {
    const char* what;
    std::string body;
};

TEST_F(ProgramStartAnswersTest, ALoginWhileTheStartWaitsForTheShellIsToldWhenToComeBack) {
    ASSERT_TRUE(eventually([&] { return asked(); }, test_support::kHangBoundMs)) << program->output();
    // The web server answers from before the reader link is up; the start now waits for the
    // reader shell, so no configuration is in force and no password can be checked.
    const std::vector<StartLogin> attempts = {
        {"the right password", "tavelin"},
        {"a wrong password", "not-the-password"},
        {"an empty body", ""},
        {"a body past the limit", std::string(300, 'x')},
    };
    // Each kind twice and more: more attempts than the limiter lets an address make freely,
    // none of which may cost the user's login once the start is over.
    for (int round = 0; round < 2; ++round) {
        for (const StartLogin& a : attempts) {
            SCOPED_TRACE(a.what);
            const WebAnswer answer = login(a.body);
            EXPECT_EQ(answer.status, 503) << answer.body << "\n" << program->output();
            EXPECT_EQ(answer.header("Retry-After"), "5") << answer.headers;
            EXPECT_EQ(answer.header("Content-Type"), "application/json") << answer.headers;
            EXPECT_EQ(answer.body,
                      R"({"field":"","error":"The program is starting; log in again in a few seconds"})");
        }
    }
    // Nor can a recovery code be made for a password nobody knows yet.
    const WebAnswer recovery = test_support::curlRequest(kWebPort, "", "GET", "/api/v1/recover", {},
                                                         test_support::kCurlHangBoundSeconds);
    EXPECT_EQ(recovery.status, 503) << recovery.body;
    EXPECT_EQ(recovery.header("Retry-After"), "5") << recovery.headers;
    EXPECT_EQ(recovery.body, R"({"field":"","error":"The program is starting; log in again in a few seconds"})");
    ASSERT_TRUE(asked());

    shell->release();
    // The first answer that is not "come back" is the login, at once: the attempts during
    // the start made the address wait for nothing.
    WebAnswer after;
    ASSERT_TRUE(eventually(
        [&] {
            after = login("tavelin");
            return after.status != 503;
        },
        test_support::kHangBoundMs))
        << program->output();
    EXPECT_EQ(after.status, 200) << after.body << "\n" << program->output();
    EXPECT_EQ(after.body.size(), 64u) << after.body;
    // Once started, a wrong password is what it always was, and a recovery code works.
    const WebAnswer wrong = login("not-the-password");
    EXPECT_EQ(wrong.status, 401) << wrong.body;
    EXPECT_EQ(wrong.body, "Login failed");
    const WebAnswer code = test_support::curlRequest(kWebPort, "", "GET", "/api/v1/recover", {},
                                                     test_support::kCurlHangBoundSeconds);
    ASSERT_EQ(code.status, 200) << code.body;
    const std::string digest = WEB_Subsystem::passwordDigest(code.body, kSalt);
    const WebAnswer recovered = login(digest.substr(digest.size() - 8));
    EXPECT_EQ(recovered.status, 200) << recovered.body;
}

// ---- A cloud configuration the stop cut short --------------------------------------------------

// A configuration from the cloud whose reader-shell part is held at `heldAt` when the program
// is told to stop.
struct CloudCutShort {
    const char* name;
    const char* configuration;
    const char* heldAt;
};

void PrintTo(const CloudCutShort& c, std::ostream* os) { *os << c.name; }

class CloudConfigurationAtTheStop : public e2e::ProgramWithCloudTest,
                                    public ::testing::WithParamInterface<CloudCutShort> {
protected:
    void TearDown() override {
        if (gate >= 0) SIM::FakeReaderShell::openGate(gate);
        SIM::FakeReaderShell::clearFaults(shellFolder);
        e2e::ProgramWithCloudTest::TearDown();
    }
    bool shellRan(const std::string& prefix) {
        for (const std::string& command : SIM::FakeReaderShell::commands(shellFolder)) {
            if (command.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    const std::string shellFolder = SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH);
    int gate = -1;
};

TEST_P(CloudConfigurationAtTheStop, IsAcknowledgedAsNotAppliedBecauseTheProgramIsStopping) {
    const CloudCutShort& c = GetParam();
    SIM::FakeReaderShell::clearCalls(shellFolder);
    gate = SIM::FakeReaderShell::closeGate(shellFolder);
    ASSERT_GE(gate, 0);
    SIM::FakeReaderShell::addFault(shellFolder, "hold", c.heldAt);
    const std::string id = "at-the-stop";
    ASSERT_TRUE(broker.publish("tavelin/" + uid + "/configuration",
                               R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                   R"(","configuration":)" + c.configuration + "}"));
    ASSERT_TRUE(eventually([&] { return shellRan(c.heldAt); }, test_support::kHangBoundMs)) << program->output();
    ASSERT_TRUE(program->signal(SIGTERM));

    std::string ack;
    bool found = false;
    while (!found && watcher->received("nimbara/ack/configurations/" + uid, ack, test_support::kHangBoundMs)) {
        rapidjson::Document document;
        std::string why;
        found = e2e::strictJson(ack, document, why) && e2e::textMember(document, "message_id") == id;
    }
    ASSERT_TRUE(found) << program->output();
    EXPECT_NE(ack.find("\"success\":false"), std::string::npos) << ack.substr(0, 240);
    rapidjson::Document document;
    std::string why;
    ASSERT_TRUE(e2e::strictJson(ack, document, why)) << why;
    const std::string error = e2e::textMember(document, "error_message");
    // Word for word what the web answers a change the stop cut short.
    EXPECT_EQ(error, "The reader manager did not apply the configuration: the program is stopping");
    EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
    // Stopped here: nothing left for the fixture to stop.
    program.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CloudConfigurationAtTheStop,
    ::testing::Values(
        CloudCutShort{"host_name", R"({"network":{"hostname":"at-the-stop"}})", "config network hostname"},
        CloudCutShort{"dns_delete_all", R"({"network":{"dns1":"10.9.9.3","dns2":"10.9.9.4"}})",
                      "config network dns delall"},
        CloudCutShort{"address",
                      R"({"network":{"address_mode":0,"ip_address":"192.168.1.60","netmask":"255.255.255.0",)"
                      R"("gateway":"192.168.1.1"}})",
                      "config network ip"}),
    [](const ::testing::TestParamInfo<CloudCutShort>& info) { return std::string(info.param.name); });

}  // namespace
