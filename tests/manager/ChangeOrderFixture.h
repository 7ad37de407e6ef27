#pragma once

// The fixture of the suites where configuration changes from the web API and the cloud
// close together: the real reader manager, its output hub, web API and cloud connection,
// the simulated reader, a real TLS mosquitto broker and the fake reader shell, which holds
// the hub where a test wants it (the reboot command goes through the hub's queue to the
// reader shell), so that changes queue behind it in a known order.

#include "tests/manager/ReaderManagerTestSupport.h"

#include <algorithm>
#include <future>
#include <regex>

#include "cloud/MQTTOutput.h"
#include "modes/SubmittedChange.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/WebApiByCurl.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

using namespace ReaderManagerTest;

namespace change_order {

using test_support::WebAnswer;

// What the hub's queue is held behind: the web API's reboot command, which the hub's
// command thread hands to the reader shell. (The network query does not hold it: the
// manager asks the shell its questions on a thread of their own.)
const char* const kHeldCommand = "reboot";

inline bool cloudOn(INTERFACES::IContext& context) {
    const auto cloud = context.getSystemSettings()->getNimbaraSettings();
    return cloud && cloud->getEnableNimbara();
}

// The stored configuration of the tests: Expert, with the cloud on (and so NTP kept by the
// pool servers, whatever the file says).
inline void cloudSwitchedOn(INTERFACES::IContext& context, bool ntpInFile) {
    auto system = context.getSystemSettings();
    if (!system->getNimbaraSettings()) {
        system->setNimbaraSettings(std::make_shared<GLOBAL::NimbaraSystemSettings>());
    }
    system->getNimbaraSettings()->setEnableNimbara(true);
    system->setSystemNtpMode(ntpInFile ? 1 : 0);
    system->setNtpServer1(ntpInFile ? "own.ntp.example.org" : "");
    system->setNtpServer2("");
}

class ChangeOrder : public StartedManager, protected test_support::WebApiClient {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        ASSERT_TRUE(broker.ok) << broker.problem;
        ASSERT_TRUE(watcher.isSubscribed());
        writeFile(mainPath, configurationText(GLOBAL::EXPERT, [this](INTERFACES::IContext& c) {
                      cloudSwitchedOn(c, ntpInFile());
                  }));
        webPort = test_support::freePort();
        tlsPort = test_support::freePort();
        WebServer::getInstance()->start(std::to_string(webPort) + "," + std::to_string(tlsPort) + "s", folder.path,
                                        folder.path + "/selfsigned.pem", webLimits());
        ASSERT_TRUE(WebServer::getInstance()->isRunning());

        auto options = recorder.options(sim->getPort(), folder.path);
        options.hub.cloud = test_support::deviceEndpoints(broker, device);
        // A certificate renewal keeps the pair in use beside it, and asks an endpoint that the
        // broker's test CA vouches for.
        options.hub.cloud.backupClientCertFile = device.file("tempClientCert.crt");
        options.hub.cloud.backupClientKeyFile = device.file("tempClientKey.key");
        options.hub.cloud.caBundleFile = broker.caFile();
        // No wait runs out here: every request is answered by its verdict.
        options.hub.cloud.verdictWait = std::chrono::milliseconds(test_support::kHangBoundMs);
        options.hub.webChanges.verdictTimeout = std::chrono::milliseconds(test_support::kHangBoundMs);
        options.hub.webChanges.turnPatience = std::chrono::milliseconds(test_support::kHangBoundMs);
        options.hub.webChanges.shellTimeout = std::chrono::milliseconds(test_support::kHangBoundMs);
        ASSERT_NO_FATAL_FAILURE(startManagerWithShell(options));
        ASSERT_TRUE(linkReady()) << logText();
        uid = cloud().getDeviceUid();
        const WebAnswer login =
            request("POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
        ASSERT_EQ(login.status, 200) << login.body;
        token = login.body;
        // The link says it is connected through the hub's line just after it is ready: once
        // the web API shows it, that line holds nothing a test has not put there, and the
        // counts of what waits at the held hub are the test's own.
        ASSERT_TRUE(eventually([&] { return request("GET", "/api/v1/mqtt-status").body.find("\"Connected\"") != std::string::npos; },
                               test_support::kHangBoundMs))
            << request("GET", "/api/v1/mqtt-status").body;
    }
    void TearDown() override {
        if (shell) shell->release();
        waitForLater();
        // The web server calls into the web API's routes until it has stopped.
        WebServer::getInstance()->stop();
        StartedManager::TearDown();
    }

    virtual bool ntpInFile() const { return true; }
    virtual WebServerLimits webLimits() const { return WebServerLimits(); }

    CIM_Subsystem::CIM_Dispatcher& hub() { return *manager->getOutputHub(); }
    CIM_Subsystem::MQTTOutput& cloud() { return *hub().getMQTTOutput(); }
    std::shared_ptr<INTERFACES::IContext> inForce() { return manager->getContext(); }

    bool linkReady() {
        return eventually([&] { return cloud().getStateName() == "ready"; }, test_support::kHangBoundMs);
    }

