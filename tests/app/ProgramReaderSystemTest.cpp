// After a stop and a restart, the reader's own system, GET /api/v1/config and the stored
// file agree, against the program as shipped, the reader simulator and the fake reader
// shell, which keeps its state across the restart as the reader does: a change that the
// stop cut short at any reader-shell step is set back for good; an NTP change made in
// Disabled is undone at the next start; a save retried after a switch to Disabled stores
// the configuration from before it, never Disabled; a factory reset that could not be
// stored is said as a change's 507.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "manager/RORA_Dispatcher.h"
#include "sim/FakeReaderShell.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FullConfigurationFolder.h"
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

class ProgramReaderSystemTest : public ::testing::Test, protected test_support::WebApiClient {
protected:
    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::READER_SYSTEM_PATH.c_str());
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        webPort = kWebPort;
        ASSERT_NO_FATAL_FAILURE(start(true));
    }
    void TearDown() override {
        openGate();
        SIM::FakeReaderShell::clearFaults(shellFolder);
        waitForLater();
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::READER_SYSTEM_PATH.c_str());
    }

    // Starts the program and waits until it takes changes; without `freshShell` the reader
    // shell keeps what the run before left.
    void start(bool freshShell) {
        program = std::make_unique<e2e::Program>(TAVELIN_PROGRAM, "", false, -1, freshShell);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually(
            [&] { return test_support::logInTo(webPort, token); },
            test_support::kHangBoundMs))
            << program->output();
        ASSERT_TRUE(e2e::connectRaw(test_support::kHangBoundMs)) << program->output();
    }
    void stopProgram() {
        ASSERT_TRUE(program->signal(SIGTERM));
        ASSERT_EQ(program->waitForExit(15000), 0) << program->output();
    }
    void restart() {
        ASSERT_NO_FATAL_FAILURE(stopProgram());
        ASSERT_NO_FATAL_FAILURE(start(false));
    }

    // Every later reader-shell command starting with `prefix` waits until openGate.
    void holdAt(const std::string& prefix) {
        gate = SIM::FakeReaderShell::closeGate(shellFolder);
        ASSERT_GE(gate, 0);
        SIM::FakeReaderShell::addFault(shellFolder, "hold", prefix);
    }
    void openGate() {
        if (gate >= 0) SIM::FakeReaderShell::openGate(gate);
        gate = -1;
    }
    bool shellRan(const std::string& prefix) {
        for (const std::string& command : SIM::FakeReaderShell::commands(shellFolder)) {
            if (command.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    std::string shown(const std::string& path) { return jsonValueAt(request("GET", "/api/v1/config").body, path); }
    std::string held(const std::string& key) { return SIM::FakeReaderShell::value(shellFolder, key); }
    WebAnswer postDocument(const std::string& json) {
        return request("POST", "/api/v1/config", {"--data-binary", json});
    }

    const std::string shellFolder = SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH);
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<e2e::Program> program;
    int gate = -1;
};

// ---- A change the stop cut short -----------------------------------------------------------

// The state before (set by `before` where the default is not enough), a change held by the
// reader shell at `heldAt` when the program is told to stop, and what GET shows and the
// reader holds of the part.
struct CutShort {
    const char* name;
    const char* before;
    const char* change;
    const char* heldAt;
    std::vector<const char*> shownPaths;
    std::vector<const char*> shellKeys;
};

void PrintTo(const CutShort& c, std::ostream* os) { *os << c.name; }

class ChangesCutShort : public ProgramReaderSystemTest, public ::testing::WithParamInterface<CutShort> {};

TEST_P(ChangesCutShort, AreSetBackForGoodAndTheReaderGetAndTheFileAgreeAfterARestart) {
    const CutShort& c = GetParam();
    if (*c.before) { ASSERT_EQ(postDocument(c.before).status, 201); }
    std::vector<std::string> shownBefore;
    std::vector<std::string> heldBefore;
    for (const char* path : c.shownPaths) shownBefore.push_back(shown(path));
    for (const char* key : c.shellKeys) heldBefore.push_back(held(key));
    const std::string storedBefore = fileText(GLOBAL::CONFIG_FILE_PATH);

    // Only the change's own commands count as reaching the step.
    SIM::FakeReaderShell::clearCalls(shellFolder);
    ASSERT_NO_FATAL_FAILURE(holdAt(c.heldAt));
    auto change = postConfig(c.change);
    ASSERT_TRUE(eventually([&] { return shellRan(c.heldAt); }, test_support::kHangBoundMs)) << program->output();
    ASSERT_NO_FATAL_FAILURE(stopProgram());
    const WebAnswer answer = change.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
    SIM::FakeReaderShell::clearFaults(shellFolder);
    openGate();

    ASSERT_NO_FATAL_FAILURE(start(false));
    for (std::size_t i = 0; i < c.shownPaths.size(); ++i) {
        EXPECT_EQ(shown(c.shownPaths[i]), shownBefore[i]) << c.shownPaths[i] << "\n" << program->output();
    }
    for (std::size_t i = 0; i < c.shellKeys.size(); ++i) {
        EXPECT_EQ(held(c.shellKeys[i]), heldBefore[i]) << c.shellKeys[i] << "\n" << program->output();
    }
    EXPECT_EQ(fileText(GLOBAL::CONFIG_FILE_PATH), storedBefore);

    // A later change that names none of it leaves the reader as GET shows it.
    ASSERT_EQ(postDocument(R"({"data_output":{"format":{},"reader_name":"later"}})").status, 201);
    for (std::size_t i = 0; i < c.shellKeys.size(); ++i) {
        EXPECT_EQ(held(c.shellKeys[i]), heldBefore[i]) << c.shellKeys[i];
    }
}

const char* const kNtpA = R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.1"}})";
const char* const kNtpB = R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.2"}})";
const char* const kDnsA = R"({"network":{"dns1":"10.9.9.1","dns2":"10.9.9.2"}})";
const char* const kDnsB = R"({"network":{"dns1":"10.9.9.3","dns2":"10.9.9.4"}})";

INSTANTIATE_TEST_SUITE_P(
    Steps, ChangesCutShort,
    ::testing::Values(
        CutShort{"ntp_disable", kNtpA, kNtpB, "config network ntp disable", {"system.ntp_mode", "system.ntp_server1"},
                 {"ntp", "ntp_servers"}},
        CutShort{"ntp_dynamic_servers", kNtpA, kNtpB, "config network ntp dynamicservers disable",
                 {"system.ntp_mode", "system.ntp_server1"}, {"ntp", "ntp_servers"}},
        CutShort{"ntp_delete_all", kNtpA, kNtpB, "config network ntp delall", {"system.ntp_mode", "system.ntp_server1"},
                 {"ntp", "ntp_servers"}},
        CutShort{"ntp_add", kNtpA, kNtpB, "config network ntp add 10.8.8.2", {"system.ntp_mode", "system.ntp_server1"},
                 {"ntp", "ntp_servers"}},
        CutShort{"ntp_enable", kNtpA, kNtpB, "config network ntp enable", {"system.ntp_mode", "system.ntp_server1"},
                 {"ntp", "ntp_servers"}},
        CutShort{"dns_delete_all", kDnsA, kDnsB, "config network dns delall", {"network.dns1", "network.dns2"}, {"dns"}},
        CutShort{"dns_add", kDnsA, kDnsB, "config network dns add 10.9.9.3", {"network.dns1", "network.dns2"}, {"dns"}},
        CutShort{"host_name", "", R"({"network":{"hostname":"cut-short"}})", "config network hostname",
                 {"network.hostname"}, {"hostname"}},
        CutShort{"address", "",
                 R"({"network":{"address_mode":0,"ip_address":"192.168.1.60","netmask":"255.255.255.0",)"
                 R"("gateway":"192.168.1.1"}})",
                 "config network ip", {"network.address_mode", "network.ip_address"}, {"ip_mode", "ip"}}),
    [](const ::testing::TestParamInfo<CutShort>& info) { return std::string(info.param.name); });

// ---- A start that meets a refusal or a file not its own -------------------------------------

// How the state the start meets comes about: a change the stop cut short (held at
// `heldAt`), a change made in Disabled, none, or a reader-system file written by hand
// (`{hash}` stands for the digest of the stored configuration file).
enum class Before { CutShort, ChangeInDisabled, Nothing, File };

struct StartCase {
    const char* name;
    const char* first;  // a change made before, or ""
    Before before;
    const char* change;  // CutShort, ChangeInDisabled: the change; File: the file's text
    const char* heldAt;
    const char* refusedAtStart;  // the reader shell refuses commands starting so, or ""
    const char* differs;         // the field the status names after the start, or ""
    std::vector<const char*> keptKeys;  // reader-shell state the start leaves as it found it
    const char* neverRun;        // a command the start must not run
    const char* logged;          // a line the start logs
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartsMeetingRefusals : public ProgramReaderSystemTest, public ::testing::WithParamInterface<StartCase> {
protected:
    std::string differing() {
        // The list as the status writes it.
        const std::string body = request("GET", "/api/v1/status").body;
        const std::string key = "\"reader_system_differs\":";
        const auto at = body.find(key);
        if (at == std::string::npos) return "(no field) " + body;
        return body.substr(at + key.size(), body.find(']', at) + 1 - at - key.size());
    }
    void writePendingFile(std::string text) {
        const std::string hash = RORA_Subsystem::sha256OfFile(GLOBAL::CONFIG_FILE_PATH);
        const auto at = text.find("{hash}");
        if (at != std::string::npos) text.replace(at, 6, hash);
        std::ofstream(GLOBAL::READER_SYSTEM_PATH) << text;
    }
};

TEST_P(StartsMeetingRefusals, LeaveTheReaderAsFoundSayWhatDiffersAndNeverReboot) {
    const StartCase& c = GetParam();
    if (*c.first) { ASSERT_EQ(postDocument(c.first).status, 201); }
    const std::map<std::string, std::string> heldBeforeChange = SIM::FakeReaderShell::readState(shellFolder);
    switch (c.before) {
        case Before::CutShort: {
            ASSERT_NO_FATAL_FAILURE(holdAt(c.heldAt));
            auto change = postConfig(c.change);
            ASSERT_TRUE(eventually([&] { return shellRan(c.heldAt); }, test_support::kHangBoundMs));
            ASSERT_NO_FATAL_FAILURE(stopProgram());
            EXPECT_EQ(change.get().status, 503);
            SIM::FakeReaderShell::clearFaults(shellFolder);
            openGate();
            break;
        }
        case Before::ChangeInDisabled:
            ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=0").status, 200);
            ASSERT_EQ(postDocument(c.change).status, 200);
            ASSERT_NO_FATAL_FAILURE(stopProgram());
            break;
        case Before::Nothing:
            ASSERT_NO_FATAL_FAILURE(stopProgram());
            break;
        case Before::File:
            ASSERT_NO_FATAL_FAILURE(stopProgram());
            writePendingFile(c.change);
            break;
    }
    const std::map<std::string, std::string> heldAtStop = SIM::FakeReaderShell::readState(shellFolder);
    if (*c.refusedAtStart) SIM::FakeReaderShell::addFault(shellFolder, "fail 1 refused", c.refusedAtStart);
    SIM::FakeReaderShell::clearCalls(shellFolder);
    ASSERT_NO_FATAL_FAILURE(start(false));

    EXPECT_FALSE(shellRan("reboot")) << program->output();
    if (*c.neverRun) { EXPECT_FALSE(shellRan(c.neverRun)) << program->output(); }
    for (const char* key : c.keptKeys) {
        EXPECT_EQ(held(key), heldAtStop.at(key)) << key << "\n" << program->output();
    }
    EXPECT_EQ(differing(), *c.differs ? std::string("[\"") + c.differs + "\"]" : "[]") << program->output();
    // The log is written by its own thread, which may come to the line after the start.
    if (*c.logged) {
        EXPECT_TRUE(program->printed(c.logged, test_support::kHangBoundMs)) << program->output();
    }
    if (c.before == Before::File) {
        EXPECT_FALSE(std::filesystem::exists(GLOBAL::READER_SYSTEM_PATH));
    }

    // Once the shell takes it again, the next change sets what differs, whatever it names.
    SIM::FakeReaderShell::clearFaults(shellFolder);
    const WebAnswer later = postDocument(R"({"data_output":{"format":{},"reader_name":"later"}})");
    EXPECT_EQ(later.status, 201) << later.body;
    EXPECT_EQ(differing(), "[]");
    if (c.before == Before::CutShort) {
        for (const char* key : c.keptKeys) EXPECT_EQ(held(key), heldBeforeChange.at(key)) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartsMeetingRefusals,
    ::testing::Values(
        StartCase{"dns_delete_refused", kDnsA, Before::CutShort, kDnsB, "config network dns add 10.9.9.3",
                  "config network dns delall", "network.dns1", {}, "reboot",
                  "network.dns1 could not be set at start"},
        StartCase{"ntp_right_and_add_refused", kNtpA, Before::Nothing, "", "", "config network ntp add", "",
                  {"ntp", "ntp_servers"}, "config network ntp", ""},
        StartCase{"ntp_of_disabled_and_add_refused", kNtpA, Before::ChangeInDisabled,
                  R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.9"}})", "", "config network ntp add 10.8.8.1",
                  "system.ntp_mode", {"ntp", "ntp_servers"}, "", "system.ntp_server1 could not be set at start"},
        StartCase{"host_name_refused", "", Before::CutShort, R"({"network":{"hostname":"cut-short"}})",
                  "config network hostname", "config network hostname", "network.hostname", {"hostname"}, "",
                  "network.hostname could not be set at start"},
        StartCase{"static_address_without_values", "", Before::File,
                  "parts=address \naddress_mode=0\nhostname=reader-sim\nip=\nnetmask=\nbroadcast=\ngateway=\n"
                  "dns1=\ndns2=\nconfiguration={hash}\n",
                  "", "", "", {"ip_mode", "ip"}, "config network ip", "holds no usable address values"},
        StartCase{"part_the_model_lacks", "", Before::File,
                  "parts=power \naddress_mode=1\nhostname=reader-sim\nip=\nnetmask=\nbroadcast=\ngateway=\n"
                  "dns1=\ndns2=\nconfiguration={hash}\n",
                  "", "", "", {}, "config system power", ""},
        // A copy of the file from before a host name change that was answered since (restored
        // by hand): it belongs to the configuration file, which holds no host name, but not to
        // what the reader holds.
        StartCase{"an_old_copy_naming_a_host_name_changed_since", R"({"network":{"hostname":"since"}})", Before::File,
                  "parts=hostname \naddress_mode=1\nhostname=reader-sim\nip=\nnetmask=\nbroadcast=\ngateway=\n"
                  "dns1=\ndns2=\nhostname_change=cut-short\nconfiguration={hash}\n",
                  "", "", "", {"hostname"}, "config network hostname", ""},
        StartCase{"another_configurations_file", "", Before::File,
                  "parts=hostname \naddress_mode=1\nhostname=foreign\nip=\nnetmask=\nbroadcast=\ngateway=\n"
                  "dns1=\ndns2=\nconfiguration=0000000000000000000000000000000000000000000000000000000000000000\n",
                  "", "", "", {"hostname"}, "config network hostname", ""}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// ---- What Disabled leaves ----------------------------------------------------------------------

// NTP changed in Disabled is in force, not stored: the next start sets the reader's NTP
// from the configuration it loads, which is the one from before.
TEST_F(ProgramReaderSystemTest, AnNtpChangeInDisabledIsUndoneAtTheNextStart) {
    ASSERT_EQ(postDocument(kNtpA).status, 201);
    const std::string serversStored = held("ntp_servers");
    ASSERT_NE(serversStored.find("10.8.8.1"), std::string::npos) << serversStored;
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=0").status, 200);
    const WebAnswer inDisabled = postDocument(R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.9"}})");
    ASSERT_EQ(inDisabled.status, 200) << inDisabled.body;
    ASSERT_EQ(jsonValueAt(inDisabled.body, "stored"), "false") << inDisabled.body;
    ASSERT_NE(held("ntp_servers").find("10.8.8.9"), std::string::npos) << held("ntp_servers");

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(shown("system.ntp_server1"), "10.8.8.1");
    EXPECT_EQ(shown("operating_mode"), "1");
    EXPECT_EQ(held("ntp_servers"), serversStored) << program->output();
    EXPECT_EQ(held("ntp"), "enabled");
}

// ---- A configuration folder without room ---------------------------------------------------------

// The configuration folder on a file system of its own, in a mount namespace of this test
// process (the program, its child, shares it): full, then freed.
class ProgramReaderSystemOnFullStorageTest : public ProgramReaderSystemTest {
protected:
    void SetUp() override {
        std::string why;
        if (!FullConfigurationFolder::mountPrivate(why)) {
            GTEST_SKIP() << why;
        }
        ProgramReaderSystemTest::SetUp();
    }
    void fill() { folder.fill(); }
    void free() { folder.free(); }
    static bool bothFilesHold(const std::string& text) {
        return fileText(GLOBAL::CONFIG_FILE_PATH).find(text) != std::string::npos &&
               fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH).find(text) != std::string::npos;
    }
    const FullConfigurationFolder folder;
};

// A change that could not be stored is saved again once there is room; Disabled, switched
// to meanwhile, is not what the retry stores: the next start comes up with the change, in
// its mode.
TEST_F(ProgramReaderSystemOnFullStorageTest, TheSaveRetryNeverStoresDisabled) {
    fill();
    const WebAnswer notStored = postDocument(R"({"data_output":{"format":{},"reader_name":"while-full"}})");
    ASSERT_EQ(notStored.status, 507) << notStored.body;
    const WebAnswer disabled = request("GET", "/api/v1/operating/mode?param=0");
    ASSERT_EQ(disabled.status, 200) << disabled.body;
    free();
    ASSERT_TRUE(eventually([] { return bothFilesHold("while-full"); }, test_support::kHangBoundMs))
        << program->output();
    EXPECT_EQ(shown("operating_mode"), "0");

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(shown("operating_mode"), "1") << program->output();
    EXPECT_EQ(shown("data_output.reader_name"), "while-full");
}

// A factory reset whose defaults are in force but could not be stored is answered as a
// change is then (507), not as a failure; once there is room, the retry stores them.
TEST_F(ProgramReaderSystemOnFullStorageTest, AResetInForceButNotStoredIsSaidAsAChangesIs) {
    ASSERT_EQ(postDocument(R"({"data_output":{"format":{},"reader_name":"before-reset"}})").status, 201);
    fill();
    const WebAnswer reset = request("GET", "/api/v1/command/factory-reset");
    EXPECT_EQ(reset.status, 507) << reset.body;
    EXPECT_EQ(jsonValueAt(reset.body, "field"), "") << reset.body;
    EXPECT_NE(jsonValueAt(reset.body, "error").find("Applied but not stored"), std::string::npos) << reset.body;
    EXPECT_NE(shown("data_output.reader_name"), "before-reset");
    EXPECT_EQ(jsonValueAt(request("GET", "/api/v1/status").body, "configuration_stored"), "false");
    free();
    EXPECT_TRUE(eventually(
        [] {
            return fileText(GLOBAL::CONFIG_FILE_PATH).find("before-reset") == std::string::npos &&
                   fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH).find("before-reset") == std::string::npos;
        },
        test_support::kHangBoundMs))
        << program->output();
    EXPECT_TRUE(eventually(
        [&] { return jsonValueAt(request("GET", "/api/v1/status").body, "configuration_stored") == "true"; },
        test_support::kHangBoundMs));
}

}  // namespace
