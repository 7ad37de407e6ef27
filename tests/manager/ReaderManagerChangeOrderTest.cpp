// Configuration changes from the web API and the cloud close together, against the real
// reader manager, its output hub, web API and cloud connection, the simulated reader, a
// real TLS mosquitto broker and the fake reader shell. The hub is held where a test wants
// it by a held reader-shell command (a reboot goes through the hub's line of commands to
// the reader shell), so the changes queue behind it in a known order, each built on a
// configuration that is no longer in force when the hub comes to it. Every request gets
// one answer, its own, with the true verdict; every change answered success is in force
// afterwards unless a later success named the same field; the reader's own system (as the
// fake reader shell keeps it) follows the configuration; and the cloud link is up exactly
// when the configuration has the cloud on.

#include "core/CommandString.h"
#include "core/CommandsLLRPM.h"
#include "tests/manager/ChangeOrderFixture.h"

using namespace change_order;

namespace {

// Two cloud configurations back to back, one of them refused by the settings checks: each
// is answered once, under its own id, with its own verdict, in either order.
TEST_F(ChangeOrder, CloudConfigurationsBackToBackAreEachAnsweredForThemselves) {
    const std::string valid = named("from-the-cloud");
    const std::string refused = R"({"system":{"tcpip":{"port":0}}})";
    for (const bool refusedFirst : {false, true}) {
        SCOPED_TRACE(refusedFirst ? "refused first" : "valid first");
        const std::string first = refusedFirst ? "r1-refused" : "r1-valid";
        const std::string second = refusedFirst ? "r2-valid" : "r2-refused";
        const int portBefore = inForce()->getSystemSettings()->getTcpPort();
        ASSERT_NO_FATAL_FAILURE(holdTheHub());
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration(first, refusedFirst ? refused : valid));
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration(second, refusedFirst ? valid : refused));
        // Taken in, behind the first, before the hub is let go.
        ASSERT_NO_FATAL_FAILURE(cloudCaughtUp(second + "-marker"));
        shell->release();

        const auto acks = acksFor(configurationAcks(), {first, second});
        ASSERT_EQ(acks.count(first), 1u);
        ASSERT_EQ(acks.count(second), 1u);
        const std::string validAck = acks.find(refusedFirst ? second : first)->second;
        const std::string refusedAck = acks.find(refusedFirst ? first : second)->second;
        EXPECT_TRUE(succeeded(validAck)) << validAck;
        EXPECT_NE(validAck.find("from-the-cloud"), std::string::npos) << validAck;
        EXPECT_FALSE(succeeded(refusedAck)) << refusedAck;
        EXPECT_EQ(errorOf(refusedAck), "system.tcpip.port: TCP port error (1024 to 65535)") << refusedAck;
        ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
        EXPECT_EQ(readerNameOf(inForce()), "from-the-cloud");
        EXPECT_EQ(inForce()->getSystemSettings()->getTcpPort(), portBefore);
        EXPECT_EQ(readerNameOf(stored()), "from-the-cloud");
        // Back to another name for the second round.
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration("reset", named("between")));
        ASSERT_EQ(acksFor(configurationAcks(), {"reset"}).count("reset"), 1u);
    }
}

struct TwoWaysIn {
    const char* name;
    bool webFirst;
    const char* webDocument;
    const char* cloudDocument;
    // Whether both name the same field (then the later one is a conflict).
    bool sameField;
};

class WebAndCloud : public ChangeOrder, public ::testing::WithParamInterface<TwoWaysIn> {};

