// The device UID is filled by the thread that delivers the first context to the cloud
// connection and read by every thread that builds a topic or a message; whichever context
// comes first, every reader sees one UID, never a torn or changing one.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/Topics.h"
#include "modes/ContextFactory.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"

namespace {

using namespace CIM_Subsystem;

// Both contexts get the same serial number, so the two UIDs the test accepts differ through the
// MAC address alone.
std::shared_ptr<INTERFACES::IContext> contextOf(const std::string& mac) {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    context->getNetworkSettings()->setNetworkMacAddress(mac);
    context->getSystemSettings()->setInformationSerialNumber("37017090614");
    return context;
}

TEST(DeviceUidThreads, ConcurrentFirstContextsAgreeOnOneUid) {
    // The UID outlives a single test, so one left by an earlier test would win over both contexts
    // here.
    clearDeviceUidForTesting();
    const auto first = contextOf("00:16:25:00:00:01");
    const auto second = contextOf("00:16:25:00:00:02");
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Sized before the threads start: each thread writes its own element, so neither vector needs
    // a lock.
    std::vector<std::string> filled(2);
    std::vector<std::set<std::string>> seen(2);

    auto fill = [&](int index, const std::shared_ptr<INTERFACES::IContext>& context) {
        // Counts the thread in, then holds it at the gate until all four are there, so that fills
        // and reads overlap.
        ++ready;
        while (!go.load()) std::this_thread::yield();
        filled[index] = fillDeviceUid(context);
    };
    auto read = [&](int index) {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            const std::string topic = makeTopic(TOPIC_COMMAND_IN, "+");
            // Cuts the UID out of "tavelin/<uid>/command/+". The fixed parts are 18 characters, 8
            // of them in front, so a topic of 30 characters holds a UID of 12, and one built
            // before any fill gives an empty text.
            seen[index].insert(topic.substr(std::string("tavelin/").size(),
                                            topic.size() - std::string("tavelin//command/+").size()));
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(fill, 0, first);
    threads.emplace_back(fill, 1, second);
    threads.emplace_back(read, 0);
    threads.emplace_back(read, 1);
    while (ready.load() < 4) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();

    const std::string uid = deviceUid();
    EXPECT_TRUE(uid == makeDeviceUid("00:16:25:00:00:01", "37017090614") ||
                uid == makeDeviceUid("00:16:25:00:00:02", "37017090614"));
    EXPECT_EQ(filled[0], uid);
    EXPECT_EQ(filled[1], uid);
    // A set keeps one copy of each distinct reading, so a torn or replaced UID stays in it as an
    // extra entry.
    for (const auto& readings : seen) {
        for (const auto& text : readings) EXPECT_TRUE(text.empty() || text == uid) << text;
    }
    clearDeviceUidForTesting();
}

}  // namespace
