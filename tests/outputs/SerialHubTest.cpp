// The output hub with its serial output on the reader's own device paths (under the build's
// root prefix), where pseudo-terminals stand in for the two serial devices. The paths are
// shared with the program's end-to-end test, so these tests run alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/Receivers.h"
#include "core/ResponseEPC.h"
#include "outputs/CIM_Dispatcher.h"
#include "outputs/SerialOutput.h"
#include "settings/BasicComboSettings.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "tests/outputs/OutputsTestSupport.h"
#include "tests/support/PseudoTerminal.h"

namespace {

using outputs_test::eventually;
using outputs_test::TestContext;
using test_support::PseudoTerminal;

// The hub, recording the kind of each message it sends to the reader manager.
class RecordingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
    // The command thread calls notify below; it must end before this part goes.
    ~RecordingHub() override { stopCommandThread(); }
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        if (directed && target == INTERFACES::receiverHash(INTERFACES::Receiver::ReaderManager) &&
            !outputs_test::isLinkReport(*message)) {
            std::lock_guard<std::mutex> lock(mutex);
            toManager.push_back(message);
        }
        CIM_Dispatcher::notify(message, target, directed);
    }
    std::vector<std::shared_ptr<GLOBAL::Object>> sentToManager() {
        std::lock_guard<std::mutex> lock(mutex);
        return toManager;
    }
    bool observes(INTERFACES::IObserver* observer) const {
        const auto list = getObservers();
        return std::find(list.begin(), list.end(), observer) != list.end();
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> toManager;
};

std::shared_ptr<TestContext> context(bool serialPort, bool serialPrint, int comboMode = 0) {
    auto c = std::make_shared<TestContext>();
    c->getSystemSettings()->setEnabledRawTcpSocket(false);
    c->getSystemSettings()->setEnabledSerialPort(serialPort);
    c->getDataOutputSettings()->setEnableSerialEpcPrint(serialPrint);
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboMode(comboMode);
    c->setComboSettings(combo);
    return c;
}

std::shared_ptr<GLOBAL::ContextCapabilities> reader(int model, bool hubs) {
    auto capabilities = GLOBAL::makeCapabilities();
    capabilities->setSimulatedDefaults();
    capabilities->setModelNumber(model);
    if (hubs) capabilities->setHubVersions({{"hub-1", "1.0", "A"}});
    return capabilities;
}

std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

struct SerialHubFixture : ::testing::Test {
    PseudoTerminal ttyS1{GLOBAL::SERIAL_DEVICE_PATH};
    PseudoTerminal ttyUSB0{GLOBAL::SERIAL_USB_DEVICE_PATH};

    void SetUp() override {
        ASSERT_TRUE(ttyS1.isOpen());
        ASSERT_TRUE(ttyUSB0.isOpen());
    }
};

TEST_F(SerialHubFixture, TheSerialOutputIsAttachedByTheReaderModelItsHubsAndItsSettings) {
    const struct {
        const char* name;
        std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
        bool port, print;
        bool attached;
        const char* opened;  // the device open after the context, or nothing
    } cases[] = {
        {"before any capabilities", nullptr, true, true, false, nullptr},
        {"reader without hubs", reader(2001002, false), true, true, true, "ttyS1"},
        {"reader with hubs", reader(2001002, true), true, true, false, nullptr},
        {"model 2001052 with hubs", reader(2001052, true), true, true, true, "ttyUSB0"},
        {"printing off", reader(2001002, false), true, false, false, "ttyS1"},
        {"port off", reader(2001002, false), false, true, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHub hub;
        auto* serial = hub.getSerialOutput();
        if (c.capabilities) hub.update(c.capabilities);
        hub.update(context(c.port, c.print));
        EXPECT_EQ(hub.observes(serial), c.attached);
        EXPECT_EQ(serial->isPortOpen(), c.opened != nullptr);
        if (c.opened) {
            EXPECT_EQ(serial->getOpenedPath(), GLOBAL::rootPath(std::string("/dev/") + c.opened));
        }
        // Only an attached output gets tag lines.
        hub.update(tagLine("tag\n"));
        if (c.attached) {
            EXPECT_EQ((c.opened == std::string("ttyS1") ? ttyS1 : ttyUSB0).read(4), "tag\n");
        }
        // The serial output always has the hub as its observer.
        EXPECT_EQ(serial->getObservers(), std::vector<INTERFACES::IObserver*>{&hub});
    }
}

TEST_F(SerialHubFixture, CapabilitiesReachTheSerialOutputAndLeaveItDetachedUntilTheNextContext) {
    RecordingHub hub;
    auto* serial = hub.getSerialOutput();
    hub.update(reader(2001002, false));
    hub.update(context(true, true));
    ASSERT_TRUE(hub.observes(serial));
    ASSERT_EQ(serial->getOpenedPath(), GLOBAL::SERIAL_DEVICE_PATH);

    // With hubs on model 2001052 the serial output is on the USB device after the next
    // context: it learnt the model although detached.
    hub.update(reader(2001052, true));
    EXPECT_FALSE(hub.observes(serial));
    hub.update(context(true, true));
    EXPECT_TRUE(hub.observes(serial));
    EXPECT_EQ(serial->getOpenedPath(), GLOBAL::SERIAL_USB_DEVICE_PATH);
    hub.update(tagLine("on usb\n"));
    EXPECT_EQ(ttyUSB0.read(7), "on usb\n");
}

TEST_F(SerialHubFixture, WhatArrivesOnThePortReachesTheManagerThroughTheHub) {
    RecordingHub hub;
    hub.update(reader(2001002, false));
    hub.update(context(true, true));
    ASSERT_TRUE(hub.getSerialOutput()->isPortOpen());

    ttyS1.write("*d\r");
    ASSERT_TRUE(eventually([&] { return hub.sentToManager().size() == 1; }));
    EXPECT_EQ(hub.sentToManager()[0]->getType(), GLOBAL::COMMAND_RORA);

    hub.update(context(true, true, 2));
    ttyS1.write("3 1234\n");
    ASSERT_TRUE(eventually([&] { return hub.sentToManager().size() == 2; }));
    const auto combo = std::dynamic_pointer_cast<GLOBAL::ResponseComboEPC>(hub.sentToManager()[1]);
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->getAntenna(), 3);
    EXPECT_EQ(combo->getEpc(), "1234");
}

}  // namespace
