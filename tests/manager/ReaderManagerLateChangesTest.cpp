// A configuration change whose wait for the verdict runs out, against the real reader
// manager, its output hub and web API, the simulated reader and the fake reader shell: the
// hub is held in the reader shell (a held "show logging summary" keeps it inside the
// manager's applying of a change), and the change is done whole or not at all. Taken by the
// hub, it is stored, in force and its reader-shell commands run, although its client was
// answered long before; not taken yet, it is withdrawn and nothing of it is ever stored, in
// force or run. For the web API's configuration route, its date route and the cloud's
// presets.

#include "tests/manager/ReaderManagerTestSupport.h"

#include <future>

#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTOutput.h"
#include "settings/INetworkSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/Loopback.h"
#include "tests/support/VerdictWaits.h"
#include "tests/support/WebApiByCurl.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

using namespace ReaderManagerTest;

namespace {

using test_support::WebAnswer;

// The reader-shell command that applying a change runs on the hub's thread (the syslog
// steps of configuring the reader).
const char* const kHeldCommand = "show logging summary";

class LateChanges : public StartedManager {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        // NTP on with a server of its own, so that the date route's switch to a manual clock
        // is a change the files keep.
        writeFile(mainPath, configurationText(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
                      c.getSystemSettings()->setSystemNtpMode(1);
                      c.getSystemSettings()->setNtpServer1("start.pool.example.org");
                  }));
        webPort = test_support::freePort();
        WebServer::getInstance()->start(std::to_string(webPort), folder.path, folder.path + "/selfsigned.pem");
        ASSERT_TRUE(WebServer::getInstance()->isRunning());

        auto options = recorder.options(sim->getPort(), folder.path);
        options.hub.webChanges.verdictWait = waits.seam();
        // The cloud's wait runs on the steady clock: it runs out in full while the hub is
        // held, and it only bounds how soon an idle hub takes a request (at once).
        options.hub.cloud.verdictWait = std::chrono::milliseconds(3000);
        options.hub.cloud.inHandWait = std::chrono::milliseconds(test_support::kHangBoundMs);
        ASSERT_NO_FATAL_FAILURE(startManagerWithShell(options));
        const WebAnswer login = request("POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
        ASSERT_EQ(login.status, 200) << login.body;
        token = login.body;
        shell->forgetCalls();
    }
    void TearDown() override {
        if (shell) shell->release();
        // The web server calls into the web API's routes until it has stopped.
        WebServer::getInstance()->stop();
        StartedManager::TearDown();
    }

