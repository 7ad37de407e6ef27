/*
 * Checks which values the hub settings accept and which text they give for a connection state or
 * fault number. Each test works on a hub in memory through setters and getters, without XML or a
 * reader. A setter that refuses a value leaves the old one in place, so the tests first store a
 * known value and then try the doubtful one.
 */
#include <gtest/gtest.h>

#include "settings/BasicHubSettings.h"

namespace {

TEST(HubSettings, FreshHubIsConnectedWithTheDisconnectedFault) {
    GLOBAL::BasicHubSettings hub;
    EXPECT_EQ(hub.getHubId(), 0);
    EXPECT_EQ(hub.getConnected(), 2);
    EXPECT_EQ(hub.getConnectedText(), "Connected");
    EXPECT_EQ(hub.getFault(), 8);
    EXPECT_EQ(hub.getFaultText(), "Disconected");
}

TEST(HubSettings, HubIdIgnoresZeroOnly) {
    GLOBAL::BasicHubSettings hub;
    hub.setHubId(3);
    // Zero leaves the 3 in place, while the negative id below is stored.
    hub.setHubId(0);
    EXPECT_EQ(hub.getHubId(), 3);
    hub.setHubId(-1);
    EXPECT_EQ(hub.getHubId(), -1);
}

TEST(HubSettings, ConnectedStoresTheThreeKnownStatesOnly) {
    const struct {
        int value;
        int stored;
        const char* text;
    } cases[] = {
        {0, 0, "Unknown"}, {1, 1, "Disconnected"}, {2, 2, "Connected"}, {3, 1, "Disconnected"}, {-1, 1, "Disconnected"},
    };
    for (const auto& c : cases) {
        GLOBAL::BasicHubSettings hub;
        // A fresh hub starts at 2, so starting from 1 tells a kept value from a reset: 3 and -1
        // must leave 1.
        hub.setConnected(1);
        hub.setConnected(c.value);
        EXPECT_EQ(hub.getConnected(), c.stored) << c.value;
        EXPECT_EQ(hub.getConnectedText(), c.text) << c.value;
    }
}

TEST(HubSettings, FaultTexts) {
    // The position in the array is the fault number, so the order matters.
    const char* const texts[] = {"No_Fault", "RF_Power",        "RF_Power_On_Hub_1", "RF_Power_On_Hub_2",
                                 "RF_Power_On_Hub_3", "RF_Power_On_Hub_4", "No_Init", "Serial_Overflow",
                                 "Disconected"};
    GLOBAL::BasicHubSettings hub;
    for (int fault = 0; fault < 9; ++fault) {
        hub.setFault(fault);
        EXPECT_EQ(hub.getFaultText(), texts[fault]) << fault;
    }
    // Unlike the connection state, an unknown fault number is stored as given; only its text is
    // empty.
    for (int fault : {9, -1, 1000}) {
        hub.setFault(fault);
        EXPECT_EQ(hub.getFault(), fault);
        EXPECT_EQ(hub.getFaultText(), "") << fault;
    }
}

TEST(HubSettings, CloneIsIndependent) {
    GLOBAL::BasicHubSettings hub;
    hub.setHubId(4);
    hub.setConnected(0);
    hub.setFault(1);
    auto copy = hub.clone();
    EXPECT_EQ(copy->getHubId(), 4);
    EXPECT_EQ(copy->getConnected(), 0);
    EXPECT_EQ(copy->getFault(), 1);
    copy->setFault(5);
    EXPECT_EQ(hub.getFault(), 1);
}

}  // namespace