// A web change and a cloud change made on the same configuration, taken one after the
// other: of different fields, both are in force; of the same field, the later one is
// refused as a conflict naming it, and the earlier one stays.
TEST_P(WebAndCloud, AreTakenOneAtATimeOnTheConfigurationInForce) {
    const TwoWaysIn& c = GetParam();
    ASSERT_NE(inForce()->getDataOutputSettings()->getNewLine(), 2);
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    std::shared_future<WebAnswer> web;
    if (c.webFirst) {
        web = postConfig(c.webDocument);
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration("cloud-change", c.cloudDocument));
    } else {
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration("cloud-change", c.cloudDocument));
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        web = postConfig(c.webDocument);
    }
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
    shell->release();

    const WebAnswer webAnswer = web.get();
    const auto acks = acksFor(configurationAcks(), {"cloud-change"});
    ASSERT_EQ(acks.count("cloud-change"), 1u);
    const std::string cloudAck = acks.find("cloud-change")->second;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    const auto context = inForce();
    if (!c.sameField) {
        EXPECT_EQ(webAnswer.status, 201) << webAnswer.body;
        EXPECT_TRUE(succeeded(cloudAck)) << cloudAck;
        EXPECT_EQ(readerNameOf(context), "from-the-web");
        EXPECT_EQ(context->getDataOutputSettings()->getNewLine(), 2);
        EXPECT_EQ(readerNameOf(stored()), "from-the-web");
        EXPECT_EQ(stored()->getDataOutputSettings()->getNewLine(), 2);
        return;
    }
    const std::string conflict = std::string("data_output.reader_name: ") + GLOBAL::kChangedMeanwhile;
    if (c.webFirst) {
        EXPECT_EQ(webAnswer.status, 201) << webAnswer.body;
        EXPECT_FALSE(succeeded(cloudAck)) << cloudAck;
        EXPECT_EQ(errorOf(cloudAck), conflict);
        EXPECT_EQ(readerNameOf(context), "from-the-web");
    } else {
        EXPECT_TRUE(succeeded(cloudAck)) << cloudAck;
        EXPECT_EQ(webAnswer.status, 409) << webAnswer.body;
        EXPECT_EQ(webAnswer.body, std::string("{\"field\":\"data_output.reader_name\",\"error\":\"") +
                                      GLOBAL::kChangedMeanwhile + "\"}");
        EXPECT_EQ(readerNameOf(context), "from-the-cloud");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, WebAndCloud,
    ::testing::Values(
        TwoWaysIn{"other_fields_web_first", true, R"({"data_output":{"format":{},"reader_name":"from-the-web"}})",
                  R"({"data_output":{"format":{"new_line":2}}})", false},
        TwoWaysIn{"other_fields_cloud_first", false, R"({"data_output":{"format":{},"reader_name":"from-the-web"}})",
                  R"({"data_output":{"format":{"new_line":2}}})", false},
        TwoWaysIn{"same_field_web_first", true, R"({"data_output":{"format":{},"reader_name":"from-the-web"}})",
                  R"({"data_output":{"format":{},"reader_name":"from-the-cloud"}})", true},
        TwoWaysIn{"same_field_cloud_first", false, R"({"data_output":{"format":{},"reader_name":"from-the-web"}})",
                  R"({"data_output":{"format":{},"reader_name":"from-the-cloud"}})", true}),
    [](const ::testing::TestParamInfo<TwoWaysIn>& info) { return std::string(info.param.name); });

// A web change of the host name and a cloud change made on the configuration before it: the
// reader's own system keeps the host name in force, not the one the cloud saw.
TEST_F(ChangeOrder, TheReadersSystemFollowsTheHostNameInForce) {
    const std::string before = inForce()->getNetworkSettings()->getNetworkHostname();
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    auto web = postConfig(R"({"network":{"hostname":"dock-b"}})");
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("port-change", R"({"data_output":{"format":{"new_line":2}}})"));
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
    shell->release();
    EXPECT_EQ(web.get().status, 201);
    const auto acks = acksFor(configurationAcks(), {"port-change"});
    ASSERT_EQ(acks.count("port-change"), 1u);
    EXPECT_TRUE(succeeded(acks.find("port-change")->second));
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_NE(before, "dock-b");
    EXPECT_EQ(inForce()->getNetworkSettings()->getNetworkHostname(), "dock-b");
    systemFollowsTheConfiguration();
}

