/*
 * Checks how a ReaderProfile gets its values: from its own defaults, from key = value text, from a
 * file or from a known name. parseProfile, loadProfile and namedProfile each fill a profile passed
 * in by the caller and return whether they could; the first two also give the reason for a refusal
 * in a string. The text tests begin with a default profile, so a value that differs from the
 * default must have come from the text. A refusal has to leave the profile as it was.
 */
#include "sim/ReaderProfile.h"

#include <gtest/gtest.h>

using namespace SIM;

TEST(ReaderProfileTest, DefaultsDescribeAFourAntennaReader) {
    ReaderProfile p;
    EXPECT_EQ(p.maxAntennas, 4);
    // 87 entries between these ends fit an even step of 25: 1000 + 86 * 25 = 3150.
    ASSERT_EQ(p.transmitPower.size(), 87u);
    EXPECT_EQ(p.transmitPower.front(), 1000);
    EXPECT_EQ(p.transmitPower.back(), 3150);
    // A 0 and then 10 to 50 in steps of 1 make 1 + 41 = 42 entries.
    ASSERT_EQ(p.receiveSensitivity.size(), 42u);
    EXPECT_EQ(p.receiveSensitivity[0], 0);
    EXPECT_EQ(p.receiveSensitivity[1], 10);
    EXPECT_EQ(p.receiveSensitivity.back(), 50);
    EXPECT_FALSE(p.rfModes.empty());
}

TEST(ReaderProfileTest, FileValuesReplaceDefaults) {
    ReaderProfile p;
    std::string error;
    const std::string text =
        "# a two-antenna reader in the US\n"
        "model_number = 2001052\n"
        "antennas = 2\n"
        "connected_antennas = 1\n"
        "country_code = 840   # trailing comment\n"
        "region = 0\n"
        "hopping = 1\n"
        "power_table = 1500:100:3\n"
        "sensitivity_table = 0, 20, 30\n"
        "rf_mode = 1002,1,2,2,3,250000,2000,12500,12500,0\n"
        "rf_mode = 1003,0,4,2,3,160000,2000,25000,25000,0\n"
        "hub = H1,1.0,A,2,0\n"
        "hub = H2,1.1,B\n"
        "\n"
        "model_name = Shelf\n";
    ASSERT_TRUE(parseProfile(text, p, error)) << error;
    EXPECT_EQ(p.modelNumber, 2001052u);
    EXPECT_EQ(p.maxAntennas, 2);
    EXPECT_EQ(p.connectedAntennas, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(p.countryCode, 840);
    EXPECT_EQ(p.region, 0);
    EXPECT_TRUE(p.hopping);
    // Start, step and count: 1500:100:3 gives 1500, 1500 + 100 and 1500 + 200.
    EXPECT_EQ(p.transmitPower, (std::vector<std::int16_t>{1500, 1600, 1700}));
    EXPECT_EQ(p.receiveSensitivity, (std::vector<std::int16_t>{0, 20, 30}));
    // The defaults already hold modes, so a size of 2 shows that the text's modes replace them
    // while repeated rf_mode lines add up.
    ASSERT_EQ(p.rfModes.size(), 2u);
    EXPECT_EQ(p.rfModes[1].modeIdentifier, 1003u);
    EXPECT_EQ(p.rfModes[1].mValue, 4);
    EXPECT_FALSE(p.rfModes[1].drValue);
    ASSERT_EQ(p.hubs.size(), 2u);
    EXPECT_EQ(p.hubs[1].serialNumber, "H2");
    EXPECT_EQ(p.modelName, "Shelf");
}

TEST(ReaderProfileTest, BadLinesAreRefusedAndLeaveTheProfileUnchanged) {
    struct Case {
        const char* text;
        const char* errorPart;
    };
    // The table's values are signed 16-bit: 32000:1000:5 would pass 32767 at its second entry,
    // 33000.
    const Case cases[] = {
        {"model_number 5\n", "line 2"},
        {"colour = blue\n", "unknown key"},
        {"antennas = 0\n", "antennas"},
        {"antennas = 70000\n", "antennas"},
        {"gpis = -1\n", "gpis"},
        {"hopping = yes\n", "hopping"},
        {"\n\nfrequencies = 865700,abc\n", "line 4"},
        {"power_table = 1000:25:0\n", "power_table"},
        {"power_table = 32000:1000:5\n", "power_table"},
        {"rf_mode = 1,2,3\n", "rf_mode"},
        {"hub = only-serial\n", "hub"},
        {"region = 12x\n", "region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ReaderProfile p;
        std::string error;
        EXPECT_FALSE(parseProfile(std::string("model_number = 7\n") + c.text, p, error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        // Still the default: the 7 accepted from the first line must not survive the refusal of a
        // later one.
        EXPECT_EQ(p.modelNumber, 2001002u);
    }
}

TEST(ReaderProfileTest, MissingFileIsAnError) {
    ReaderProfile p;
    std::string error;
    EXPECT_FALSE(loadProfile("/nonexistent/profile.txt", p, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(ReaderProfileTest, NamedProfilesDescribeTheReadersTheyAreNamedFor) {
    ReaderProfile p;
    ASSERT_TRUE(namedProfile("fcc", p));
    EXPECT_TRUE(p.hopping);
    EXPECT_EQ(p.countryCode, 840);
    EXPECT_EQ(p.frequencies.front(), 902750u);
    EXPECT_EQ(p.frequencies.back(), 927250u);

    // p still holds the fcc values here, so a named profile has to reset hopping too.
    ASSERT_TRUE(namedProfile("etsi-upper", p));
    EXPECT_FALSE(p.hopping);
    EXPECT_EQ(p.frequencies, (std::vector<std::uint32_t>{916300, 917500, 918700, 919900}));

    ASSERT_TRUE(namedProfile("region13", p));
    EXPECT_EQ(p.region, 13);
    EXPECT_NE(p.countryCode, 76);
    EXPECT_TRUE(p.hopping);

    ASSERT_TRUE(namedProfile("2port", p));
    EXPECT_EQ(p.maxAntennas, 2);
    EXPECT_EQ(p.modelNumber, 2001052u);

    ASSERT_TRUE(namedProfile("no-auto-modes", p));
    for (const auto& m : p.rfModes) {
        EXPECT_NE(m.modeIdentifier, 1000u);
        EXPECT_NE(m.modeIdentifier, 1002u);
    }
    EXPECT_FALSE(p.rfModes.empty());

    ASSERT_TRUE(namedProfile("etsi", p));
    // p last held the profile without modes 1000 and 1002; matching the default count shows that
    // its shortened list is gone.
    const ReaderProfile defaults;
    EXPECT_EQ(p.frequencies, defaults.frequencies);
    EXPECT_EQ(p.rfModes.size(), defaults.rfModes.size());

    ReaderProfile kept = p;
    EXPECT_FALSE(namedProfile("mars", kept));
    EXPECT_EQ(kept.frequencies, p.frequencies);
}