    // Holds the hub's command thread in the reader shell, with nothing of a change begun.
    void holdTheHub() {
        shell->forgetCalls();
        ASSERT_TRUE(shell->hold(kHeldCommand));
        later("GET", "/api/v1/command/reboot");
        ASSERT_TRUE(eventually([&] { return ran(kHeldCommand); }, test_support::kHangBoundMs)) << logText();
    }
    // Waits until `count` submissions or commands wait for the held hub.
    void queuedAtTheHub(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return hub().waiting() == count; }, test_support::kHangBoundMs))
            << hub().waiting() << " waiting at the hub, not " << count;
    }
    bool ran(const std::string& command) {
        const auto commands = shell->commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // Returns once the hub has handled everything queued before: its command thread has
    // come to a reboot command sent after it.
    void hubCaughtUp() {
        const auto reboots = [&] {
            const auto commands = shell->commands();
            return std::count(commands.begin(), commands.end(), std::string(kHeldCommand));
        };
        const auto before = reboots();
        const WebAnswer answer = request("GET", "/api/v1/command/reboot");
        ASSERT_EQ(answer.body, "{\"success\":true}") << answer.status;
        ASSERT_TRUE(eventually([&] { return reboots() > before; }, test_support::kHangBoundMs)) << logText();
    }

    // The cloud's requests, published as the cloud does.
    void cloudConfiguration(const std::string& id, const std::string& document,
                            const std::string& oldConfigHash = "stale") {
        ASSERT_TRUE(broker.publish("tavelin/" + uid + "/configuration",
                                   R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                       R"(","old_config_hash":")" + oldConfigHash + R"(","message_id":")" + id +
                                       R"(","configuration":)" + document + "}"));
    }
    void cloudCommand(const std::string& id, const std::string& word, const std::string& params) {
        ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/" + word,
                                   R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" +
                                       id + R"(","command":{"name":")" + word + "\",\"params\":" + params + "}}"));
    }
    // Returns once the cloud connection has taken every request published before: it takes
    // them in order, and answers this one at once.
    void cloudCaughtUp(const std::string& id) {
        ASSERT_NO_FATAL_FAILURE(cloudCommand(id, "REQUEST_CAPABILITIES", "{}"));
        ASSERT_EQ(acksFor(commandAcks("request_capabilities"), {id}).count(id), 1u);
    }
    std::string configurationAcks() const { return "nimbara/ack/configurations/" + uid; }
    std::string commandAcks(const std::string& word) const { return "nimbara/ack/commands/" + word + "/" + uid; }

    // Every acknowledgement on `topic` until one for each of `ids` has come (and those
    // that came meanwhile), by message_id.
    std::multimap<std::string, std::string> acksFor(const std::string& topic, const std::vector<std::string>& ids) {
        std::multimap<std::string, std::string> byId;
        const std::regex idOf("\"message_id\":\"([^\"]*)\"");
        const auto allThere = [&] {
            for (const auto& id : ids) {
                if (byId.count(id) == 0) return false;
            }
            return true;
        };
        std::string payload;
        while (!allThere() && watcher.received(topic, payload, test_support::kHangBoundMs)) {
            std::smatch match;
            byId.emplace(std::regex_search(payload, match, idOf) ? match[1].str() : std::string(), payload);
        }
        // Whatever else came for them by now.
        for (const auto& late : watcher.drain(topic, 0)) {
            std::smatch match;
            byId.emplace(std::regex_search(late, match, idOf) ? match[1].str() : std::string(), late);
        }
        return byId;
    }
    static bool succeeded(const std::string& ack) { return ack.find("\"success\":true") != std::string::npos; }
    static std::string errorOf(const std::string& ack) {
        const std::regex error("\"error_message\":\"([^\"]*)\"");
        std::smatch match;
        return std::regex_search(ack, match, error) ? match[1].str() : std::string();
    }

    // The reader's own system as the fake reader shell keeps it follows what is in force.
    void systemFollowsTheConfiguration() {
        const auto context = inForce();
        EXPECT_EQ(shell->value("hostname"), context->getNetworkSettings()->getNetworkHostname());
        const auto system = context->getSystemSettings();
        EXPECT_EQ(shell->value("ntp"), system->getSystemNtpMode() == 0 ? "disabled" : "enabled");
        if (system->getSystemNtpMode() == 1) {
            EXPECT_NE(shell->value("ntp_servers").find(system->getNtpServer1()), std::string::npos)
                << shell->value("ntp_servers");
        }
    }
    // Connected exactly when the configuration in force has the cloud on.
    void linkFollowsTheConfiguration() {
        if (cloudOn(*inForce())) {
            EXPECT_TRUE(linkReady()) << cloud().getStateName() << "\n" << logText();
        } else {
            EXPECT_TRUE(eventually([&] { return cloud().getStateName() == "init"; }, test_support::kHangBoundMs))
                << cloud().getStateName();
        }
    }
    std::shared_ptr<INTERFACES::IContext> stored() {
        auto context = GLOBAL::createContext(manager->getCapabilities(), GLOBAL::EXPERT);
        GLOBAL::DefaultSettingsService service(mainPath);
        service.load(context);
        return context;
    }

    test_support::MosquittoBroker broker{false, true};
    test_support::BrokerWatcher watcher{broker, "nimbara/#"};
    test_support::TempFolder device{"tavelin-device"};
    std::uint16_t tlsPort = 0;
    std::string uid;
};

inline const char* const kNameDocument = R"({"data_output":{"format":{},"reader_name":"%s"}})";

inline std::string named(const std::string& name) {
    std::string text = kNameDocument;
    text.replace(text.find("%s"), 2, name);
    return text;
}

}  // namespace change_order