// The web API switches the cloud off while a cloud configuration (with the cloud on) waits
// at the hub, and on again: the cloud's request is answered once, both changes are in
// force, and the link is where the configuration says after each step.
TEST_F(ChangeOrder, TheLinkFollowsTheCloudSwitchedOffAndOnWhileACloudRequestIsPending) {
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("while-switched", named("named-by-cloud")));
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
    auto off = postConfig(R"({"system":{"zelvan":{"enable":false}}})");
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
    shell->release();
    EXPECT_EQ(off.get().status, 201);
    const auto acks = acksFor(configurationAcks(), {"while-switched"});
    ASSERT_EQ(acks.count("while-switched"), 1u);
    EXPECT_TRUE(succeeded(acks.find("while-switched")->second));
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_FALSE(cloudOn(*inForce()));
    EXPECT_EQ(readerNameOf(inForce()), "named-by-cloud");
    linkFollowsTheConfiguration();

    // On again, and off and on with a request of the cloud's... the link comes back.
    EXPECT_EQ(request("POST", "/api/v1/config", {"--data-binary", R"({"system":{"zelvan":{"enable":true}}})"}).status,
              201);
    EXPECT_TRUE(cloudOn(*inForce()));
    linkFollowsTheConfiguration();
}

// Switched off and on again by the web API while a cloud request waits at the hub between
// the two: the request is answered once, and the link is up at the end, as the cloud is on.
TEST_F(ChangeOrder, SwitchedOffAndOnAroundAPendingCloudRequestTheLinkIsUpAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    auto off = postConfig(R"({"system":{"zelvan":{"enable":false}}})");
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
    ASSERT_NO_FATAL_FAILURE(cloudConfiguration("behind-the-switch", named("kept-on")));
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
    shell->release();
    EXPECT_EQ(off.get().status, 201);
    EXPECT_EQ(request("POST", "/api/v1/config", {"--data-binary", R"({"system":{"zelvan":{"enable":true}}})"}).status,
              201);
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_TRUE(cloudOn(*inForce()));
    linkFollowsTheConfiguration();
    const auto acks = acksFor(configurationAcks(), {"behind-the-switch"});
    ASSERT_EQ(acks.count("behind-the-switch"), 1u);
    EXPECT_TRUE(succeeded(acks.find("behind-the-switch")->second));
    EXPECT_EQ(readerNameOf(inForce()), "kept-on");
}

// Delete-device from the web API with a cloud request queued before or after it: the
// request is answered before the disconnect event, never applied after the deletion, and
// the event, the deleted identity and the stored cloud-off setting go together.
class DeleteDevice : public ChangeOrder, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteDevice, FromTheWebAnswersTheCloudRequestFirstAndNeverAppliesItAfter) {
    const bool cloudFirst = GetParam();
    const std::string nameBefore = readerNameOf(inForce());
    const std::string id = cloudFirst ? "before-delete" : "after-delete";
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    std::shared_future<WebAnswer> deletion;
    if (cloudFirst) {
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration(id, named("named-before-delete")));
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        deletion = later("GET", "/api/v1/command/delete-device");
    } else {
        deletion = later("GET", "/api/v1/command/delete-device");
        ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(1));
        ASSERT_NO_FATAL_FAILURE(cloudConfiguration(id, named("never-in-force")));
    }
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(2));
    shell->release();
    const WebAnswer answer = deletion.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"success\":true}");
    const auto order = watcher.sequence(
        {configurationAcks(), "nimbara/events/deleteDevice/", "nimbara/events/disconnect/"}, 3,
        test_support::kHangBoundMs);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].first, configurationAcks());
    EXPECT_NE(order[0].second.find("\"message_id\":\"" + id + "\""), std::string::npos) << order[0].second;
    EXPECT_EQ(succeeded(order[0].second), cloudFirst) << order[0].second;
    if (!cloudFirst) {
        EXPECT_EQ(errorOf(order[0].second), CIM_Subsystem::MQTTOutput::kDeviceDeleted);
    }
    EXPECT_EQ(order[1].first.rfind("nimbara/events/deleteDevice/", 0), 0u);
    EXPECT_EQ(order[2].first.rfind("nimbara/events/disconnect/", 0), 0u);
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_FALSE(cloudOn(*inForce()));
    EXPECT_FALSE(cloudOn(*stored()));
    EXPECT_EQ(readerNameOf(inForce()), cloudFirst ? "named-before-delete" : nameBefore);
    EXPECT_FALSE(GLOBAL::fileExists(device.file("client.crt")));
    linkFollowsTheConfiguration();
    EXPECT_TRUE(watcher.drain(configurationAcks(), 0).empty()) << "a second answer";
}

