// The ways in that change the configuration besides a document sent to the web API, against
// the real reader manager, its output hub and web API, the simulated reader and the fake
// reader shell: an uploaded configuration file is a change taken in its turn and answered
// with its verdict; a GPO held by "*go" stays beside the configuration in force and never
// makes what the web API shows a conflict with itself; Disabled is answered as applied and
// not stored. The hub is held where a test wants it by a change whose host name the fake
// reader shell holds.

#include "tests/manager/WholeChangesFixture.h"

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPTypes.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"

namespace {

using namespace whole_changes;
using test_support::WebAnswer;

// Where the upload finds the line of changes: behind a change in its reader-shell step, or
// behind that and one more change waiting for its turn.
struct UploadBehind {
    const char* name;
    bool changeWaiting;
};

class UploadInTheLine : public WholeChanges, public ::testing::WithParamInterface<UploadBehind> {};

// An uploaded file comes into force in its turn and is answered after its verdict: the
// changes before it keep their own answers, none of them stores over it, and the reader's
// own system follows it (its NTP mode and server); the host name, which no file holds,
// stays the one in force.
TEST_P(UploadInTheLine, IsInForceAndStoredOnceAnsweredAndTheReadersSystemFollowsIt) {
    const UploadBehind& c = GetParam();
    const std::string upload = folder.file("upload.xml");
    writeFile(upload, configurationText(GLOBAL::EXPERT, [](INTERFACES::IContext& context) {
                  context.getDataOutputSettings()->setReaderName("uploaded");
                  context.getSystemSettings()->setSystemNtpMode(1);
                  context.getSystemSettings()->setNtpServer1("ntp.upload.example.org");
              }));
    auto held = holdTheHubWithAChange("dock-a");
    std::size_t queued = 1;
    std::shared_future<WebAnswer> waiting;
    if (c.changeWaiting) {
        waiting = postConfig(R"({"data_output":{"format":{},"reader_name":"queued-before-the-upload"}})");
        ASSERT_NO_FATAL_FAILURE(inTheLine(++queued));
    }
    auto uploaded = later("POST", "/api/v1/config/upload", {"--data-binary", "@" + upload});
    ASSERT_NO_FATAL_FAILURE(inTheLine(++queued));
    // Not answered while it waits for its turn.
    EXPECT_EQ(uploaded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    shell->release();

    EXPECT_EQ(held.get().status, 201);
    if (c.changeWaiting) {
        EXPECT_EQ(waiting.get().status, 201);
    }
    const WebAnswer answer = uploaded.get();
    EXPECT_EQ(answer.status, 201) << answer.body;
    EXPECT_NE(answer.body.find("\"reader_name\":\"uploaded\""), std::string::npos) << answer.body;
    EXPECT_EQ(readerNameOf(inForce()), "uploaded");
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), "uploaded");
    EXPECT_EQ(readerNameOf(storedIn(shadowPath)), "uploaded");
    EXPECT_EQ(inForce()->getNetworkSettings()->getNetworkHostname(), "dock-a");
    EXPECT_EQ(shell->value("hostname"), "dock-a");
    EXPECT_EQ(shell->value("ntp"), "enabled");
    EXPECT_NE(shell->value("ntp_servers").find("ntp.upload.example.org"), std::string::npos)
        << shell->value("ntp_servers");
}

INSTANTIATE_TEST_SUITE_P(Behind, UploadInTheLine,
                         ::testing::Values(UploadBehind{"a_change_in_its_reader_shell_step", false},
                                           UploadBehind{"that_and_a_change_waiting_for_its_turn", true}),
                         [](const ::testing::TestParamInfo<UploadBehind>& info) { return std::string(info.param.name); });

// An uploaded file the settings checks refuse is answered so, and nothing of it is kept.
TEST_F(WholeChanges, ARefusedUploadSaysSoAndKeepsNothing) {
    const std::string upload = folder.file("refused.xml");
    writeFile(upload, configurationText(GLOBAL::EXPERT, [](INTERFACES::IContext& context) {
                  context.getDataOutputSettings()->setReaderName("never-in-force");
                  context.getSystemSettings()->setTcpPort(0);
              }));
    const WebAnswer answer = request("POST", "/api/v1/config/upload", {"--data-binary", "@" + upload});
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_EQ(answer.body, R"re({"field":"system.tcpip.port","error":"TCP port error (1024 to 65535)"})re");
    EXPECT_EQ(readerNameOf(inForce()), "from-the-file");
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), "from-the-file");
}

// A whole-file way in that the hub carries out as a command: "*rr" typed on the raw TCP
// port after the file changed, or the web API's factory reset.
struct FileWayIn {
    const char* name;
    bool factoryReset;
};

class FileWaysIn : public WholeChanges, public ::testing::WithParamInterface<FileWayIn> {};

