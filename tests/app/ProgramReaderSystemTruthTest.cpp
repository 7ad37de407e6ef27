// What the program says of the reader's own system is what the reader holds, and the clock is
// set by nobody but the user's set-date and NTP, against the program (the one shipped, or the
// same with a short reader-shell time limit where a shell slower than its limit is shown), the
// reader simulator, the fake reader shell made slow or refusing (once, or for good) and, with
// the cloud on, a real TLS broker. After each case and after a restart, GET /api/v1/config,
// the stored file, GET /api/v1/status and what the reader shell was told are compared with
// what the reader holds.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cloud/Topics.h"
#include "core/Constants.h"
#include "sim/FakeReaderShell.h"
#include "sim/ReaderSimulator.h"
#include "tests/app/CloudProgram.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FakeShell.h"
#include "tests/support/JsonPath.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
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

// The reader as it is before every case: a host name, a static address and two DNS servers of
// its own, none of them the fake shell's defaults.
const std::map<std::string, std::string> kReaderHolds = {
    {"hostname", "ha"},       {"ip_mode", "Static"},          {"ip", "10.20.30.40"},
    {"netmask", "255.255.0.0"}, {"gateway", "10.20.0.1"},       {"broadcast", "10.20.255.255"},
    {"dns", "10.20.0.53,10.20.0.54"}};
const char* const kReaderMac = "0A:1B:2C:3D:4E:5F";
const char* const kSetDate = R"({"date":"2030-01-02","time":"03:04:05"})";
const char* const kPool = "0.pool.ntp.org,1.pool.ntp.org";

class ReaderSystemTruth;

// What GET, the status, the stored file and the reader shell show after a case, and again
// after a restart.
struct Expected {
    std::map<std::string, std::string> shown;   // GET /api/v1/config, by path
    std::map<std::string, std::string> held;    // the fake shell's state, by key
    std::map<std::string, std::string> stored;  // elements of the stored configuration file
    std::string differs = "[]";                 // the status's reader_system_differs
    std::string notRead = "[]";                 // the status's reader_system_not_read
    // Commands (by their start) the reader shell must not have been told since the case
    // began, nor at the restart.
    std::vector<std::string> neverSent;
    bool setBackFile = false;  // whether the reader-system file is there
    // Commands the restart must not send (the case itself may have).
    std::vector<std::string> neverSentAtRestart;
};