INSTANTIATE_TEST_SUITE_P(Orders, DeleteDevice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "cloud_request_first" : "delete_device_first");
                         });

// The program stops while a change is in the manager's hands, its host name being set by
// the reader shell: nothing of the change comes into force or is stored, and its client is
// told so.
TEST_F(ChangeOrder, AStopWhileAChangeIsCarriedOutStoresItOnlyWhole) {
    const std::string nameBefore = readerNameOf(inForce());
    shell->forgetCalls();
    ASSERT_TRUE(shell->hold("config network hostname"));
    auto change = postConfig(R"({"data_output":{"format":{},"reader_name":"cut-short"},"network":{"hostname":"dock-c"}})");
    ASSERT_TRUE(eventually([&] { return ran("config network hostname dock-c"); }, test_support::kHangBoundMs));
    auto stopping = std::async(std::launch::async, [&] { manager->stop(); });
    const WebAnswer answer = change.get();
    stopping.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_NE(answer.body.find("the program is stopping"), std::string::npos) << answer.body;
    EXPECT_EQ(readerNameOf(stored()), nameBefore);
    EXPECT_EQ(readerNameOf(inForce()), nameBefore);
    EXPECT_EQ(log.count("New configuration dropped: the program is stopping", GLOBAL::ERROR), 1);
}

// With the cloud on, the NTP the program sets again with every change is a step of that
// change: refused by the reader, the change is answered as refused, naming the field, and
// nothing of it is in force or stored; once the reader takes it, the next change sets it.
TEST_F(ChangeOrder, TheCloudsNtpStepCountsInTheChangesVerdict) {
    const std::string nameBefore = readerNameOf(inForce());
    shell->fault("fail 1 NTP locked", "config network ntp add");
    shell->forgetCalls();
    const WebAnswer refused = postConfig(R"({"data_output":{"format":{},"reader_name":"ntp-refused"}})").get();
    EXPECT_EQ(refused.status, 502) << refused.body << "\n" << logText();
    EXPECT_NE(refused.body.find("\"field\":\"system.ntp_server1\""), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("NTP locked"), std::string::npos) << refused.body;
    EXPECT_TRUE(ran(std::string("config network ntp add ") + RORA_Subsystem::RORA_Dispatcher::DEFAULT_NTP_SERVER_1))
        << logText();
    EXPECT_EQ(readerNameOf(inForce()), nameBefore);
    EXPECT_EQ(readerNameOf(stored()), nameBefore);

    shell->clearFaults();
    const WebAnswer taken = postConfig(R"({"data_output":{"format":{},"reader_name":"ntp-taken"}})").get();
    EXPECT_EQ(taken.status, 201) << taken.body;
    EXPECT_EQ(readerNameOf(stored()), "ntp-taken");
    systemFollowsTheConfiguration();
}

// Set-date while the cloud keeps the clock by NTP is refused, and nothing of it is run.
TEST_F(ChangeOrder, SetDateWithTheCloudOnIsRefusedAndSetsNothing) {
    shell->forgetCalls();
    const WebAnswer answer =
        request("POST", "/api/v1/config/set-date", {"--data-binary", R"({"date":"2024-05-06","time":"12:30:00"})"});
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_NE(answer.body.find("kept by NTP while the cloud connection is on"), std::string::npos) << answer.body;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    for (const auto& command : shell->commands()) {
        EXPECT_EQ(command.find("config system time"), std::string::npos) << command;
    }
    EXPECT_EQ(inForce()->getSystemSettings()->getSystemNtpMode(), 1);
    systemFollowsTheConfiguration();
}