    WebAnswer request(const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(webPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }

    // Holds the hub inside the manager's applying of the next change.
    void holdTheHub() {
        shell->forgetCalls();
        ASSERT_TRUE(shell->hold(kHeldCommand));
    }
    // True once the hub is held there.
    bool hubHeld() {
        return eventually([&] { return ran(kHeldCommand); }, test_support::kHangBoundMs);
    }
    bool ran(const std::string& command) {
        const auto commands = shell->commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // Whether any reader-shell command so far contains `text`.
    bool anyCommandHas(const std::string& text) {
        for (const auto& command : shell->commands()) {
            if (command.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Returns once the hub has handled everything queued before: its command thread has
    // come to a reboot command sent after it (the network query does not go through its
    // queue).
    void hubCaughtUp() {
        const auto reboots = [&] {
            const auto commands = shell->commands();
            return std::count(commands.begin(), commands.end(), std::string("reboot"));
        };
        const auto before = reboots();
        const WebAnswer answer = request("GET", "/api/v1/command/reboot");
        ASSERT_EQ(answer.body, "{\"success\":true}") << answer.status;
        ASSERT_TRUE(eventually([&] { return reboots() > before; }, test_support::kHangBoundMs)) << logText();
    }
    // The configuration the files keep, read as the manager reads it.
    std::shared_ptr<INTERFACES::IContext> stored() {
        auto context = GLOBAL::createContext(manager->getCapabilities(), GLOBAL::EXPERT);
        GLOBAL::DefaultSettingsService service(mainPath);
        service.load(context);
        return context;
    }

    test_support::VerdictWaits waits;
    std::uint16_t webPort = 0;
    std::string token;
};

// One web route's change, made twice: `a` while the hub is free (it takes it, and is held
// applying it past both of the browser's waits), `b` while the hub is still held (its
// wait runs out before the hub comes to it).
struct WebLateChange {
    const char* name;
    const char* uri;
    const char* a;
    const char* b;
    // What the change sets, in a context, and its value in `a` and in `b`.
    std::function<std::string(INTERFACES::IContext&)> setting;
    const char* settingA;
    const char* settingB;
    // What of it the files keep, and its value once `a` is in force.
    std::function<std::string(INTERFACES::IContext&)> kept;
    const char* keptA;
    // The reader-shell commands that carry `a` out; `b` would have run one containing markB.
    std::vector<std::string> commandsA;
    const char* markB;
};

class WebLateChanges : public LateChanges, public ::testing::WithParamInterface<WebLateChange> {};

TEST_P(WebLateChanges, AreCarriedOutWholeWhenTakenAndNotAtAllWhenWithdrawn) {
    const WebLateChange& c = GetParam();
    ASSERT_NE(c.setting(*manager->getContext()), c.settingA);

    // Taken, and still being applied when both waits have run out.
    ASSERT_NO_FATAL_FAILURE(holdTheHub());
    auto answerA = std::async(std::launch::async, [&] { return request("POST", c.uri, {"--data-binary", c.a}); });
    ASSERT_TRUE(hubHeld()) << logText();
    waits.runOut(2);
    const WebAnswer a = answerA.get();
    EXPECT_EQ(a.status, 202) << a.body;
    EXPECT_EQ(a.body.rfind("{\"field\":\"\",\"error\":\"No verdict within 150000 ms; the reader is still applying the "
                           "change and carries it out whole",
                           0),
              0u)
        << a.body;

    // Not taken: the hub is still held by the first.
    waits.runOut();
    const WebAnswer b = request("POST", c.uri, {"--data-binary", c.b});
    EXPECT_EQ(b.status, 503) << b.body;
    EXPECT_EQ(b.body, "{\"field\":\"\",\"error\":\"No verdict within 30000 ms; the change was withdrawn and not applied\"}");

    shell->release();
    for (const auto& command : c.commandsA) {
        EXPECT_TRUE(eventually([&] { return ran(command); }, test_support::kHangBoundMs)) << command << "\n" << logText();
    }
    ASSERT_NO_FATAL_FAILURE(hubCaughtUp());
    // All of the first: in force, kept, carried out by the reader shell.
    EXPECT_EQ(c.setting(*manager->getContext()), c.settingA);
    EXPECT_EQ(c.setting(*manager->getOutputHub()->getWebApi()->getContext()), c.settingA);
    EXPECT_EQ(c.kept(*stored()), c.keptA);
    // Nothing of the second, ever.
    EXPECT_FALSE(anyCommandHas(c.markB));
    EXPECT_EQ(request("GET", "/api/v1/config").body.find(c.settingB), std::string::npos);
    EXPECT_EQ(readFile(mainPath).find(c.settingB), std::string::npos);
    EXPECT_EQ(log.count("WEB: No verdict on the change within 30000 ms: the reader is applying it", GLOBAL::WARNING), 1);
    EXPECT_EQ(log.count("WEB: No verdict on the change within 30000 ms: withdrawn, not applied", GLOBAL::WARNING), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, WebLateChanges,
    ::testing::Values(
        WebLateChange{"config", "/api/v1/config",
                      R"({"system":{"ntp_server1":"a.pool.example.org"},"network":{"hostname":"dock-a"}})",
                      R"({"system":{"ntp_server1":"b.pool.example.org"},"network":{"hostname":"dock-b"}})",
                      [](INTERFACES::IContext& c) { return c.getSystemSettings()->getNtpServer1(); },
                      "a.pool.example.org", "b.pool.example.org",
                      [](INTERFACES::IContext& c) { return c.getSystemSettings()->getNtpServer1(); },
                      "a.pool.example.org",
                      {"config network ntp add a.pool.example.org", "config network hostname dock-a"}, "dock-b"},
        WebLateChange{"set_date", "/api/v1/config/set-date", R"({"date":"2024-05-06","time":"12:30:00"})",
                      R"({"date":"2031-01-02","time":"23:59:00"})",
                      [](INTERFACES::IContext& c) { return c.getSystemSettings()->getSystemTime(); }, "12:30:00",
                      "23:59:00",
                      [](INTERFACES::IContext& c) { return std::to_string(c.getSystemSettings()->getSystemNtpMode()); },
                      "0", {"config network ntp disable", "config system time 2024.05.06-12:30:00"}, "2031"}),
    [](const ::testing::TestParamInfo<WebLateChange>& info) { return std::string(info.param.name); });

}  // namespace
