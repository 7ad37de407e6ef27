// Every answer about a change is what the reader does, against the program as shipped, the
// reader simulator and the fake reader shell: a change whose reader-system part the reader
// refuses or would refuse is answered so and leaves GET, the reader's system and the files
// agreeing; in Disabled, with the reader held by another client, the factory reset, the
// classifier upload and "*rr" are answered from their own verdict and keep Disabled, and
// Disabled is said alike on every route and in the status.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Constants.h"
#include "llrp/LLRPTypes.h"
#include "sim/FakeReaderShell.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/JsonPath.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::eventually;
using test_support::fileText;
using test_support::jsonValueAt;
using test_support::WebAnswer;

namespace {

class ProgramVerdictsTest : public ::testing::Test, protected test_support::WebApiClient {
protected:
    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        for (const std::string& path : {GLOBAL::FCC_CLASSIFIER_PATH, GLOBAL::ETSI_CLASSIFIER_PATH}) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        }
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        webPort = kWebPort;
        ASSERT_TRUE(eventually(
            [&] { return test_support::logInTo(webPort, token); },
            test_support::kHangBoundMs))
            << program->output();
        // Changes are taken once the start-up configuration is stored and the raw port open.
        ASSERT_TRUE(raw = e2e::connectRaw(test_support::kHangBoundMs)) << program->output();
    }
    void TearDown() override {
        waitForLater();
        raw.reset();
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        e2e::useDefaultConfiguration();
    }

    std::string shown(const std::string& path) { return jsonValueAt(request("GET", "/api/v1/config").body, path); }
    std::string configurationStored() {
        return jsonValueAt(request("GET", "/api/v1/status").body, "configuration_stored");
    }
    std::string files() { return fileText(GLOBAL::CONFIG_FILE_PATH) + fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH); }
    WebAnswer postDocument(const std::string& json) {
        return request("POST", "/api/v1/config", {"--data-binary", json});
    }
    std::string held(const std::string& key) { return SIM::FakeReaderShell::value(shellFolder, key); }

    const std::string shellFolder = SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH);
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    std::unique_ptr<test_support::TcpClient> raw;
};

TEST_F(ProgramVerdictsTest, TheReadersSystemPartCountsInTheVerdict) {
    const std::string nameBefore = shown("network.hostname");
    const std::string filesBefore = files();
    SIM::FakeReaderShell::addFault(shellFolder, "fail 1 Hostname locked", "config network hostname");
    const WebAnswer refused = postDocument(R"({"network":{"hostname":"new-name"}})");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(jsonValueAt(refused.body, "field"), "network.hostname") << refused.body;
    EXPECT_NE(refused.body.find("Hostname locked"), std::string::npos) << refused.body;
    EXPECT_EQ(shown("network.hostname"), nameBefore);
    EXPECT_EQ(held("hostname"), nameBefore);
    EXPECT_EQ(files(), filesBefore);

    // The same document again, once the reader takes it, reaches the shell.
    SIM::FakeReaderShell::clearFaults(shellFolder);
    const WebAnswer taken = postDocument(R"({"network":{"hostname":"new-name"}})");
    EXPECT_EQ(taken.status, 201) << taken.body;
    EXPECT_EQ(shown("network.hostname"), "new-name");
    EXPECT_EQ(held("hostname"), "new-name");

    // A static address without a netmask is what the shell refuses: refused before anything runs.
    const WebAnswer noNetmask = postDocument(R"({"network":{"address_mode":0,"ip_address":"192.168.1.60",)"
                                             R"("netmask":"","gateway":"192.168.1.1"}})");
    EXPECT_EQ(noNetmask.status, 400) << noNetmask.body;
    EXPECT_EQ(noNetmask.body, R"({"field":"network","error":"A network gateway needs a network netmask"})");
    EXPECT_EQ(shown("network.address_mode"), "1");
    EXPECT_EQ(held("ip_mode"), "Dynamic");
    EXPECT_EQ(held("ip"), "192.168.1.50");
    EXPECT_EQ(configurationStored(), "true");
}

TEST_F(ProgramVerdictsTest, DisabledIsKeptAndSaidAlikeWithTheReaderHeldElsewhere) {
    const WebAnswer disabled = request("GET", "/api/v1/operating/mode?param=0");
    EXPECT_EQ(disabled.status, 200) << disabled.body;
    EXPECT_EQ(jsonValueAt(disabled.body, "stored"), "false") << disabled.body;
    EXPECT_EQ(configurationStored(), "false");
    // Disabled lets the reader go once it is in force, after its answer: another client takes
    // the reader only then.
    ASSERT_TRUE(eventually([&] { return !reader->isClientConnected(); }, test_support::kHangBoundMs))
        << program->output();
    reader->setGreeting(SIM::Greeting::FailStatus, LLRP::Failed_A_Client_Initiated_Connection_Already_Exists);
    const std::string filesBefore = files();

    const WebAnswer reset = request("GET", "/api/v1/command/factory-reset");
    EXPECT_EQ(reset.body, "{\"success\":false}");
    EXPECT_EQ(files(), filesBefore);

    const WebAnswer classifier = request("POST", "/api/v1/classifier/upload", {"--data-binary", "classifier model"});
    EXPECT_EQ(classifier.status, 200) << classifier.body;
    EXPECT_EQ(jsonValueAt(classifier.body, "stored"), "false") << classifier.body;

    const WebAnswer changed = postDocument(R"({"data_output":{"format":{},"reader_name":"while-disabled"}})");
    EXPECT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(jsonValueAt(changed.body, "stored"), "false") << changed.body;

    // The re-read brings the stored reader name back, with Disabled kept.
    raw->write("*rr\r\n");
    EXPECT_TRUE(eventually([&] { return shown("data_output.reader_name") != "while-disabled"; },
                           test_support::kHangBoundMs))
        << program->output();
    EXPECT_EQ(shown("operating_mode"), "0");
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(configurationStored(), "false");
    EXPECT_FALSE(reader->isClientConnected());

    // Switched on again once the reader lets the program in: stored, and said so.
    reader->setGreeting(SIM::Greeting::Success);
    const WebAnswer on = request("GET", "/api/v1/operating/mode?param=1");
    EXPECT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(jsonValueAt(on.body, "stored"), "(none)") << on.body;
    EXPECT_EQ(configurationStored(), "true");
}

}  // namespace
