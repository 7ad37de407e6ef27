#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "modes/ContextCapabilities.h"

namespace {

using GLOBAL::ContextCapabilities;

TEST(Capabilities, NewObjectIsEmptyAndBasic) {
    ContextCapabilities caps;
    EXPECT_EQ(caps.getType(), 2);
    EXPECT_TRUE(caps.isBasic());
    EXPECT_FALSE(caps.isArch() || caps.isCab() || caps.isLiteCab() || caps.isPortal() || caps.isPortalPlus() ||
                 caps.isPortal201() || caps.isTunnel2());
    EXPECT_EQ(caps.getMaxAntennas(), 0);
    EXPECT_EQ(caps.getMaxSelectFiltersPerQuery(), 0);
    EXPECT_TRUE(caps.getReceiveSensitivityTable().empty());
    EXPECT_TRUE(caps.getTransmitPowerTable().empty());
    EXPECT_TRUE(caps.getRfModeTable().empty());
    EXPECT_FALSE(caps.hasAntennaHubs());
    EXPECT_EQ(caps.getSessions(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(caps.getApplicationVersion(), "3.1.3.0");
    EXPECT_TRUE(caps.isSerialPortAvailable());
    EXPECT_TRUE(caps.isKeyboardWedgeAvailable());
}

TEST(Capabilities, VariantsAnswerTheirPredicates) {
    ContextCapabilities base;
    base.setMaxAntennas(4);
    struct Case {
        const char* name;
        std::shared_ptr<ContextCapabilities> caps;
        std::function<bool(const ContextCapabilities&)> predicate;
        std::vector<int> sessions;
        int antennas;
    };
    const Case cases[] = {
        {"LiteCab", std::make_shared<GLOBAL::LiteCabCapabilities>(base), &ContextCapabilities::isLiteCab, {2, 3}, 4},
        {"Cab", std::make_shared<GLOBAL::CabCapabilities>(base), &ContextCapabilities::isCab, {2, 3}, 4},
        {"Portal", std::make_shared<GLOBAL::PortalCapabilities>(base), &ContextCapabilities::isPortal, {2, 3}, 4},
        {"PortalPlus", std::make_shared<GLOBAL::PortalPlusCapabilities>(base), &ContextCapabilities::isPortalPlus,
         {2, 3}, 4},
        {"Arch", std::make_shared<GLOBAL::ArchCapabilities>(base), &ContextCapabilities::isArch, {2, 3}, 4},
        {"Tunnel2", std::make_shared<GLOBAL::Tunnel2Capabilities>(base), &ContextCapabilities::isArch, {0, 1, 2, 3}, 2},
        {"Portal201", std::make_shared<GLOBAL::Portal201Capabilities>(base), &ContextCapabilities::isPortal201, {2, 3},
         4},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.caps->isBasic()) << c.name;
        EXPECT_FALSE(c.caps->isTunnel2()) << c.name;
        EXPECT_TRUE(c.predicate(*c.caps)) << c.name;
        EXPECT_EQ(c.caps->getSessions(), c.sessions) << c.name;
        EXPECT_EQ(c.caps->getMaxAntennas(), c.antennas) << c.name;
        const auto copy = c.caps->clone();
        EXPECT_TRUE(c.predicate(*copy)) << c.name << " clone";
        EXPECT_FALSE(copy->isBasic()) << c.name << " clone";
    }
}

TEST(Capabilities, CloneIsIndependent) {
    auto caps = std::make_shared<GLOBAL::ArchCapabilities>(ContextCapabilities());
    auto copy = caps->clone();
    copy->setRegion(7);
    EXPECT_EQ(caps->getRegion(), 0);
    EXPECT_EQ(copy->getRegion(), 7);
}

TEST(Capabilities, PortalPlusNarrowsThePowerTableByRegion) {
    ContextCapabilities base;
    std::vector<GLOBAL::TransmitPowerEntry> table;
    table.push_back({0, 975});  // below every window
    for (int i = 0; i < 87; ++i) table.push_back({i + 1, 1000 + 25 * i});
    base.setTransmitPowerTable(table);

    struct Case {
        int region;
        int country;
        std::size_t count;
    };
    const Case cases[] = {{0, 840, 87}, {29, 840, 79}, {13, 76, 87}, {13, 840, 79}};
    for (const Case& c : cases) {
        base.setRegion(c.region);
        base.setCountryCode(c.country);
        const auto narrowed = GLOBAL::PortalPlusCapabilities(base).getTransmitPowerTable();
        ASSERT_EQ(narrowed.size(), c.count) << "region " << c.region;
        EXPECT_EQ(narrowed.front().index, 1);
        EXPECT_EQ(narrowed.front().transmitPowerValue, 1000);
        EXPECT_EQ(narrowed.back().index, static_cast<int>(c.count));
    }
    EXPECT_EQ(base.getTransmitPowerTable().size(), 88u) << "the plain object keeps the whole table";
}

TEST(Capabilities, SerialAndKeyboardByModel) {
    ContextCapabilities caps;
    caps.setModelNumber(2001002);
    EXPECT_TRUE(caps.isSerialPortAvailable());
    EXPECT_TRUE(caps.isKeyboardWedgeAvailable());
    caps.setModelNumber(2001052);
    EXPECT_FALSE(caps.isKeyboardWedgeAvailable());
    EXPECT_EQ(caps.isSerialPortAvailable(), GLOBAL::fileExists(GLOBAL::SERIAL_USB_DEVICE_PATH));
}

TEST(Capabilities, HubsMakeAntennaHubsTrue) {
    ContextCapabilities caps;
    caps.setHubVersions({{"S1", "F1", "P1"}});
    EXPECT_TRUE(caps.hasAntennaHubs());
}

}  // namespace
