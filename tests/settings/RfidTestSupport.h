#pragma once

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/ContextCapabilities.h"
#include "settings/SettingsXml.h"
#include "tests/settings/SectionTestSupport.h"

namespace rfid_test {

using settings_test::errorText;

// A document whose RFIDSettings element holds `inner`.
inline std::unique_ptr<tinyxml2::XMLDocument> rfidDoc(const std::string& inner) {
    return settings_test::parseDoc("<?xml version=\"1.0\" ?><TavelinSettings><RFIDSettings>" + inner +
                 "</RFIDSettings></TavelinSettings>");
}

// Power levels from `low` to `high` (hundredths of a dBm) in steps of `step`.
inline std::vector<GLOBAL::TransmitPowerEntry> powerLevels(int low, int high, int step) {
    std::vector<GLOBAL::TransmitPowerEntry> table;
    int index = 1;
    for (int power = low; power <= high; power += step) {
        table.push_back({index++, power});
    }
    return table;
}

// A reader with four antenna ports and four GPIs/GPOs, powers 1000 to 3000 in steps of 25,
// receive sensitivities -70 and -60 dBm (value + offset -80), and RF modes 1000 and 1002.
inline std::shared_ptr<GLOBAL::ContextCapabilities> reader() {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setMaxAntennas(4);
    caps->setNumGpis(4);
    caps->setNumGpos(4);
    caps->setTransmitPowerTable(powerLevels(1000, 3000, 25));
    caps->setReceiveSensitivityTable({{1, 10, -80}, {2, 20, -80}});
    GLOBAL::RfModeEntry mode1000;
    mode1000.modeIdentifier = 1000;
    GLOBAL::RfModeEntry mode1002;
    mode1002.modeIdentifier = 1002;
    caps->setRfModeTable({mode1000, mode1002});
    return caps;
}

// The same reader seen through a mode-specific capabilities variant.
template <class Variant>
std::shared_ptr<GLOBAL::ContextCapabilities> as(const std::shared_ptr<GLOBAL::ContextCapabilities>& base) {
    return std::make_shared<Variant>(*base);
}

// A setter with a range rule: every value of `stored` is taken, every value of `ignored`
// leaves the last stored one in place.
template <class Object, class Class>
void expectSetterRange(Object& object, void (Class::*set)(int), int (Class::*get)() const,
                       const std::vector<int>& stored, const std::vector<int>& ignored, const std::string& name) {
    for (int value : stored) {
        (object.*set)(value);
        EXPECT_EQ((object.*get)(), value) << name;
    }
    const int kept = (object.*get)();
    for (int value : ignored) {
        (object.*set)(value);
        EXPECT_EQ((object.*get)(), kept) << name << " " << value;
    }
}

}  // namespace rfid_test