// Started from a file with NTP off, the cloud on: what is reported from the start is what
// is in force (NTP by the pool servers), and a mode change that keeps the context keeps
// its configuration hash.
class StartedWithNtpOff : public ChangeOrder {
protected:
    bool ntpInFile() const override { return false; }
};

TEST_F(StartedWithNtpOff, WhatIsReportedFromTheStartIsWhatIsInForce) {
    EXPECT_EQ(inForce()->getSystemSettings()->getSystemNtpMode(), 1);
    EXPECT_EQ(stored()->getSystemSettings()->getSystemNtpMode(), 1);
    systemFollowsTheConfiguration();
    const std::regex hashOf("\"config_hash\":\"([^\"]*)\"");
    ASSERT_NO_FATAL_FAILURE(cloudCommand("ask", "REQUEST_CONFIGURATION", "{}"));
    const auto asked = acksFor(commandAcks("request_configuration"), {"ask"});
    ASSERT_EQ(asked.count("ask"), 1u);
    const std::string reported = asked.find("ask")->second;
    EXPECT_NE(reported.find("\"ntp_mode\":1"), std::string::npos) << reported;
    ASSERT_NO_FATAL_FAILURE(
        cloudCommand("same-mode", "CHANGE_OPERATING_MODE", R"({"mode":12})"));
    const auto changed = acksFor(commandAcks("change_operating_mode"), {"same-mode"});
    ASSERT_EQ(changed.count("same-mode"), 1u);
    std::smatch before;
    std::smatch after;
    const std::string answered = changed.find("same-mode")->second;
    ASSERT_TRUE(std::regex_search(reported, before, hashOf)) << reported;
    ASSERT_TRUE(std::regex_search(answered, after, hashOf)) << answered;
    EXPECT_TRUE(succeeded(answered)) << answered;
    EXPECT_EQ(before[1].str(), after[1].str());
}

// Network queries waiting on a hung reader shell hold nothing that needs no shell: with six
// of them waiting, the hub's line goes on (a change is applied, a command runs), the shell is
// asked one question at a time, and once it answers every query is answered.
TEST_F(ChangeOrder, NetworkQueriesWaitingOnAHungShellHoldNoChangeNorCommand) {
    const std::string summary = "show network summary";
    const auto asked = [&] {
        const auto commands = shell->commands();
        return std::count(commands.begin(), commands.end(), summary);
    };
    shell->forgetCalls();
    ASSERT_TRUE(shell->hold(summary));
    std::vector<std::shared_future<WebAnswer>> queries;
    for (int i = 0; i < 6; ++i) queries.push_back(later("GET", "/api/v1/command/get-network-config"));
    ASSERT_TRUE(eventually([&] { return asked() > 0; }, test_support::kHangBoundMs)) << logText();
    EXPECT_EQ(hub().waiting(), 0u);
    const WebAnswer change = postConfig(named("while-the-shell-hangs")).get();
    EXPECT_EQ(change.status, 201) << change.body;
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    EXPECT_EQ(asked(), 1) << "one question at a time";
    shell->release();
    for (auto& query : queries) {
        const WebAnswer answer = query.get();
        EXPECT_EQ(answer.status, 200) << answer.body;
    }
}