struct Case {
    const char* name;
    bool cloud = false;
    // The program with a short reader-shell time limit (a shell slower than it is shown).
    bool shortShellLimit = false;
    // Before the case: the program runs; what the reader and the files hold is set up.
    std::function<void(ReaderSystemTruth&)> arrange;
    // The case itself, with the answers it gets checked.
    std::function<void(ReaderSystemTruth&)> act;
    Expected expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using Values = std::map<std::string, std::string>;

// GET shows `shown`, the reader holds `held` and the file stores `stored`, and the status
// names nothing.
Expected expecting(Values shown, Values held = {}, Values stored = {}) {
    Expected e;
    e.shown = std::move(shown);
    e.held = std::move(held);
    e.stored = std::move(stored);
    return e;
}

// As `e`, and the shell is never told `commands` since the case began (with `atRestart`, at
// the restart).
Expected neverTold(Expected e, std::vector<std::string> commands, bool atRestart = false) {
    auto& list = atRestart ? e.neverSentAtRestart : e.neverSent;
    list.insert(list.end(), commands.begin(), commands.end());
    return e;
}

class ReaderSystemTruth : public ::testing::TestWithParam<Case>, protected test_support::WebApiClient {
public:
    // The cases of the table drive the fixture.
    using test_support::WebApiClient::request;

    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        const Case& c = GetParam();
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::READER_SYSTEM_PATH.c_str());
        test_support::SimulatorSetup setup;
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        webPort = kWebPort;
        if (c.cloud) {
            broker = std::make_unique<test_support::MosquittoBroker>();
            ASSERT_TRUE(broker->ok) << broker->problem;
            e2e::installCloudIdentity(*broker);
            // Stored once by the program, with the cloud connection on.
            ASSERT_NO_FATAL_FAILURE(
                e2e::storeConfiguration(programPath(), {{"enable_nimbara", "1"}, {"syslog_level", "7"}, {"enable_syslog", "0"}}));
            watcher = std::make_unique<test_support::BrokerWatcher>(*broker, "nimbara/#");
            ASSERT_TRUE(watcher->isSubscribed());
        }
        // After the start that stored the configuration, which began on a fresh shell.
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
        for (const auto& [key, value] : kReaderHolds) shell->set(key, value);
    }
    void TearDown() override {
        if (shell) shell->release();
        if (shell) shell->clearFaults();
        waitForLater();
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        if (broker) e2e::removeCloudIdentity();
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::READER_SYSTEM_PATH.c_str());
    }

    // ---- The program ---------------------------------------------------------------------------

    std::string programPath() const { return GetParam().shortShellLimit ? TAVELIN_SHORT_SHELL_PROGRAM : TAVELIN_PROGRAM; }
    // Starts the program on the reader shell as it is and waits until it takes changes.
    void start() {
        program = std::make_unique<e2e::Program>(programPath(), "", false, -1, false);
        ASSERT_TRUE(program->isStarted());
        ASSERT_TRUE(eventually([&] { return test_support::logInTo(webPort, token); }, test_support::kHangBoundMs))
            << program->output();
        ASSERT_TRUE(eventually([&] { return request("GET", "/api/v1/config").status == 200; }, test_support::kHangBoundMs))
            << program->output();
    }
    void stop() {
        ASSERT_TRUE(program->signal(SIGTERM));
        ASSERT_EQ(program->waitForExit(15000), 0) << program->output();
    }

    // ---- What it shows -------------------------------------------------------------------------

    std::string shown(const std::string& path) { return jsonValueAt(request("GET", "/api/v1/config").body, path); }
    // A list of the status as it is written ("[]", "[\"system.ntp_mode\"]").
    std::string statusList(const std::string& key) {
        const std::string body = request("GET", "/api/v1/status").body;
        const std::string name = "\"" + key + "\":";
        const auto at = body.find(name);
        if (at == std::string::npos) return "(no " + key + ") " + body;
        return body.substr(at + name.size(), body.find(']', at) + 1 - at - name.size());
    }
    std::string held(const std::string& key) { return shell->value(key); }
    static std::string storedElement(const std::string& name) {
        const std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
        std::smatch found;
        if (!std::regex_search(xml, found, std::regex("<" + name + ">([^<]*)</" + name + ">"))) return "(none)";
        return found[1];
    }
    bool shellWasTold(const std::string& prefix) {
        for (const std::string& command : shell->commands()) {
            if (command.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    int timesTold(const std::string& prefix) {
        int count = 0;
        for (const std::string& command : shell->commands()) count += command.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    WebAnswer post(const std::string& document) { return request("POST", "/api/v1/config", {"--data-binary", document}); }

    // The device's UID as the cloud knows it: the MAC address the reader reports and the serial
    // number the reader gave.
    static std::string expectedUid() {
        return CIM_Subsystem::makeDeviceUid(kReaderMac, storedElement("information_serial_number"));
    }
    // The topics the device published so far, in the order the broker delivered them.
    std::vector<std::string> published() {
        std::vector<std::string> topics;
        for (const auto& message : watcher->everything()) {
            if (message.first.rfind("nimbara/", 0) == 0) topics.push_back(message.first);
        }
        return topics;
    }
    // Every topic the device published so far names it by `uid`; false, with the topic, for
    // one that names it otherwise.
    bool topicsName(const std::string& uid, std::string& other) {
        for (const std::string& topic : published()) {
            if (topic.substr(topic.rfind('/') + 1) != uid) {
                other = topic;
                return false;
            }
        }
        return true;
    }

    void check(const Expected& e, bool restarted) {
        SCOPED_TRACE(restarted ? "after a restart" : "after the case");
        for (const auto& [path, value] : e.shown) EXPECT_EQ(shown(path), value) << path << "\n" << program->output();
        for (const auto& [key, value] : e.held) EXPECT_EQ(held(key), value) << key << "\n" << program->output();
        for (const auto& [element, value] : e.stored) EXPECT_EQ(storedElement(element), value) << element;
        EXPECT_TRUE(eventually([&] { return statusList("reader_system_differs") == e.differs; }, test_support::kHangBoundMs))
            << statusList("reader_system_differs") << "\n" << program->output();
        EXPECT_EQ(statusList("reader_system_not_read"), e.notRead);
        std::vector<std::string> neverSent = e.neverSent;
        if (restarted) neverSent.insert(neverSent.end(), e.neverSentAtRestart.begin(), e.neverSentAtRestart.end());
        for (const std::string& prefix : neverSent) EXPECT_FALSE(shellWasTold(prefix)) << prefix << "\n" << program->output();
        EXPECT_EQ(std::filesystem::exists(GLOBAL::READER_SYSTEM_PATH), e.setBackFile);
        if (broker) {
            std::string other;
            EXPECT_TRUE(topicsName(expectedUid(), other)) << other;
        }
    }

    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<test_support::FakeShell> shell;
    std::unique_ptr<test_support::MosquittoBroker> broker;
    std::unique_ptr<test_support::BrokerWatcher> watcher;
    std::unique_ptr<e2e::Program> program;
};

TEST_P(ReaderSystemTruth, GetTheFileTheStatusAndTheReaderAgreeAfterTheCaseAndAfterARestart) {
    const Case& c = GetParam();
    if (c.arrange) {
        ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    } else {
        ASSERT_NO_FATAL_FAILURE(start());
    }
    shell->forgetCalls();
    ASSERT_NO_FATAL_FAILURE(c.act(*this));
    ASSERT_NO_FATAL_FAILURE(check(c.expected, false));

    ASSERT_NO_FATAL_FAILURE(stop());
    shell->forgetCalls();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(check(c.expected, true));
}

// ---- The clock: set-date, then a refusal ---------------------------------------------------

// Set-date and then a change the shell refuses part-way: the set-back sets NTP back (off), and
// never the clock to the moment of the set-date.
Case setDateThen(const char* name, const char* before, const char* fault, const char* prefix,
                 std::function<void(ReaderSystemTruth&)> refused, Expected expected) {
    Case c;
    c.name = name;
    c.arrange = [before](ReaderSystemTruth& t) {
        ASSERT_NO_FATAL_FAILURE(t.start());
        if (*before) {
            ASSERT_EQ(t.post(before).status, 201);
        }
        const WebAnswer date = t.request("POST", "/api/v1/config/set-date", {"--data-binary", kSetDate});
        ASSERT_EQ(date.status, 201) << date.body;
        ASSERT_EQ(t.held("time"), "2030.01.02-03:04:05");
    };
    c.act = [fault, prefix, refused](ReaderSystemTruth& t) {
        t.shell->fault(fault, prefix);
        refused(t);
    };
    expected.neverSent.push_back("config system time");
    expected.shown["system.ntp_mode"] = "0";
    expected.held["ntp"] = "disabled";
    expected.stored["system_ntp_mode"] = "0";
    c.expected = std::move(expected);
    return c;
}

// ---- A start whose questions take longer than their limit ------------------------------------

// The first question of the start takes longer than the limit; the one asked again waits until
// the test has seen what is said meanwhile.
void slowStart(ReaderSystemTruth& t) {
    t.shell->fault("once slow " + std::to_string(2 * TAVELIN_SHORT_SHELL_LIMIT_MS), "show system platform");
    ASSERT_TRUE(t.shell->hold("show system platform"));
    ASSERT_NO_FATAL_FAILURE(t.start());
    ASSERT_TRUE(eventually([&] { return t.timesTold("show system platform") == 2; }, test_support::kHangBoundMs))
        << t.program->output();
    // Not known yet, and not shown as the reader's.
    EXPECT_EQ(t.shown("network.hostname"), "null");
    EXPECT_EQ(t.shown("network.mac_address"), "null");
    EXPECT_EQ(t.shown("network.dns1"), "null");
    EXPECT_EQ(t.shown("network.address_mode"), "null");
    EXPECT_EQ(t.statusList("reader_system_not_read"),
              R"(["network.mac_address","network.hostname","network.address_mode","network.ip_address",)"
              R"("network.netmask","network.broadcast_address","network.gateway","network.dns1","network.dns2"])");
    // What GET showed is taken back as it is.
    const WebAnswer roundTrip = t.post(t.request("GET", "/api/v1/config").body);
    EXPECT_EQ(roundTrip.status, 201) << roundTrip.body;
    // The cloud does not name the device by a MAC address it does not have.
    const std::vector<std::string> published = t.published();
    EXPECT_TRUE(published.empty()) << published.size() << " messages, the first on "
                                   << (published.empty() ? std::string() : published.front());
    t.shell->release();
    t.shell->clearFaults();
    ASSERT_TRUE(eventually([&] { return t.statusList("reader_system_not_read") == "[]"; }, test_support::kHangBoundMs))
        << t.program->output();
    EXPECT_FALSE(t.watcher->waitForTopicStarting("nimbara/", test_support::kHangBoundMs).empty()) << t.program->output();
}

// ---- The cloud's NTP at a start -------------------------------------------------------------

// The reader had the cloud's pool servers since the last start: the start leaves them, whatever
// the shell would do with them now.
void poolHeldThenRefusedAtStart(ReaderSystemTruth& t, const char* fault) {
    ASSERT_NO_FATAL_FAILURE(t.start());
    ASSERT_EQ(t.held("ntp_servers"), kPool) << t.program->output();
    ASSERT_NO_FATAL_FAILURE(t.stop());
    t.shell->fault(fault, "config network ntp add 0.pool");
}

void storeCloud(const char* on) {
    std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
    ASSERT_TRUE(e2e::setElement(xml, "enable_nimbara", on));
    for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
        std::ofstream(*path) << xml;
    }
}

// The reader has its own NTP server, and then the cloud connection is switched on in the
// stored file: the start sets the pool servers, which the shell refuses once; the one asked
// again waits until the test has seen what is said meanwhile.
void ownServerThenCloudAtStart(ReaderSystemTruth& t) {
    ASSERT_NO_FATAL_FAILURE(storeCloud("0"));
    ASSERT_NO_FATAL_FAILURE(t.start());
    ASSERT_EQ(t.post(R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.1"}})").status, 201);
    ASSERT_NO_FATAL_FAILURE(t.stop());
    ASSERT_NO_FATAL_FAILURE(storeCloud("1"));
    t.shell->fault("once fail 1 Cannot resolve", "config network ntp add 0.pool");
    ASSERT_TRUE(t.shell->hold("config network ntp add 0.pool"));
}

// ---- A save the shell refuses outright ------------------------------------------------------

const char* const kWholeSystem =
    R"({"network":{"address_mode":0,"ip_address":"10.20.30.41","netmask":"255.255.0.0","gateway":"10.20.0.1",)"
    R"("broadcast_address":"10.20.255.255","dns1":"10.9.9.1","dns2":"10.9.9.2","hostname":"hb"},)"
    R"("system":{"ntp_mode":1,"ntp_server1":"10.8.8.1"}})";

void wholeSystemRefusedAt(ReaderSystemTruth& t, const char* prefix, const char* field) {
    t.shell->fault("fail 1 Not allowed", prefix);
    const WebAnswer answer = t.post(kWholeSystem);
    EXPECT_EQ(answer.status, 502) << answer.body;
    EXPECT_EQ(jsonValueAt(answer.body, "field"), field) << answer.body;
}

// The reader on a DHCP lease of another subnet.
void onALease(ReaderSystemTruth& t) {
    for (const auto& [key, value] : std::map<std::string, std::string>{{"ip_mode", "Dynamic"},
                                                                       {"ip", "192.168.1.50"},
                                                                       {"netmask", "255.255.255.0"},
                                                                       {"gateway", "192.168.1.1"},
                                                                       {"broadcast", "192.168.1.255"}}) {
        t.shell->set(key, value);
    }
    ASSERT_NO_FATAL_FAILURE(t.start());
}

Expected readerAsBefore(Expected e) {
    for (const char* key : {"hostname", "ip_mode", "ip", "dns"}) e.held[key] = kReaderHolds.at(key);
    e.shown["network.hostname"] = "ha";
    e.shown["network.address_mode"] = "0";
    e.shown["network.ip_address"] = "10.20.30.40";
    e.shown["network.dns1"] = "10.20.0.53";
    e.shown["network.dns2"] = "10.20.0.54";
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderSystemTruth,
    ::testing::Values(
        setDateThen("set_date_then_ntp_server_refused", "", "fail 1 Unreachable", "config network ntp add",
                    [](ReaderSystemTruth& t) {
                        const WebAnswer answer = t.post(R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.2"}})");
                        EXPECT_EQ(answer.status, 502) << answer.body;
                        EXPECT_EQ(jsonValueAt(answer.body, "field"), "system.ntp_server1") << answer.body;
                    },
                    expecting({{"system.ntp_server1", ""}}, {{"ntp_servers", ""}})),
        setDateThen("set_date_then_host_name_of_an_ntp_change_refused", "", "fail 1 Not allowed",
                    "config network hostname",
                    [](ReaderSystemTruth& t) {
                        const WebAnswer answer = t.post(
                            R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.2"},"network":{"hostname":"other"}})");
                        EXPECT_EQ(answer.status, 502) << answer.body;
                        EXPECT_EQ(jsonValueAt(answer.body, "field"), "network.hostname") << answer.body;
                    },
                    readerAsBefore(expecting({}))),
        setDateThen("set_date_then_reset_refused_once", R"({"system":{"ntp_mode":1,"ntp_server1":"10.8.8.1"}})",
                    "once fail 1 Busy", "config network ntp delall",
                    [](ReaderSystemTruth& t) {
                        const WebAnswer answer = t.request("GET", "/api/v1/command/factory-reset");
                        EXPECT_EQ(answer.status, 200) << answer.body;
                        EXPECT_EQ(answer.body, R"({"success":false})");
                    },
                    expecting({{"system.ntp_server1", "10.8.8.1"}}, {}, {{"ntp_server_1", "10.8.8.1"}})),
        Case{"slow_start_with_the_cloud_then_dns_refused_part_way", true, true,
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(slowStart(t)); },
             [](ReaderSystemTruth& t) {
                 std::string other;
                 EXPECT_TRUE(t.topicsName(ReaderSystemTruth::expectedUid(), other)) << other;
                 t.shell->fault("fail 1 Too many", "config network dns add 10.9.9.4");
                 const WebAnswer answer = t.post(R"({"network":{"dns1":"10.9.9.3","dns2":"10.9.9.4"}})");
                 EXPECT_EQ(answer.status, 502) << answer.body;
                 EXPECT_EQ(jsonValueAt(answer.body, "field"), "network.dns2") << answer.body;
                 EXPECT_TRUE(t.topicsName(ReaderSystemTruth::expectedUid(), other)) << other;
             },
             readerAsBefore(expecting({{"network.mac_address", kReaderMac}}))},
        Case{"cloud_start_whose_pool_add_is_refused_once", true, false,
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(poolHeldThenRefusedAtStart(t, "once fail 1 Cannot resolve")); },
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(t.start()); },
             expecting({{"system.ntp_mode", "1"}, {"system.ntp_server1", "0.pool.ntp.org"}},
                       {{"ntp", "enabled"}, {"ntp_servers", kPool}}, {{"system_ntp_mode", "1"}})},
        Case{"cloud_start_whose_pool_add_is_refused_for_good", true, false,
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(poolHeldThenRefusedAtStart(t, "fail 1 Cannot resolve")); },
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(t.start()); },
             neverTold(expecting({{"system.ntp_mode", "1"}, {"system.ntp_server1", "0.pool.ntp.org"}},
                                 {{"ntp", "enabled"}, {"ntp_servers", kPool}}, {{"system_ntp_mode", "1"}}),
                       {"config network ntp"})},
        Case{"cloud_start_that_sets_the_pool_refused_once_and_again", true, true,
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(ownServerThenCloudAtStart(t)); },
             [](ReaderSystemTruth& t) {
                 ASSERT_NO_FATAL_FAILURE(t.start());
                 // Refused at the start: the reader keeps its own server meanwhile, and the
                 // status says so until the pool is set.
                 ASSERT_TRUE(eventually([&] { return t.timesTold("config network ntp add 0.pool") == 2; },
                                        test_support::kHangBoundMs))
                     << t.program->output();
                 EXPECT_EQ(t.statusList("reader_system_differs"), R"(["system.ntp_mode"])");
                 EXPECT_TRUE(t.shellWasTold("config network ntp add 10.8.8.1")) << t.program->output();
                 t.shell->release();
                 t.shell->clearFaults();
                 // Taken once the shell takes it: the status says so last.
                 EXPECT_TRUE(eventually([&] { return t.statusList("reader_system_differs") == "[]"; },
                                        test_support::kHangBoundMs))
                     << t.program->output();
             },
             expecting({{"system.ntp_mode", "1"}, {"system.ntp_server1", "0.pool.ntp.org"}},
                       {{"ntp", "enabled"}, {"ntp_servers", kPool}}, {{"system_ntp_mode", "1"}})},
        Case{"switch_to_a_static_address_without_a_broadcast_address", false, false,
             [](ReaderSystemTruth& t) { ASSERT_NO_FATAL_FAILURE(onALease(t)); },
             [](ReaderSystemTruth& t) {
                 const WebAnswer answer = t.post(
                     R"({"network":{"address_mode":0,"ip_address":"10.1.2.3","netmask":"255.255.0.0","gateway":"10.1.0.1"}})");
                 EXPECT_EQ(answer.status, 201) << answer.body;
             },
             expecting({{"network.address_mode", "0"}, {"network.broadcast_address", "10.1.255.255"}},
                       {{"ip_mode", "Static"}, {"ip", "10.1.2.3"}, {"broadcast", "10.1.255.255"}})},
        Case{"save_whose_host_name_is_refused_outright", false, false, nullptr,
             [](ReaderSystemTruth& t) { wholeSystemRefusedAt(t, "config network hostname", "network.hostname"); },
             readerAsBefore(neverTold(expecting({}, {{"ntp", "disabled"}}), {"config network hostname"}, true))},
        Case{"save_whose_address_is_refused_outright", false, false, nullptr,
             [](ReaderSystemTruth& t) { wholeSystemRefusedAt(t, "config network ip", "network.ip_address"); },
             readerAsBefore(neverTold(neverTold(expecting({}, {{"ntp", "disabled"}}), {"reboot"}), {"config network ip"}, true))}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
