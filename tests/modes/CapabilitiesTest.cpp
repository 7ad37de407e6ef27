/*
 * Checks the capabilities object on its own, without a reader: its defaults, the variants for
 * single operation modes, and the operation modes offered for a model. The variants are copies of
 * a plain object that adjust sessions, antennas or the power table, and they keep their type when
 * cloned. Objects from the factory carry a service that works out the modes, and an object without
 * one offers none. The table tests spell out expected values in full, so a changed rule shows up
 * as a changed row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <typeinfo>
#include <unistd.h>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"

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
    // A plain object offers all four sessions. Most variants in the next test narrow this to 2 and
    // 3.
    EXPECT_EQ(caps.getSessions(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(caps.getApplicationVersion(), "3.1.3.0");
    EXPECT_TRUE(caps.isSerialPortAvailable());
    EXPECT_TRUE(caps.isKeyboardWedgeAvailable());
}

// Builds each variant from the same base and repeats the type checks on a clone, which must not
// fall back to the plain type. Tunnel2 stands apart: it answers isArch(), keeps four sessions and
// lowers the antennas from 4 to 2.
TEST(Capabilities, VariantsAnswerTheirPredicates) {
    ContextCapabilities base;
    base.setMaxAntennas(4);
    struct Case {
        const char* name;
        std::shared_ptr<ContextCapabilities> caps;
        // Pointers to const member functions fit this signature, since std::function calls them on
        // the object passed as argument.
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
        // This holds for the Tunnel2 variant too, so isTunnel2() cannot be used to recognise it.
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

// The base table has 88 entries, one at 975 and 87 from 1000 to 1000 + 25 * 86 = 3150. PortalPlus
// drops the entry below 1000 and, depending on region and country, also the top of the table.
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
    // A count of 87 keeps everything up to 3150, while 79 ends at 1000 + 25 * 78 = 2950. Region 13
    // gives both results: the full range with country 76, the shorter one with country 840.
    const Case cases[] = {{0, 840, 87}, {29, 840, 79}, {13, 76, 87}, {13, 840, 79}};
    for (const Case& c : cases) {
        base.setRegion(c.region);
        base.setCountryCode(c.country);
        // The variant is built after region and country are set on the base, because it works on a
        // copy of the base's values.
        const auto narrowed = GLOBAL::PortalPlusCapabilities(base).getTransmitPowerTable();
        ASSERT_EQ(narrowed.size(), c.count) << "region " << c.region;
        EXPECT_EQ(narrowed.front().index, 1);
        EXPECT_EQ(narrowed.front().transmitPowerValue, 1000);
        EXPECT_EQ(narrowed.back().index, static_cast<int>(c.count));
    }
    EXPECT_EQ(base.getTransmitPowerTable().size(), 88u) << "the plain object keeps the whole table";
}

TEST(Capabilities, SerialPortOfTheUsbModelFollowsItsDeviceFile) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tavelin-caps-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string device = std::string(folder) + "/ttyUSB0";

    ContextCapabilities caps;
    // Pointing the object at a file in the temporary folder keeps the result independent of
    // devices on the machine running the test.
    caps.setUsbSerialDevicePath(device);
    struct Case {
        int model;
        bool deviceExists;
        bool serial;
        bool keyboard;
    };
    // Just model 2001052 ties its serial port to the device file, and it has no keyboard wedge
    // either way. The other two rows leave the file out and still expect both.
    const Case cases[] = {
        {2001052, false, false, false}, {2001052, true, true, false},
        {2001002, false, true, true},   {0, false, true, true},
    };
    for (const Case& c : cases) {
        // Clears what an earlier turn may have created. On the first turn there is nothing to
        // remove, and the failure of that call is ignored.
        std::remove(device.c_str());
        if (c.deviceExists) {
            ASSERT_TRUE(GLOBAL::writeFileAtomically(device, ""));
        }
        caps.setModelNumber(c.model);
        EXPECT_EQ(caps.isSerialPortAvailable(), c.serial) << c.model << (c.deviceExists ? " with" : " without");
        EXPECT_EQ(caps.isKeyboardWedgeAvailable(), c.keyboard) << c.model;
        // The file is looked at on every call, not once.
        EXPECT_EQ(caps.clone()->isSerialPortAvailable(), c.serial) << "a copy looks at the same path";
    }
    // rmdir removes empty folders only, so the file has to go first.
    std::remove(device.c_str());
    rmdir(folder);
}

TEST(Capabilities, HubsMakeAntennaHubsTrue) {
    ContextCapabilities caps;
    caps.setHubVersions({{"S1", "F1", "P1"}});
    EXPECT_TRUE(caps.hasAntennaHubs());
}

TEST(Capabilities, NewObjectFromTheFactory) {
    const auto caps = GLOBAL::makeCapabilities();
    ASSERT_NE(caps, nullptr);
    EXPECT_NE(caps->getCapabilitiesService(), nullptr);
    // With no model set, the basic list is offered. Modes are compared in order and with repeats,
    // so the second 0 counts.
    EXPECT_EQ(caps->getOperationModes(), (std::vector<int>{0, 1, 6, 0}));
    // An import that never ran has a value of its own, so it cannot be taken for the result 0 of a
    // complete one.
    EXPECT_EQ(caps->getImportResult(), GLOBAL::CAPABILITIES_IMPORT_NOT_RUN);
    EXPECT_FALSE(caps->isImportComplete());
    // Both objects are alive during the comparison, so the second service cannot have reused the
    // address of the first.
    EXPECT_NE(GLOBAL::makeCapabilities()->getCapabilitiesService(), caps->getCapabilitiesService())
        << "every object gets its own service chain";
}

TEST(Capabilities, WithoutServiceNoModesAreOffered) {
    ContextCapabilities caps(nullptr);
    // This model has modes when a service is present, so the empty list comes from the missing
    // service and not from an unknown model.
    caps.setModelNumber(2001002);
    EXPECT_TRUE(caps.getOperationModes().empty());
}

// The operation modes a reader offers, by model, antenna hubs, country code and region.
TEST(Capabilities, OperationModesPerReader) {
    struct Case {
        int model;
        bool hubs;
        int country;
        int region;
        std::vector<int> modes;
    };
    // Rows for one model differ in one or two inputs to show what each does. For 2001002 without
    // hubs, region 29 gives 0, 1, 6, 7, 0 and region 13 gives 0, 1, 6, 5, 2, 0; country 840 or 0
    // then appends 8 and 9, while 124 and 76 append nothing. Hubs remove both from this model, but
    // 2001001 keeps its 8 with hubs, and 2001052 keeps 9 and loses 8. The unknown model 1234567
    // gets the basic list.
    const Case cases[] = {
        {2001001, false, 840, 0, {0, 1, 6, 7, 0, 8}},
        {2001001, true, 840, 0, {0, 1, 6, 7, 0, 8}},
        {2001001, true, 0, 29, {0, 1, 6, 7, 0, 8}},
        {2001001, false, 124, 0, {0, 1, 6, 7, 0}},
        {2001002, true, 840, 0, {0, 1, 6, 7, 0}},
        {2001002, true, 840, 13, {0, 1, 6, 7, 0}},
        {2001002, false, 840, 29, {0, 1, 6, 7, 0, 8, 9}},
        {2001002, false, 124, 29, {0, 1, 6, 7, 0}},
        {2001002, false, 76, 13, {0, 1, 6, 5, 2, 0}},
        {2001002, false, 0, 13, {0, 1, 6, 5, 2, 0, 8, 9}},
        {2001002, false, 840, 0, {0, 1, 4, 6, 7, 2, 3, 5, 0, 8, 9}},
        {2001002, false, 124, 7, {0, 1, 4, 6, 7, 2, 3, 5, 0}},
        {2001003, false, 840, 0, {0, 1, 0}},
        {2001003, true, 124, 0, {0, 1, 0}},
        {2001009, true, 840, 0, {0, 1, 6, 0}},
        {2001009, false, 840, 0, {0, 1, 6, 0, 8}},
        {2001009, false, 124, 0, {0, 1, 6, 0}},
        {2001052, true, 0, 0, {0, 1, 6, 7, 2, 3, 10, 0, 9}},
        {2001052, false, 840, 0, {0, 1, 6, 7, 2, 3, 10, 0, 8, 9}},
        {2001052, false, 124, 0, {0, 1, 6, 7, 2, 3, 10, 0}},
        {1234567, false, 840, 0, {0, 1, 6, 0}},
        {1234567, true, 0, 13, {0, 1, 6, 0}},
    };
    for (const Case& c : cases) {
        const auto caps = GLOBAL::makeCapabilities();
        caps->setModelNumber(c.model);
        if (c.hubs) caps->setHubVersions({{"HUB1", "1.0", "A"}});
        caps->setCountryCode(c.country);
        caps->setRegion(c.region);
        EXPECT_EQ(caps->getOperationModes(), c.modes)
            << "model " << c.model << (c.hubs ? " with hubs" : "") << ", country " << c.country << ", region "
            << c.region;
    }
}

// Turns one base object into a copy for each mode and checks its exact type, the values carried
// over and its service. Modes without a variant, including the unknown 11 and -3, give a plain
// object and not null.
TEST(Capabilities, CopyForEachOperationMode) {
    const auto base = GLOBAL::makeCapabilities();
    base->setModelNumber(2001002);
    base->setMaxAntennas(4);
    base->setRegion(7);
    struct Case {
        int mode;
        // type_info cannot be copied, so the row holds a reference. The objects behind typeid live
        // until the program ends.
        const std::type_info& type;
        int antennas;
    };
    const Case cases[] = {
        {0, typeid(ContextCapabilities), 4},
        {1, typeid(ContextCapabilities), 4},
        {2, typeid(GLOBAL::LiteCabCapabilities), 4},
        {3, typeid(GLOBAL::CabCapabilities), 4},
        {4, typeid(GLOBAL::PortalCapabilities), 4},
        {5, typeid(GLOBAL::PortalPlusCapabilities), 4},
        {6, typeid(ContextCapabilities), 4},
        {7, typeid(GLOBAL::ArchCapabilities), 4},
        {8, typeid(ContextCapabilities), 4},
        {9, typeid(GLOBAL::Tunnel2Capabilities), 2},
        {10, typeid(GLOBAL::Portal201Capabilities), 4},
        {11, typeid(ContextCapabilities), 4},
        {-3, typeid(ContextCapabilities), 4},
    };
    for (const Case& c : cases) {
        const auto copy = GLOBAL::makeCapabilitiesForMode(base, c.mode);
        ASSERT_NE(copy, nullptr) << c.mode;
        // typeid on the dereferenced pointer gives the type of the object itself. Unlike the
        // predicates, it tells Tunnel2 from Arch.
        EXPECT_EQ(typeid(*copy), c.type) << "mode " << c.mode;
        EXPECT_EQ(copy->getMaxAntennas(), c.antennas) << "mode " << c.mode;
        EXPECT_EQ(copy->getModelNumber(), 2001002);
        EXPECT_EQ(copy->getRegion(), 7);
        ASSERT_NE(copy->getCapabilitiesService(), nullptr);
        EXPECT_NE(copy->getCapabilitiesService(), base->getCapabilitiesService()) << "a fresh chain";
        // The chain is new but must reach the same answer, since model, hubs, country and region
        // come along with the copy.
        EXPECT_EQ(copy->getOperationModes(), base->getOperationModes());
    }

    const auto tunnel = GLOBAL::makeCapabilitiesForMode(base, 9);
    EXPECT_TRUE(tunnel->isArch());
    EXPECT_FALSE(tunnel->isTunnel2());
    EXPECT_TRUE(GLOBAL::makeCapabilitiesForMode(base, 8)->isBasic());

    base->setRegion(13);
    EXPECT_EQ(tunnel->getRegion(), 7) << "later changes of the base do not reach a copy";

    const auto clone = tunnel->clone();
    EXPECT_EQ(typeid(*clone), typeid(GLOBAL::Tunnel2Capabilities));
    EXPECT_EQ(clone->getCapabilitiesService(), tunnel->getCapabilitiesService()) << "clones share their chain";

    // Without a base there is nothing to copy, and the result is null instead of an empty object.
    EXPECT_EQ(GLOBAL::makeCapabilitiesForMode(nullptr, 2), nullptr);
}

// Region and RF modes are filled beforehand so that the end of the test can show that the defaults
// leave them alone. The other values are those expected for a reader that is simulated, not
// imported.
TEST(Capabilities, SimulatedDefaults) {
    const auto caps = GLOBAL::makeCapabilities();
    caps->setRegion(29);
    caps->setRfModeTable({{1002, 1, 0, 4, 2, 3, 320000, 2000, 20000, 20000, 0}});
    caps->setSimulatedDefaults();

    EXPECT_FALSE(caps->canSetAntennaProperties());
    EXPECT_TRUE(caps->hasUtcClock());
    EXPECT_EQ(caps->getModelNumber(), 2001002);
    EXPECT_EQ(caps->getManufacturer(), 25882);
    EXPECT_EQ(caps->getMaxAntennas(), 4);
    EXPECT_EQ(caps->getReaderFirmwareVersion(), "5.6.2.240");

    const auto sensitivities = caps->getReceiveSensitivityTable();
    // The entries checked fit a 0 followed by 10 to 50 in steps of one: 1 + 41 = 42 entries, with
    // index 42 holding 50.
    ASSERT_EQ(sensitivities.size(), 42u);
    EXPECT_EQ(sensitivities[0].index, 1);
    EXPECT_EQ(sensitivities[0].receiveSensitivityValue, 0);
    EXPECT_EQ(sensitivities[1].index, 2);
    EXPECT_EQ(sensitivities[1].receiveSensitivityValue, 10);
    EXPECT_EQ(sensitivities[41].index, 42);
    EXPECT_EQ(sensitivities[41].receiveSensitivityValue, 50);
    for (const auto& entry : sensitivities) EXPECT_EQ(entry.dBmOffset, -80);

    EXPECT_EQ(caps->getNumGpis(), 4);
    EXPECT_EQ(caps->getNumGpos(), 4);
    const auto protocols = caps->getAntennaAirProtocols();
    ASSERT_EQ(protocols.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(protocols[i].antennaId, i + 1);
        EXPECT_EQ(protocols[i].protocols, "EPCGlobalClass1Gen2");
    }

    EXPECT_FALSE(caps->canDoRfSurvey());
    EXPECT_TRUE(caps->canReportBufferFillWarning());
    EXPECT_FALSE(caps->supportsClientRequestOpSpec());
    EXPECT_FALSE(caps->canDoTagInventoryStateAwareSingulation());
    EXPECT_TRUE(caps->supportsEventAndReportHolding());
    EXPECT_EQ(caps->getMaxPriorityLevels(), 1);
    EXPECT_EQ(caps->getClientRequestOpSpecTimeout(), 0);
    EXPECT_EQ(caps->getMaxRoSpecs(), 1);
    EXPECT_EQ(caps->getMaxSpecsPerRoSpec(), 32);
    EXPECT_EQ(caps->getMaxInventoryParameterSpecsPerAiSpec(), 1);
    EXPECT_EQ(caps->getMaxAccessSpecs(), 1508);
    EXPECT_EQ(caps->getMaxOpSpecsPerAccessSpec(), 8);
    EXPECT_EQ(caps->getCountryCode(), 0);
    EXPECT_EQ(caps->getCommunicationsStandard(), 2);

    const auto powers = caps->getTransmitPowerTable();
    ASSERT_EQ(powers.size(), 87u);
    EXPECT_EQ(powers.front().index, 1);
    EXPECT_EQ(powers.front().transmitPowerValue, 1000);
    EXPECT_EQ(powers[1].transmitPowerValue, 1025);
    EXPECT_EQ(powers.back().index, 87);
    // 87 entries in steps of 25 starting at 1000 end at 1000 + 25 * 86 = 3150.
    EXPECT_EQ(powers.back().transmitPowerValue, 3150);

    EXPECT_FALSE(caps->hasFrequencyHopping());
    const auto frequencies = caps->getFrequencyTable();
    ASSERT_EQ(frequencies.size(), 4u);
    const int kHz[] = {865700, 866300, 866900, 867500};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frequencies[i].position, i + 1);
        EXPECT_EQ(frequencies[i].frequency, kHz[i]);
    }

    // Left as they were.
    EXPECT_EQ(caps->getRegion(), 29);
    ASSERT_EQ(caps->getRfModeTable().size(), 1u);
    EXPECT_EQ(caps->getRfModeTable()[0].modeIdentifier, 1002);
    // The C1G2 and version fields stay at their initial values, because the simulated defaults do
    // not cover them.
    EXPECT_EQ(caps->getMaxSelectFiltersPerQuery(), 0);
    EXPECT_FALSE(caps->canSupportBlockErase());
    EXPECT_EQ(caps->getModelName(), "");
    EXPECT_FALSE(caps->hasAntennaHubs());
}

}  // namespace