// The hub's line of commands has a bound, and every way in that can tell its client is
// told beyond it instead of having its command dropped: the web API's command routes answer
// {"success":false}, the cloud's START_READING a failed acknowledgement, and a way in that
// cannot answer (a serial or websocket text command) is refused too. The program's own
// commands (a keep-alive's clearance) are taken beyond it. Once the line has room again,
// the ways in are taken as before.
TEST_F(ChangeOrder, BeyondTheBoundOfTheHubsCommandsEveryWayInIsToldItWasNotTaken) {
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    for (unsigned i = 0; i < CIM_Subsystem::CIM_Dispatcher::kCommandBound; ++i) {
        const WebAnswer queued = request("GET", "/api/v1/command/stop");
        ASSERT_EQ(queued.body, "{\"success\":true}") << i;
    }
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(CIM_Subsystem::CIM_Dispatcher::kCommandBound));
    const WebAnswer refused = request("GET", "/api/v1/command/stop");
    EXPECT_EQ(refused.body, "{\"success\":false}");
    ASSERT_NO_FATAL_FAILURE(cloudCommand("live", "START_LIVEREAD", "{}"));
    ASSERT_TRUE(succeeded(acksFor(commandAcks("start_liveread"), {"live"}).find("live")->second));
    ASSERT_NO_FATAL_FAILURE(cloudCommand("full", "START_READING", "{}"));
    const auto full = acksFor(commandAcks("start_reading"), {"full"});
    ASSERT_EQ(full.count("full"), 1u);
    EXPECT_EQ(errorOf(full.find("full")->second), "Too many commands waiting; this one was not taken, try again later");
    EXPECT_FALSE(hub().offer(std::make_shared<GLOBAL::CommandString>("*i")));
    EXPECT_EQ(hub().waiting(), CIM_Subsystem::CIM_Dispatcher::kCommandBound) << "nothing was queued beyond the bound";
    hub().update(std::make_shared<GLOBAL::CommandCommunicationClearance>());
    EXPECT_EQ(hub().waiting(), CIM_Subsystem::CIM_Dispatcher::kCommandBound + 1) << "the program's own was dropped";

    shell->release();
    ASSERT_NO_FATAL_FAILURE(queuedAtTheHub(0));
    ASSERT_NO_FATAL_FAILURE(cloudCommand("room", "START_READING", "{}"));
    const auto room = acksFor(commandAcks("start_reading"), {"room"});
    ASSERT_EQ(room.count("room"), 1u);
    EXPECT_TRUE(succeeded(room.find("room")->second)) << room.find("room")->second;
    EXPECT_EQ(request("GET", "/api/v1/command/stop").body, "{\"success\":true}");
}

// Changes waiting for their turn and their verdict, the hub held in the reader shell and
// the web API's line of changes full: everything else the web API serves is answered as
// usual, on both ports.
TEST_F(ChangeOrder, TheWebApiAnswersEverythingElseWhileChangesWait) {
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    std::vector<std::shared_future<WebAnswer>> changes;
    for (int i = 0; i < 9; ++i) {
        changes.push_back(postConfig(named("waiting-" + std::to_string(i))));
    }
    // Full once one more is turned away at once; one that still found room waits with them.
    bool full = false;
    for (int probe = 0; probe < 5 && !full; ++probe) {
        auto more = postConfig(named("one-more-" + std::to_string(probe)));
        if (more.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            full = more.get().status == 429;
        } else {
            changes.push_back(more);
        }
    }
    ASSERT_TRUE(full) << "the line of changes never filled";
    const std::vector<std::pair<std::uint16_t, std::string>> ports{{webPort, "http"}, {tlsPort, "https"}};
    int answered = 0;
    for (int round = 0; round < 20; ++round) {
        for (const auto& port : ports) {
            SCOPED_TRACE(port.second + " round " + std::to_string(round));
            const auto within2s = [&](const std::string& method, const std::string& path, const std::string& key,
                                      std::vector<std::string> extra) {
                extra.insert(extra.end(), {"--scheme", port.second});
                return test_support::curlRequest(port.first, key, method, path, extra, 2);
            };
            const WebAnswer login = within2s("POST", "/api/v1/login", "", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
            ASSERT_EQ(login.status, 200) << login.body;
            const WebAnswer status = within2s("GET", "/api/v1/status", login.body, {});
            const WebAnswer config = within2s("GET", "/api/v1/config", login.body, {});
            EXPECT_EQ(status.status, 200) << status.body;
            EXPECT_EQ(config.status, 200);
            answered += status.status == 200 && config.status == 200;
        }
    }
    EXPECT_EQ(answered, 40);
    token = request("POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD}).body;
    shell->release();
    // One applied and eight waiting were taken, in whichever order they came; the rest
    // were turned away at once.
    int taken = 0;
    for (auto& change : changes) {
        const int status = change.get().status;
        EXPECT_TRUE(status == 201 || status == 429) << status;
        taken += status == 201;
    }
    EXPECT_EQ(taken, 9);
}

}  // namespace