// Read again or reset, the configuration is put in force as a change is: the reader's own
// system follows what it changed (NTP), the host name in force, which no file holds, stays,
// and both files hold what is in force.
TEST_P(FileWaysIn, PutTheConfigurationInForceWithItsReaderShellPart) {
    const FileWayIn& c = GetParam();
    // In force first: NTP on, by a server of the test's, set as a change.
    ASSERT_EQ(request("POST", "/api/v1/config",
                      {"--data-binary", R"({"system":{"ntp_mode":1,"ntp_server1":"ntp.before.example.org"}})"})
                  .status,
              201);
    ASSERT_EQ(shell->value("ntp"), "enabled");
    if (c.factoryReset) {
        // Taken in its turn, behind a change the hub is carrying out, and answered once done.
        auto held = holdTheHubWithAChange("dock-h");
        auto reset = later("GET", "/api/v1/command/factory-reset");
        ASSERT_NO_FATAL_FAILURE(inTheLine(2));
        EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        shell->forgetCalls();
        shell->release();
        EXPECT_EQ(held.get().status, 201);
        const WebAnswer answer = reset.get();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\"success\":true}");
        // In force when answered.
        EXPECT_EQ(inForce()->getSystemSettings()->getSystemNtpMode(), 0);
        EXPECT_EQ(shell->value("ntp"), "disabled");
    } else {
        ASSERT_EQ(request("POST", "/api/v1/config", {"--data-binary", R"({"network":{"hostname":"dock-h"}})"}).status,
                  201);
        shell->forgetCalls();
        writeFile(mainPath, configurationText(GLOBAL::EXPERT, [](INTERFACES::IContext& context) {
                      context.getDataOutputSettings()->setReaderName("read-again");
                      context.getSystemSettings()->setSystemNtpMode(1);
                      context.getSystemSettings()->setNtpServer1("ntp.read-again.example.org");
                  }));
        ASSERT_NO_FATAL_FAILURE(typeOnTheRawPort("*rr"));
        ASSERT_TRUE(eventually([&] { return readerNameOf(inForce()) == "read-again"; }, test_support::kHangBoundMs))
            << logText();
    }
    // Taken after it in the hub's line: by its answer, the file's way in is done.
    ASSERT_EQ(request("POST", "/api/v1/config",
                      {"--data-binary", R"({"data_output":{"format":{},"delay_first_tag":false}})"})
                  .status,
              201);
    const auto context = inForce();
    const std::string defaultName = readerNameOf(GLOBAL::createContext(manager->getCapabilities(), GLOBAL::EXPERT));
    EXPECT_EQ(readerNameOf(context), c.factoryReset ? defaultName : "read-again");
    EXPECT_EQ(context->getNetworkSettings()->getNetworkHostname(), "dock-h");
    EXPECT_EQ(shell->value("hostname"), "dock-h");
    if (c.factoryReset) {
        EXPECT_EQ(context->getSystemSettings()->getSystemNtpMode(), 0);
        EXPECT_EQ(shell->value("ntp"), "disabled");
    } else {
        EXPECT_FALSE(ran(std::string(kHeldHostName) + " dock-h"));
        EXPECT_EQ(shell->value("ntp"), "enabled");
        EXPECT_NE(shell->value("ntp_servers").find("ntp.read-again.example.org"), std::string::npos)
            << shell->value("ntp_servers");
    }
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), readerNameOf(context));
    EXPECT_EQ(readerNameOf(storedIn(shadowPath)), readerNameOf(context));
}

INSTANTIATE_TEST_SUITE_P(Ways, FileWaysIn,
                         ::testing::Values(FileWayIn{"read_again_by_a_text_command", false},
                                           FileWayIn{"factory_reset_by_the_web_api", true}),
                         [](const ::testing::TestParamInfo<FileWayIn>& info) { return std::string(info.param.name); });

// A GPO held by "*go" holds until the configuration is next applied, and lives beside the
// configuration in force: what GET shows can be sent back unchanged, round after round,
// and a later change stores the GPO as configured, not as held.
TEST_F(WholeChanges, AGpoHeldByATextCommandIsNeverAConflictAndNeverStored) {
    const auto before = gpoPort(inForce(), 1);
    ASSERT_TRUE(before);
    const int levelBefore = before->getActiveLevel();
    const int modeBefore = before->getMode();
    ASSERT_NE(modeBefore, 3);
    ASSERT_NO_FATAL_FAILURE(typeOnTheRawPort(levelBefore == 1 ? "*go10" : "*go11"));
    // Held as the reader is driven, before the web API is asked.
    ASSERT_TRUE(eventually([&] { return gpoPort(inForce(), 1, true)->getMode() == 3; }, test_support::kHangBoundMs))
        << logText();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const WebAnswer shown = request("GET", "/api/v1/config");
        ASSERT_EQ(shown.status, 200);
        const WebAnswer sentBack = request("POST", "/api/v1/config", {"--data-binary", shown.body});
        EXPECT_EQ(sentBack.status, 201) << sentBack.body;
    }
    const WebAnswer change =
        request("POST", "/api/v1/config", {"--data-binary", R"({"data_output":{"format":{},"reader_name":"after-go"}})"});
    EXPECT_EQ(change.status, 201) << change.body;
    const auto stored = gpoPort(storedIn(mainPath), 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getActiveLevel(), levelBefore);
    EXPECT_EQ(stored->getMode(), modeBefore);
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), "after-go");
}

