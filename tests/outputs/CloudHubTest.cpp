// The cloud connection inside the output hub, against a real mosquitto broker with TLS and
// required client certificates: its status texts reach the web API's status socket
// through the hub, and what data processing and the manager hand to the hub for the cloud
// reaches the broker.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "cloud/MQTTOutput.h"
#include "core/Response.h"
#include "dm/DM_Dispatcher.h"
#include "outputs/CIM_Dispatcher.h"
#include "tests/outputs/WebsocketPeer.h"
#include "tests/support/CloudDevice.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

namespace {

using namespace std::chrono_literals;
using test_support::BrokerWatcher;
using test_support::eventually;

// The hub with a real MQTT output that uses the test's device identity and broker port,
// wired as the hub wires its own: the output reports to the hub and observes it. The
// hub's own cloud output is never given a context, so it stays detached and idle.
class CloudHub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.ok) << broker.problem;
        port = test_support::freePort();
        WebServer::getInstance()->start(std::to_string(port), web.path, web.file("selfsigned.pem"));
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        hub = std::make_unique<CIM_Subsystem::CIM_Dispatcher>();
        cloud = std::make_unique<CIM_Subsystem::MQTTOutput>(test_support::deviceEndpoints(broker, device));
        cloud->attach(hub.get());
        hub->attach(cloud.get());
    }
    void TearDown() override {
        if (hub && cloud) hub->detach(cloud.get());
        cloud.reset();
        hub.reset();
        WebServer::getInstance()->stop();
    }

    // A client of the web API's status socket, open.
    std::unique_ptr<outputs_test::WebsocketPeer> statusSocket() {
        auto peer = outputs_test::WebsocketPeer::client("ws://127.0.0.1:" + std::to_string(port) +
                                                        WEB_Subsystem::WEB_Dispatcher::kStatusSocketUri);
        EXPECT_EQ(peer->next("open", test_support::kHelperWaitMs), "open");
        return peer;
    }
    // True once the socket has pushed a status whose cloud text is `text`.
    static bool pushes(outputs_test::WebsocketPeer& peer, const std::string& text) {
        const std::string wanted = "\"mqttStatus\":\"" + text + "\"";
        for (std::string line = peer.next("message ", 15000); !line.empty(); line = peer.next("message ", 15000)) {
            if (line.find(wanted) != std::string::npos) return true;
        }
        return false;
    }

    test_support::MosquittoBroker broker;
    test_support::TempFolder device{"tavelin-device"};
    test_support::TempFolder web{"tavelin-web"};
    int port = 0;
    std::unique_ptr<CIM_Subsystem::CIM_Dispatcher> hub;
    std::unique_ptr<CIM_Subsystem::MQTTOutput> cloud;
};

TEST_F(CloudHub, TheConnectionStatusReachesTheWebApiStatusSocket) {
    auto socket = statusSocket();
    cloud->update(test_support::cloudContext(true));
    EXPECT_TRUE(pushes(*socket, "Connected"));

    // Upgrade progress comes to the hub from the manager; its status text comes back.
    hub->update(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::UPGRADING, "image"));
    EXPECT_TRUE(pushes(*socket, "Upgrading"));

    // Switched off: the connection is closed and the user interface told so.
    cloud->update(test_support::cloudContext(false));
    EXPECT_TRUE(pushes(*socket, "Disconnected"));
}

TEST_F(CloudHub, DeviceStatusEveryPeriodAndUpgradeProgressReachTheBroker) {
    cloud->update(test_support::cloudContext(true));
    ASSERT_TRUE(eventually([&] { return cloud->getStateName() == "ready"; }, 10000));
    const std::string uid = cloud->getDeviceUid();
    BrokerWatcher watcher(broker, "nimbara/events/#");
    ASSERT_TRUE(watcher.isSubscribed());

    hub->update(std::make_shared<GLOBAL::ResponseImageStatus>(GLOBAL::DOWNLOADING, "image"));
    const std::string upgrade = watcher.waitFor("nimbara/events/upgrade/" + uid);
    EXPECT_NE(upgrade.find("\"device_uuid\":\"" + uid + "\",\"status\":\"DOWNLOAD\"}"), std::string::npos) << upgrade;

    // Data processing sends the device status every period (10 s on the reader, shorter
    // here) while the cloud is on; the hub passes it to the cloud output only.
    DM_Subsystem::DM_Dispatcher dataProcessing;
    dataProcessing.setKeepaliveTiming({1000ms, 200ms});
    dataProcessing.attach(hub.get());
    dataProcessing.update(test_support::cloudContext(true));
    ASSERT_TRUE(dataProcessing.isStatusThreadRunning());
    for (int i = 0; i < 2; ++i) {
        const std::string status = watcher.waitFor("nimbara/events/status/" + uid);
        EXPECT_NE(status.find("\"device_uuid\":\"" + uid + "\",\"antenna_connection\":["), std::string::npos)
            << status;
        EXPECT_NE(status.find(",\"reading_window\":false,\"reading_count\":0,\"communication_error\":false}"),
                  std::string::npos)
            << status;
    }
    dataProcessing.update(test_support::cloudContext(false));
    EXPECT_FALSE(dataProcessing.isStatusThreadRunning());
    dataProcessing.detach(hub.get());
}

}  // namespace
