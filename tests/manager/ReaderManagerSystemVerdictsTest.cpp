// Every answer about a change is what the reader does, against the real reader manager, its
// output hub and web API, the simulated reader and the fake reader shell: the reader's own
// system has its say in a change (what its shell would refuse is refused before anything is
// applied, what it refuses as the change is applied leaves the configuration as it was); a
// factory reset, a re-read and the classifier upload are answered from their own verdict; an
// action that names no mode keeps Disabled; and Disabled is said alike on every route.

#include "tests/manager/WholeChangesFixture.h"

#include <functional>

#include "llrp/LLRPTypes.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/JsonPath.h"

using namespace ReaderManagerTest;

namespace {

using namespace whole_changes;
using test_support::WebAnswer;
using test_support::jsonValueAt;

class SystemVerdicts : public WholeChanges {
protected:
    // What GET /api/v1/config shows at `path`.
    std::string shown(const std::string& path) {
        const WebAnswer answer = request("GET", "/api/v1/config");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return jsonValueAt(answer.body, path);
    }
    std::string configurationStored() {
        return jsonValueAt(request("GET", "/api/v1/status").body, "configuration_stored");
    }
    WebAnswer postDocument(const std::string& json) {
        return request("POST", "/api/v1/config", {"--data-binary", json});
    }
    bool ranStartingWith(const std::string& prefix) {
        for (const auto& command : shell->commands()) {
            if (command.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // Disabled in force, answered as such.
    void switchToDisabled() {
        const WebAnswer answer = request("GET", "/api/v1/operating/mode?param=0");
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_EQ(inForce()->getOperationMode(), GLOBAL::DISABLED);
    }
    // Another client holds the reader: it turns the program away, as it does in Disabled's use.
    void readerHeldElsewhere() {
        sim->setGreeting(SIM::Greeting::FailStatus, LLRP::Failed_A_Client_Initiated_Connection_Already_Exists);
    }
    std::string configurationFileText() { return readFile(mainPath) + "\n--- shadow ---\n" + readFile(shadowPath); }
};

// ---- The reader's system part counts in the verdict ------------------------------------------

// A change whose reader-system part the reader refuses, or would refuse: answered so with
// the field, nothing of it in force or stored, GET and the reader's system agreeing; the
// same document again once the reader takes it reaches the shell and is done.
struct RefusedPart {
    const char* name;
    const char* fault;      // the fake reader shell's fault for `command`; empty: none
    const char* command;    // the reader-shell command of the change's part
    bool commandRuns;       // refused as it was run, or before anything was applied
    const char* document;
    int status;
    const char* field;
    const char* error;      // a part of the error text
    const char* shownPath;  // what GET shows of the part
    const char* shellKey;   // what the reader's system holds of it
    const char* accepted;   // the document the reader takes (the same once the fault is gone)
    const char* shownOnceTaken;
    const char* heldOnceTaken;
};

class RefusedParts : public SystemVerdicts, public ::testing::WithParamInterface<RefusedPart> {};

TEST_P(RefusedParts, AreAnsweredWithTheFieldAndLeaveWhatIsInForceStoredAndHeldAsItWas) {
    const RefusedPart& c = GetParam();
    const std::string shownBefore = shown(c.shownPath);
    const std::string heldBefore = shell->value(c.shellKey);
    const std::string filesBefore = configurationFileText();
    shell->forgetCalls();
    if (*c.fault) shell->fault(c.fault, c.command);

    const WebAnswer refused = postDocument(c.document);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_EQ(jsonValueAt(refused.body, "field"), c.field) << refused.body;
    EXPECT_NE(jsonValueAt(refused.body, "error").find(c.error), std::string::npos) << refused.body;
    EXPECT_EQ(ranStartingWith(c.command), c.commandRuns) << logText();
    EXPECT_EQ(shown(c.shownPath), shownBefore);
    EXPECT_EQ(shell->value(c.shellKey), heldBefore);
    EXPECT_EQ(configurationFileText(), filesBefore);
    EXPECT_EQ(configurationStored(), "true");

    shell->clearFaults();
    shell->forgetCalls();
    const WebAnswer taken = postDocument(c.accepted);
    EXPECT_EQ(taken.status, 201) << taken.body << "\n" << logText();
    EXPECT_TRUE(ranStartingWith(c.command));
    EXPECT_EQ(shown(c.shownPath), c.shownOnceTaken);
    EXPECT_EQ(shell->value(c.shellKey), c.heldOnceTaken);
    EXPECT_EQ(configurationStored(), "true");
}

INSTANTIATE_TEST_SUITE_P(
    Parts, RefusedParts,
    ::testing::Values(
        RefusedPart{"the_shell_refusing_the_host_name", "fail 1 Hostname locked", "config network hostname", true,
                    R"({"network":{"hostname":"new-name"}})", 502, "network.hostname", "Hostname locked",
                    "network.hostname", "hostname", R"({"network":{"hostname":"new-name"}})", "new-name",
                    "new-name"},
        RefusedPart{"a_static_address_without_a_netmask", "", "config network ip", false,
                    R"({"network":{"address_mode":0,"ip_address":"192.168.1.60","netmask":"",)"
                    R"("gateway":"192.168.1.1"}})",
                    400, "network", "A network gateway needs a network netmask", "network.address_mode", "ip_mode",
                    R"({"network":{"address_mode":0,"ip_address":"192.168.1.60","netmask":"255.255.255.0",)"
                    R"("gateway":"192.168.1.1"}})",
                    "0", "Static"}),
    [](const ::testing::TestParamInfo<RefusedPart>& info) { return std::string(info.param.name); });

// Done whole or not at all: what the reader's system took of a change before it refused a
// later part is set back, so the reader holds what is in force.
TEST_F(SystemVerdicts, WhatTheReaderTookBeforeItRefusedALaterPartIsSetBack) {
    const std::string ntpBefore = shell->value("ntp");
    const std::string serversBefore = shell->value("ntp_servers");
    const int modeBefore = inForce()->getSystemSettings()->getSystemNtpMode();
    ASSERT_NE(modeBefore, 1);
    shell->fault("fail 1 Hostname locked", "config network hostname");
    shell->forgetCalls();
    const WebAnswer refused = postDocument(R"({"system":{"ntp_mode":1,"ntp_server1":"ntp.undone.example.org"},)"
                                           R"("network":{"hostname":"new-name"}})");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(jsonValueAt(refused.body, "field"), "network.hostname") << refused.body;
    EXPECT_TRUE(ran("config network ntp add ntp.undone.example.org")) << logText();
    EXPECT_EQ(inForce()->getSystemSettings()->getSystemNtpMode(), modeBefore);
    EXPECT_EQ(shown("system.ntp_mode"), std::to_string(modeBefore));
    EXPECT_EQ(shell->value("ntp"), ntpBefore);
    EXPECT_EQ(shell->value("ntp_servers"), serversBefore);
}

// A part the reader's system may not hold (its command and the setting back both went
// unanswered) is run again with the next change, whatever that change names.
TEST_F(SystemVerdicts, APartTheReaderMayNotHoldIsRunAgainWithTheNextChange) {
    const std::string nameBefore = inForce()->getNetworkSettings()->getNetworkHostname();
    shell->fault("silent", "config network hostname");
    const WebAnswer refused = postDocument(R"({"network":{"hostname":"new-name"}})");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(jsonValueAt(refused.body, "field"), "network.hostname") << refused.body;
    EXPECT_EQ(shown("network.hostname"), nameBefore);
    shell->clearFaults();
    shell->forgetCalls();
    const WebAnswer next = postDocument(R"({"data_output":{"format":{},"reader_name":"next"}})");
    EXPECT_EQ(next.status, 201) << next.body;
    EXPECT_TRUE(ran("config network hostname " + nameBefore)) << logText();
    EXPECT_EQ(shell->value("hostname"), nameBefore);
    // Held now: a change after it runs no host-name command.
    shell->forgetCalls();
    ASSERT_EQ(postDocument(R"({"data_output":{"format":{},"reader_name":"later"}})").status, 201);
    EXPECT_FALSE(ranStartingWith("config network hostname")) << logText();
}

// The stop answers every change that waits: the one the reader shell holds is set back and
// answered 503, and so is each one waiting for its turn behind it, before the web server
// closes their connections, the way the program stops (the web server inside the
// manager's stop); none of them is stored.
TEST_F(SystemVerdicts, EveryChangeWaitingAtTheStopIsAnswered) {
    const std::string nameBefore = readerNameOf(inForce());
    auto held = holdTheHubWithAChange("held-at-the-stop");
    std::vector<std::shared_future<WebAnswer>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(postConfig(R"({"data_output":{"format":{},"reader_name":"waiting-)" + std::to_string(i) +
                                     "\"}}"));
    }
    ASSERT_NO_FATAL_FAILURE(inTheLine(4));
    manager->stopReader();
    manager->stop([] { WebServer::getInstance()->stop(); });
    const WebAnswer heldAnswer = held.get();
    EXPECT_EQ(heldAnswer.status, 503) << heldAnswer.body;
    EXPECT_NE(heldAnswer.body.find("stopping"), std::string::npos) << heldAnswer.body;
    for (auto& change : waiting) {
        const WebAnswer answer = change.get();
        // Turned away at the stop, or taken by the hub when no manager applied anything any more.
        EXPECT_EQ(answer.status, 503) << answer.body << "\n" << logText();
        EXPECT_EQ(jsonValueAt(answer.body, "field"), "") << answer.body;
    }
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), nameBefore);
}

