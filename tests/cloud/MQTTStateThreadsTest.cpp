// The connection's state, its context and the reader capabilities are switched and read by
// several threads at once: the bus thread that delivers contexts and capabilities, the
// client library's network thread that drives the state machine from its callbacks, and
// the publication threads that build messages from the context. Run under
// ThreadSanitizer (label "threads"), an unguarded member shows up as a data race here.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/cloud/MQTTRecordingOutput.h"
#include "tests/support/ReaderCapabilities.h"

namespace {

std::shared_ptr<INTERFACES::IContext> cloudContext() {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    // The MAC address the reader reported, which names the device.
    context->getNetworkSettings()->setNetworkMacAddress("0A:1B:2C:3D:4E:5F");
    auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
    cloud->setEnableNimbara(true);
    context->getSystemSettings()->setNimbaraSettings(cloud);
    return context;
}

TEST(MQTTStateThreads, StateContextAndCapabilitiesSurviveConcurrentSwitchesAndReads) {
    RecordingOutput output;
    constexpr int kRounds = 300;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto begin = [&] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
    };
    std::shared_ptr<GLOBAL::ContextCapabilities> lastCapabilities;
    std::vector<std::thread> threads;
    // The bus: new settings and new reader capabilities.
    threads.emplace_back([&] {
        begin();
        for (int i = 0; i < kRounds; ++i) {
            output.update(cloudContext());
            lastCapabilities = test_support::readerCapabilities();
            output.update(lastCapabilities);
        }
    });
    // The network thread: a connection that comes, becomes Ready and is lost.
    threads.emplace_back([&] {
        begin();
        for (int i = 0; i < kRounds; ++i) {
            output.getState()->connect();
            output.getState()->onConnected();
            output.getState()->onStart();
            output.getState()->onDisconnected();
            output.setStateInit();
        }
    });
    // A publication thread: messages built from what is current.
    threads.emplace_back([&] {
        begin();
        for (int i = 0; i < kRounds; ++i) {
            output.MQTTOutput::publishConfiguration();
            output.MQTTOutput::publishCapConfig();
            (void)output.getContext();
            (void)output.getCapabilities();
            (void)output.getStateName();
        }
    });
    while (ready.load() < 3) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();

    // Whatever the interleaving, the latest delivery is what the output holds, and every
    // round of the network thread went through the states in order.
    EXPECT_EQ(output.getCapabilities(), lastCapabilities);
    ASSERT_NE(output.getContext(), nullptr);
    EXPECT_EQ(output.getContext()->getType(), GLOBAL::CONTEXT_SUBMITTED);
    EXPECT_EQ(output.stateName(), "init");
    int connects = 0;
    int connected = 0;
    for (const auto& call : output.calls()) {
        connects += call == "connect[tryConnect]";
        connected += call == "reportStatus Connected[ready]";
    }
    EXPECT_EQ(connects, kRounds);
    EXPECT_EQ(connected, kRounds);
}

}  // namespace
