#pragma once

// The fixture of the suites where the configuration changes by other ways than a document
// sent to the web API, and where the reader's own system has its say in a change: the real
// reader manager, its output hub and web API, the simulated reader and the fake reader
// shell, which holds the hub where a test wants it (a change whose host name it holds).

#include "tests/manager/ReaderManagerTestSupport.h"

#include <filesystem>
#include <future>

#include "core/Constants.h"
#include "outputs/RawTCPOutput.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/Loopback.h"
#include "tests/support/WebApiByCurl.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

using namespace ReaderManagerTest;

namespace whole_changes {

using test_support::TcpClient;
using test_support::WebAnswer;

inline const char* const kHeldHostName = "config network hostname";

class WholeChanges : public StartedManager, protected test_support::WebApiClient {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        // The reader's own files, where the web API takes its uploads (the test runs on a
        // root prefix of its own).
        mainPath = GLOBAL::CONFIG_FILE_PATH;
        shadowPath = GLOBAL::CONFIG_SHADOW_FILE_PATH;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(mainPath).parent_path(), ignored);
        writeFile(mainPath, configurationText(GLOBAL::EXPERT, readerNamed("from-the-file")));
        webPort = test_support::freePort();
        WebServer::getInstance()->start(std::to_string(webPort), folder.path, folder.path + "/selfsigned.pem");
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        auto options = recorder.options(sim->getPort(), folder.path);
        options.configPath = mainPath;
        options.shadowPath = shadowPath;
        options.hub.webChanges.verdictTimeout = std::chrono::milliseconds(test_support::kHangBoundMs);
        options.hub.webChanges.turnPatience = std::chrono::milliseconds(test_support::kHangBoundMs);
        options.hub.webChanges.shellTimeout = std::chrono::milliseconds(test_support::kHangBoundMs);
        ASSERT_NO_FATAL_FAILURE(startManagerWithShell(options));
        const WebAnswer login =
            request("POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
        ASSERT_EQ(login.status, 200) << login.body;
        token = login.body;
    }
    void TearDown() override {
        if (shell) shell->release();
        rawClient.reset();
        waitForLater();
        WebServer::getInstance()->stop();
        StartedManager::TearDown();
    }

    CIM_Subsystem::CIM_Dispatcher& hub() { return *manager->getOutputHub(); }
    std::shared_ptr<INTERFACES::IContext> inForce() { return manager->getContext(); }

    // Waits until `count` web changes hold or wait for their turn.
    void inTheLine(std::size_t count) {
        auto& web = *hub().getWebApi();
        ASSERT_TRUE(eventually([&] { return web.changesInLine() == count; }, test_support::kHangBoundMs))
            << web.changesInLine() << " changes in the line, not " << count;
    }
    bool ran(const std::string& command) {
        const auto commands = shell->commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    // A change of the host name, held by the fake reader shell in the manager's hands: the
    // hub comes to nothing else until the test lets it go.
    std::shared_future<WebAnswer> holdTheHubWithAChange(const std::string& hostName) {
        shell->forgetCalls();
        EXPECT_TRUE(shell->hold(kHeldHostName));
        auto change = postConfig(R"({"network":{"hostname":")" + hostName + "\"}}");
        EXPECT_TRUE(eventually([&] { return ran(std::string(kHeldHostName) + " " + hostName); },
                               test_support::kHangBoundMs))
            << logText();
        return change;
    }
    // A text command typed by a client of the raw TCP port (on in the test's configuration).
    void typeOnTheRawPort(const std::string& line) {
        if (!rawClient) {
            const auto system = inForce()->getSystemSettings();
            ASSERT_TRUE(system->getEnabledRawTcpSocket());
            rawClient = std::make_unique<TcpClient>(system->getTcpPort());
            ASSERT_TRUE(rawClient->isConnected());
            ASSERT_TRUE(eventually([&] { return hub().getRawTCPOutput()->getClientCount() == 1; },
                                   test_support::kHangBoundMs));
        }
        rawClient->write(line + "\r\n");
    }
    std::shared_ptr<INTERFACES::IContext> storedIn(const std::string& path) {
        GLOBAL::DefaultSettingsService service(path);
        auto context = GLOBAL::createContext(manager->getCapabilities(), service.readOperationMode());
        service.load(context);
        return context;
    }
    // Port `port` of the GPO section as configured, or as in use.
    std::shared_ptr<INTERFACES::IGPOItem> gpoPort(const std::shared_ptr<INTERFACES::IContext>& context, int port,
                                                  bool inUse = false) {
        const auto section = inUse ? context->getGPOSettingsInUse() : context->getGPOSettings();
        for (const auto& item : section->getGPOItems()) {
            if (item && item->getPort() == port) return item;
        }
        return nullptr;
    }

    std::unique_ptr<TcpClient> rawClient;
};

}  // namespace whole_changes