// ---- Disabled, and the ways in that name no mode ------------------------------------------------

// In Disabled, with the reader held by another client: each way in is answered as what it
// did, the files keep what they held, Disabled stays in force, and the status says that what
// is in force is not what is stored.
struct InDisabled {
    const char* name;
    std::function<WebAnswer(SystemVerdicts&)> act;
    int status;            // 0: no answer to wait for (a text command)
    const char* answered;  // a part of the answer
    const char* readerName;
};

class DisabledWaysIn : public SystemVerdicts, public ::testing::WithParamInterface<InDisabled> {
public:
    WebAnswer post(const std::string& path, const std::vector<std::string>& extra) {
        return request("POST", path, extra);
    }
    WebAnswer get(const std::string& path) { return request("GET", path); }
    std::string file(const std::string& name) { return folder.file(name); }
    void typed(const std::string& line) {
        const int before = log.count("New configuration");
        ASSERT_NO_FATAL_FAILURE(typeOnTheRawPort(line));
        ASSERT_TRUE(log.waitFor("New configuration", -1, test_support::kHangBoundMs, before + 1)) << logText();
    }
};

TEST_P(DisabledWaysIn, AreAnsweredAsWhatTheyDidAndKeepDisabled) {
    const InDisabled& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(switchToDisabled());
    EXPECT_EQ(configurationStored(), "false");
    readerHeldElsewhere();
    const std::string filesBefore = configurationFileText();

    const WebAnswer answer = c.act(*this);
    if (c.status != 0) {
        EXPECT_EQ(answer.status, c.status) << answer.body << "\n" << logText();
        EXPECT_NE(answer.body.find(c.answered), std::string::npos) << answer.body;
    }
    EXPECT_EQ(inForce()->getOperationMode(), GLOBAL::DISABLED) << logText();
    EXPECT_EQ(shown("operating_mode"), "0");
    EXPECT_EQ(readerNameOf(inForce()), c.readerName);
    EXPECT_EQ(shown("data_output.reader_name"), c.readerName);
    EXPECT_EQ(configurationFileText(), filesBefore);
    EXPECT_EQ(configurationStored(), "false");
    EXPECT_FALSE(sim->isClientConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Routes, DisabledWaysIn,
    ::testing::Values(
        InDisabled{"the_mode_route_again",
                   [](SystemVerdicts& t) {
                       return static_cast<DisabledWaysIn&>(t).get("/api/v1/operating/mode?param=0");
                   },
                   200, "\"stored\":false", "from-the-file"},
        InDisabled{"a_configuration_change",
                   [](SystemVerdicts& t) {
                       return static_cast<DisabledWaysIn&>(t).post(
                           "/api/v1/config",
                           {"--data-binary", R"({"data_output":{"format":{},"reader_name":"changed-in-disabled"}})"});
                   },
                   200, "\"stored\":false", "changed-in-disabled"},
        InDisabled{"an_uploaded_file_of_disabled",
                   [](SystemVerdicts& t) {
                       auto& self = static_cast<DisabledWaysIn&>(t);
                       const std::string upload = self.file("disabled.xml");
                       writeFile(upload, configurationText(GLOBAL::DISABLED, readerNamed("uploaded-disabled")));
                       return self.post("/api/v1/config/upload", {"--data-binary", "@" + upload});
                   },
                   200, "\"stored\":false", "uploaded-disabled"},
        InDisabled{"the_classifier_upload",
                   [](SystemVerdicts& t) {
                       // The reader's classifier folders, in the test's own root.
                       for (const std::string& path : {GLOBAL::FCC_CLASSIFIER_PATH, GLOBAL::ETSI_CLASSIFIER_PATH}) {
                           std::error_code ignored;
                           std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
                       }
                       return static_cast<DisabledWaysIn&>(t).post("/api/v1/classifier/upload",
                                                                   {"--data-binary", "classifier model"});
                   },
                   200, "\"stored\":false", "from-the-file"},
        InDisabled{"a_factory_reset",
                   [](SystemVerdicts& t) {
                       return static_cast<DisabledWaysIn&>(t).get("/api/v1/command/factory-reset");
                   },
                   200, "{\"success\":false}", "from-the-file"},
        InDisabled{"a_re_read_typed_on_the_raw_port",
                   [](SystemVerdicts& t) {
                       static_cast<DisabledWaysIn&>(t).typed("*rr");
                       return WebAnswer{};
                   },
                   0, "", "from-the-file"}),
    [](const ::testing::TestParamInfo<InDisabled>& info) { return std::string(info.param.name); });

// What a re-read in Disabled reads is the rest of the configuration: in force at once, and
// in force with the mode the reader is switched on again with.
TEST_F(SystemVerdicts, AReReadInDisabledTakesTheFileAndKeepsDisabledUntilTheReaderIsSwitchedOn) {
    ASSERT_NO_FATAL_FAILURE(switchToDisabled());
    readerHeldElsewhere();
    writeFile(mainPath, configurationText(GLOBAL::EXPERT, readerNamed("read-in-disabled")));
    ASSERT_NO_FATAL_FAILURE(typeOnTheRawPort("*rr"));
    // A text command has no answer: the test waits for what it read to be in force. The log
    // is no mark for it, since the switch to Disabled's own line may still be on its way.
    ASSERT_TRUE(eventually([&] { return readerNameOf(inForce()) == "read-in-disabled"; }, test_support::kHangBoundMs))
        << logText();
    EXPECT_EQ(inForce()->getOperationMode(), GLOBAL::DISABLED) << logText();
    EXPECT_EQ(readerNameOf(inForce()), "read-in-disabled");
    EXPECT_EQ(configurationStored(), "false");

    sim->setGreeting(SIM::Greeting::Success);
    const WebAnswer on = request("GET", "/api/v1/operating/mode?param=1");
    EXPECT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body.find("\"stored\""), std::string::npos) << on.body;
    EXPECT_EQ(readerNameOf(inForce()), "read-in-disabled");
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), "read-in-disabled");
    EXPECT_EQ(configurationStored(), "true");
}