// The Gen2 session a cabinet toggles at each window end (LiteCab here; Portal+ toggles
// the same way at its window ends) stays beside the configuration: the reader reads with the
// toggled one, while what the web API shows can be sent back unchanged and no later change
// stores it.
TEST_F(WholeChanges, ASessionToggledAtAWindowEndIsNeverAConflictAndNeverStored) {
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=2").status, 200);
    ASSERT_EQ(request("POST", "/api/v1/config",
                      {"--data-binary", R"({"rfid_settings":{"litecab":{"session":2,"toggle_session":true}}})"})
                  .status,
              201);
    ASSERT_EQ(inForce()->getOperationMode(), GLOBAL::UHF_LITE_CAB);
    ASSERT_TRUE(inForce()->getRFIDSettings()->getReaderSettings()->getToggleSession());
    ASSERT_EQ(inForce()->getRFIDSettings()->getReaderSettings()->getSession(), 2);
    const auto addedWithSession = [&](int session) {
        for (const auto& bytes : sim->receivedFrames()) {
            LLRP::DecodeResult d = LLRP::decodeFrame(bytes.data(), bytes.size(), false);
            if (!d || d.message->getType() != LLRP::ADD_ROSPEC) continue;
            const auto& spec = static_cast<const LLRP::CADD_ROSPEC&>(*d.message).ROSpec;
            for (const auto& ai : spec.AISpec) {
                for (const auto& inventory : ai.InventoryParameterSpec) {
                    for (const auto& antenna : inventory.AntennaConfiguration) {
                        for (const auto& command : antenna.C1G2InventoryCommand) {
                            if (command.C1G2SingulationControl && command.C1G2SingulationControl->Session == session) {
                                return true;
                            }
                        }
                    }
                }
            }
        }
        return false;
    };
    ASSERT_FALSE(addedWithSession(3));
    // The reader is set up for the change (its GPI events among it) before the door moves.
    ASSERT_TRUE(eventually([&] { return inForce()->isStateIdle(); }, test_support::kHangBoundMs)) << logText();
    // The door closes, reading starts, the door opens: the window ends.
    sim->setGpi(2, true);
    ASSERT_TRUE(eventually([&] { return inForce()->getGpi2State(); }, test_support::kHangBoundMs)) << logText();
    ASSERT_NO_FATAL_FAILURE(typeOnTheRawPort("*d"));
    ASSERT_TRUE(eventually([&] { return inForce()->isStateReading(); }, test_support::kHangBoundMs)) << logText();
    sim->setGpi(2, false);
    ASSERT_TRUE(eventually([&] { return addedWithSession(3); }, test_support::kHangBoundMs)) << logText();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const WebAnswer shown = request("GET", "/api/v1/config");
        ASSERT_EQ(shown.status, 200);
        EXPECT_NE(shown.body.find("\"session\":2"), std::string::npos);
        const WebAnswer sentBack = request("POST", "/api/v1/config", {"--data-binary", shown.body});
        EXPECT_EQ(sentBack.status, 201) << sentBack.body;
    }
    const WebAnswer change = request(
        "POST", "/api/v1/config", {"--data-binary", R"({"data_output":{"format":{},"reader_name":"after-the-window"}})"});
    EXPECT_EQ(change.status, 201) << change.body;
    const auto stored = storedIn(mainPath);
    EXPECT_EQ(stored->getRFIDSettings()->getReaderSettings()->getSession(), 2);
    EXPECT_EQ(readerNameOf(stored), "after-the-window");
}

// Disabled is applied and never stored: the mode route says so, and the file keeps the
// mode it had.
TEST_F(WholeChanges, DisabledIsAnsweredAsAppliedAndNotStored) {
    const WebAnswer answer = request("GET", "/api/v1/operating/mode?param=0");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("\"stored\":false"), std::string::npos) << answer.body;
    EXPECT_EQ(inForce()->getOperationMode(), GLOBAL::DISABLED);
    EXPECT_EQ(storedIn(mainPath)->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(storedIn(shadowPath)->getOperationMode(), GLOBAL::EXPERT);
    // And back: applied and stored.
    const WebAnswer back = request("GET", "/api/v1/operating/mode?param=1");
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(back.body.find("\"stored\""), std::string::npos) << back.body;
}

// Disabled closes the reader link, and the reader may still hold it when the next mode
// connects again: the change waits until the reader lets go instead of being dropped.
TEST_F(WholeChanges, BackFromDisabledWaitsForTheReaderToLetGoOfItsOldLink) {
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=0").status, 200);
    sim->setGreeting(SIM::Greeting::FailStatus, LLRP::Failed_A_Client_Initiated_Connection_Already_Exists);
    auto back = later("GET", "/api/v1/operating/mode?param=1");
    ASSERT_TRUE(log.waitFor("LLRP connection failed: the reader refused the connection attempt", GLOBAL::WARNING,
                            test_support::kHangBoundMs))
        << logText();
    sim->setGreeting(SIM::Greeting::Success);
    const WebAnswer answer = back.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(inForce()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_TRUE(sim->isClientConnected());
}

}  // namespace