// The factory reset replaces the files once its defaults are in force, and only then: turned
// away by a reader held elsewhere it deletes nothing; with the reader free it is done whole.
TEST_F(SystemVerdicts, AFactoryResetInDisabledIsDoneWholeOnceTheReaderTakesTheProgram) {
    ASSERT_NO_FATAL_FAILURE(switchToDisabled());
    readerHeldElsewhere();
    const WebAnswer turnedAway = request("GET", "/api/v1/command/factory-reset");
    EXPECT_EQ(turnedAway.body, "{\"success\":false}");
    EXPECT_TRUE(std::filesystem::exists(mainPath));
    EXPECT_TRUE(std::filesystem::exists(shadowPath));
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), "from-the-file");

    sim->setGreeting(SIM::Greeting::Success);
    const WebAnswer reset = request("GET", "/api/v1/command/factory-reset");
    EXPECT_EQ(reset.body, "{\"success\":true}") << logText();
    const std::string defaultName = readerNameOf(GLOBAL::createContext(manager->getCapabilities(), GLOBAL::EXPERT));
    EXPECT_EQ(inForce()->getOperationMode(), GLOBAL::EXPERT);
    EXPECT_EQ(readerNameOf(inForce()), defaultName);
    EXPECT_EQ(readerNameOf(storedIn(mainPath)), defaultName);
    EXPECT_EQ(readerNameOf(storedIn(shadowPath)), defaultName);
    EXPECT_EQ(configurationStored(), "true");
}

}  // namespace
