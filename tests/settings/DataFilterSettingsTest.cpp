/*
 * Checks the data filter section: the text it writes, what it takes from a document, its setters
 * and its validity check, and then the dual section that wraps it to add a peak filter. Tests
 * change a section through setters, a load or the peer class, and then compare getters, the toXML
 * text or the message from check. Each way in has rules of its own: a load range-tests some
 * numbers but stores mask entries as read, setters ignore some values, and check judges whatever
 * is stored. The two lists differ as well, since a load fills the existing Gen2 entries in place
 * but rebuilds the software list. The dual tests look at both the wrapper and the section inside
 * it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/BasicDataFilterSettings.h"
#include "settings/DualDataFilterSettings.h"
#include "tests/settings/SectionTestSupport.h"

namespace GLOBAL {

// Puts values into the section that its setters and load never let in.
class BasicDataFilterSettingsTestPeer {
public:
    // Writes the field directly, so that check can meet values such as 501 or -1.
    static void setReadingWindows(BasicDataFilterSettings& s, int v) { s.NumberOfReadingWindows = v; }
    static void setTimeWindow(BasicDataFilterSettings& s, int v) { s.TimeWindowDuration = v; }
};

}  // namespace GLOBAL

namespace {

using FilterPeer = GLOBAL::BasicDataFilterSettingsTestPeer;
using GLOBAL::BasicDataFilterSettings;
using GLOBAL::DualDataFilterSettings;
using GLOBAL::Gen2Codemask;
using GLOBAL::SwCodemask;
using settings_test::errorText;
using settings_test::readerCapabilities;

// The default section holds two Gen2 entries and one software entry with four antenna flags,
// numbered from 1 in the element names. Tests compare it as a whole, so the order of elements
// matters as much as their values.
const std::string kDefaultFilterText =
    "<DataFilterSettings><lock_code_mode>0</lock_code_mode><number_of_reading_windows>1</number_of_reading_windows>"
    "<time_window_duration>1</time_window_duration><enable_gen2_codemask_1>0</enable_gen2_codemask_1>"
    "<gen2_codemask_encoding_1>0</gen2_codemask_encoding_1><gen2_codemask_1></gen2_codemask_1>"
    "<gen2_codemask_bit_pointer_1>0</gen2_codemask_bit_pointer_1><gen2_codemask_mode_1>1</gen2_codemask_mode_1>"
    "<enable_gen2_codemask_2>0</enable_gen2_codemask_2><gen2_codemask_encoding_2>0</gen2_codemask_encoding_2>"
    "<gen2_codemask_2></gen2_codemask_2><gen2_codemask_bit_pointer_2>0</gen2_codemask_bit_pointer_2>"
    "<gen2_codemask_mode_2>1</gen2_codemask_mode_2><enable_sw_codemask_1>0</enable_sw_codemask_1>"
    "<sw_codemask_1></sw_codemask_1><sw_codemask_mode_1>1</sw_codemask_mode_1>"
    "<sw_codemask_antenna_1>0000</sw_codemask_antenna_1></DataFilterSettings>";

// Callers pass .get() of the returned pointer straight into load, so the document is destroyed at
// the end of that statement. A section has to copy what it reads and keep no pointer into the
// document.
std::unique_ptr<tinyxml2::XMLDocument> filterDoc(const std::string& body) {
    return settings_test::sectionDocument("DataFilterSettings", body);
}

// A Gen2 entry whose every field differs from the default, to see what a load changed.
Gen2Codemask marked(int n) {
    Gen2Codemask entry;
    entry.enable = true;
    entry.encoding = 1;
    entry.mode = 0;
    // The number makes entries distinguishable: marked(1) has bit pointer 101 and mask MARK1,
    // marked(2) has 102 and MARK2.
    entry.bitPointer = 100 + n;
    entry.mask = "MARK" + std::to_string(n);
    return entry;
}

// Encoding 0, bit pointer 32 and mode 1 are fixed, and the first two differ from what marked()
// sets, so they show whether an entry was loaded. The enable and mask texts go in unescaped and
// must already be valid XML text.
std::string gen2Elements(int n, const std::string& enable, const std::string& mask) {
    const std::string i = std::to_string(n);
    return "<enable_gen2_codemask_" + i + ">" + enable + "</enable_gen2_codemask_" + i + "><gen2_codemask_encoding_" + i +
           ">0</gen2_codemask_encoding_" + i + "><gen2_codemask_" + i + ">" + mask + "</gen2_codemask_" + i +
           "><gen2_codemask_bit_pointer_" + i + ">32</gen2_codemask_bit_pointer_" + i + "><gen2_codemask_mode_" + i +
           ">1</gen2_codemask_mode_" + i + ">";
}

// Takes each value as text, so a test can also write ones that are not numbers, such as a mode of
// abc. Nothing is escaped here either.
std::string swElements(int n, const std::string& enable, const std::string& mask, const std::string& mode,
                       const std::string& antennas) {
    const std::string i = std::to_string(n);
    return "<enable_sw_codemask_" + i + ">" + enable + "</enable_sw_codemask_" + i + "><sw_codemask_" + i + ">" + mask +
           "</sw_codemask_" + i + "><sw_codemask_mode_" + i + ">" + mode + "</sw_codemask_mode_" + i +
           "><sw_codemask_antenna_" + i + ">" + antennas + "</sw_codemask_antenna_" + i + ">";
}

BasicDataFilterSettings withGen2(std::vector<Gen2Codemask> entries) {
    BasicDataFilterSettings s;
    // A default section already has two Gen2 entries, so they are removed before the given ones
    // are added. The software list keeps its one default entry.
    s.clearGen2Codemasks();
    for (const Gen2Codemask& e : entries) s.addGen2Codemask(e);
    return s;
}

// ---- Writing ----

TEST(DataFilterSettings, DefaultSectionWritesTheDocumentedTextAndPasses) {
    BasicDataFilterSettings s;
    EXPECT_EQ(s.toXML(), kDefaultFilterText);
    EXPECT_EQ(s.check(readerCapabilities()), nullptr);
    // The check must also work without reader capabilities.
    EXPECT_EQ(s.check(nullptr), nullptr);
}

TEST(DataFilterSettings, TextValuesAreEscapedAndReadBack) {
    BasicDataFilterSettings s;
    // Removes the default software entry so that the new rule is written with index 1, the index
    // searched for below.
    s.clearSwCodemasks();
    SwCodemask rule;
    rule.mask = "a&b";
    s.addSwCodemask(rule);
    s.setGen2Codemask1("<1F>");
    const std::string xml = s.toXML();
    EXPECT_NE(xml.find("<sw_codemask_1>a&amp;b</sw_codemask_1>"), std::string::npos);
    EXPECT_NE(xml.find("<gen2_codemask_1>&lt;1F&gt;</gen2_codemask_1>"), std::string::npos);

    BasicDataFilterSettings back;
    // toXML gives the section without a root element, so one is put around it before parsing.
    // Reading back turns the escaped text into the original characters again.
    back.load(settings_test::parseDoc("<TavelinSettings>" + xml + "</TavelinSettings>").get());
    ASSERT_EQ(back.getSwCodemasks().size(), 1u);
    EXPECT_EQ(back.getSwCodemasks()[0].mask, "a&b");
    EXPECT_EQ(back.getGen2Codemask1(), "<1F>");
}

TEST(DataFilterSettings, PlainSectionHasNoPeakFilter) {
    BasicDataFilterSettings s;
    s.setPeakFilter(1);
    // The plain section accepts the call but keeps nothing; storing a peak filter is the job of
    // the dual section.
    EXPECT_EQ(s.getPeakFilter(), 0);
    EXPECT_EQ(s.toXML().find("peak_filter"), std::string::npos);
}

// ---- Loading the numbers ----

struct NumberLoadCase {
    const char* element;
    const char* text;  // nullptr: element missing
    // This and the next two fields are the values after the load. Each row checks all three
    // numbers, so it also shows that the elements it leaves out change nothing.
    int lockCodeMode;
    int readingWindows;
    int timeWindow;
};

// A number outside its range leaves the old value in place: 500 windows are stored, 501 leaves the
// starting 1. Leading blanks are skipped and trailing text is dropped, so " 12abc" loads as 12.
// The lock-code mode ignores -1 and unreadable text but has no upper limit, so 3 is stored and
// left for check to report.
TEST(DataFilterSettings, NumbersLoadThroughTheirRangeRules) {
    // Starting values: lock-code mode 0, one window, one second.
    const NumberLoadCase cases[] = {
        {"lock_code_mode", "3", 3, 1, 1},  // stored without a range test
        {"lock_code_mode", "-1", 0, 1, 1},
        {"lock_code_mode", "abc", 0, 1, 1},
        {"lock_code_mode", "", 0, 1, 1},
        {"number_of_reading_windows", "0", 0, 0, 1},
        {"number_of_reading_windows", "500", 0, 500, 1},
        {"number_of_reading_windows", "501", 0, 1, 1},
        {"number_of_reading_windows", "-3", 0, 1, 1},
        {"number_of_reading_windows", " 12abc", 0, 12, 1},
        {"time_window_duration", "0", 0, 1, 1},
        {"time_window_duration", "86400", 0, 1, 86400},
        {"time_window_duration", "86401", 0, 1, 1},
        {"time_window_duration", "4294967295", 0, 1, 1},
    };
    for (const NumberLoadCase& c : cases) {
        BasicDataFilterSettings s;
        const std::string e = c.element;
        s.load(filterDoc("<" + e + ">" + c.text + "</" + e + ">").get());
        EXPECT_EQ(s.getLockCodeMode(), c.lockCodeMode) << e << "=" << c.text;
        EXPECT_EQ(s.getNumberOfReadingWindows(), c.readingWindows) << e << "=" << c.text;
        EXPECT_EQ(s.getTimeWindowDuration(), c.timeWindow) << e << "=" << c.text;
    }
}

TEST(DataFilterSettings, MissingSectionKeepsNumbersAndGen2ButEmptiesSoftwareList) {
    BasicDataFilterSettings s = withGen2({marked(1), marked(2)});
    s.setLockCodeMode(2);
    s.setNumberOfReadingWindows(7);
    // Confirms that the default software entry is there, so that the empty list at the end is the
    // result of the load.
    ASSERT_EQ(s.getSwCodemasks().size(), 1u);
    s.load(settings_test::parseDoc("<TavelinSettings><Other/></TavelinSettings>").get());
    EXPECT_EQ(s.getLockCodeMode(), 2);
    EXPECT_EQ(s.getNumberOfReadingWindows(), 7);
    EXPECT_EQ(s.getGen2Codemask1(), "MARK1");
    EXPECT_EQ(s.getGen2Codemask2(), "MARK2");
    EXPECT_TRUE(s.getSwCodemasks().empty());
}

// ---- Loading the software list ----

TEST(DataFilterSettings, SoftwareListEndsAtTheFirstMissingIndex) {
    BasicDataFilterSettings s;
    // Index 2 is missing, so reading stops there and the complete entry with index 3 is not taken.
    s.load(filterDoc(swElements(1, "1", "AB", "1", "1000") + swElements(3, "1", "CD", "1", "0100")).get());
    ASSERT_EQ(s.getSwCodemasks().size(), 1u);
    EXPECT_EQ(s.getSwCodemasks()[0].mask, "AB");
}

TEST(DataFilterSettings, SoftwareRecordTakesItsElementsAsRead) {
    BasicDataFilterSettings s;
    s.load(filterDoc(swElements(1, "1", "30??", "0", "0101") + swElements(2, "2", "", "abc", "1x01")).get());
    const std::vector<SwCodemask> list = s.getSwCodemasks();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].enable);
    EXPECT_EQ(list[0].mask, "30??");
    EXPECT_EQ(list[0].mode, 0);
    EXPECT_EQ(list[0].antennas, (std::vector<bool>{false, true, false, true}));
    // Enable 2 counts as on, an unreadable mode is kept as -1, only '1' sets a flag.
    EXPECT_TRUE(list[1].enable);
    EXPECT_EQ(list[1].mask, "");
    EXPECT_EQ(list[1].mode, -1);
    EXPECT_EQ(list[1].antennas, (std::vector<bool>{true, false, false, true}));
    // Writing uses the stored flags and not the text that was read, so 1x01 comes back as 1001.
    EXPECT_NE(s.toXML().find("<sw_codemask_antenna_2>1001</sw_codemask_antenna_2>"), std::string::npos);
}

TEST(DataFilterSettings, SoftwareRecordWithoutAntennaElementHasNoFlags) {
    BasicDataFilterSettings s;
    // An enable element of 0 is enough to create an entry; what ends the list is a missing index.
    s.load(filterDoc("<enable_sw_codemask_1>0</enable_sw_codemask_1>").get());
    ASSERT_EQ(s.getSwCodemasks().size(), 1u);
    // The flags are empty and not four zeros as in the default entry, and the element is then
    // written without text.
    EXPECT_TRUE(s.getSwCodemasks()[0].antennas.empty());
    EXPECT_EQ(s.getSwCodemasks()[0].mode, -1);
    EXPECT_NE(s.toXML().find("<sw_codemask_antenna_1></sw_codemask_antenna_1>"), std::string::npos);
}

// ---- Loading the Gen2 list ----

struct Gen2LoadCase {
    const char* name;
    std::string body;
    // True when the load should replace the marked entry with the values from gen2Elements.
    bool firstChanged;
    bool secondChanged;
};

// Entries are read in index order until an enable element is missing or unreadable. With a gap at
// index 1 nothing is read, so BB never reaches entry 2 and both marks stay. Index 3 has no entry
// to go into and is ignored.
TEST(DataFilterSettings, Gen2EntriesLoadByIndexUpToTheListLength) {
    const Gen2LoadCase cases[] = {
        {"indexes 1 to 3", gen2Elements(1, "0", "AA") + gen2Elements(2, "0", "BB") + gen2Elements(3, "0", "CC"), true,
         true},
        {"index 1 only", gen2Elements(1, "0", "AA"), true, false},
        {"gap at index 1", gen2Elements(2, "0", "BB"), false, false},
        {"unreadable enable", "<enable_gen2_codemask_1>x</enable_gen2_codemask_1>" + gen2Elements(2, "0", "BB"), false,
         false},
    };
    for (const Gen2LoadCase& c : cases) {
        BasicDataFilterSettings s = withGen2({marked(1), marked(2)});
        s.load(filterDoc(c.body).get());
        const std::vector<Gen2Codemask> list = s.getGen2Codemasks();
        ASSERT_EQ(list.size(), 2u) << c.name;  // loading never changes the length
        EXPECT_EQ(list[0].mask, c.firstChanged ? "AA" : "MARK1") << c.name;
        // The loaded elements carry enable 0 while a marked entry is enabled, so the flag is the
        // opposite of the changed column.
        EXPECT_EQ(list[0].enable, !c.firstChanged) << c.name;
        EXPECT_EQ(list[0].bitPointer, c.firstChanged ? 32 : 101) << c.name;
        EXPECT_EQ(list[1].mask, c.secondChanged ? "BB" : "MARK2") << c.name;
        EXPECT_EQ(list[1].encoding, c.secondChanged ? 0 : 1) << c.name;
    }
}

TEST(DataFilterSettings, Gen2SubElementsAreStoredAsRead) {
    BasicDataFilterSettings s;
    s.load(filterDoc("<enable_gen2_codemask_1>1</enable_gen2_codemask_1>"
                     "<gen2_codemask_bit_pointer_1>600</gen2_codemask_bit_pointer_1>"
                     "<gen2_codemask_mode_1>7</gen2_codemask_mode_1>")
               .get());
    EXPECT_TRUE(s.getEnableGen2Codemask1());
    EXPECT_EQ(s.getGen2CodemaskEncoding1(), -1);  // missing element
    EXPECT_EQ(s.getGen2CodemaskBitPointer1(), 600);
    EXPECT_EQ(s.getGen2CodemaskMode1(), 7);
    EXPECT_EQ(s.getGen2Codemask1(), "");
    const std::string xml = s.toXML();
    // The stored -1 is written as an unsigned 32-bit number: 2^32 - 1 = 4294967295.
    EXPECT_NE(xml.find("<gen2_codemask_encoding_1>4294967295</gen2_codemask_encoding_1>"), std::string::npos);
    // The entry is enabled and holds encoding -1, mode 7 and bit pointer 600, yet it is the bit
    // pointer that check reports. Neither the encoding nor the mode produces an error first.
    EXPECT_EQ(errorText(s.check(readerCapabilities())), "Gen2 codemask bit pointer error");
}

TEST(DataFilterSettings, Gen2MaskLongerThanTheSetterAllowsIsStoredByLoad) {
    BasicDataFilterSettings s;
    // 130 characters exceed both limits of the setter, 124 for encoding 0 and 128 for encoding 1,
    // so the encoding cannot explain why the mask is kept.
    const std::string mask(130, 'A');
    s.load(filterDoc(gen2Elements(1, "1", mask)).get());
    EXPECT_EQ(s.getGen2Codemask1(), mask);
    EXPECT_EQ(errorText(s.check(readerCapabilities())), "Gen2 codemask error");
}

// ---- Setters of the numbered Gen2 entries ----

TEST(DataFilterSettings, Gen2SettersKeepTheirRanges) {
    BasicDataFilterSettings s;
    s.setGen2CodemaskBitPointer1(495);
    // 495 is the highest value the setter takes. 496 and -1 are ignored without an error, so the
    // earlier value stays.
    s.setGen2CodemaskBitPointer1(496);
    s.setGen2CodemaskBitPointer1(-1);
    EXPECT_EQ(s.getGen2CodemaskBitPointer1(), 495);

    s.setGen2CodemaskEncoding2(1);
    s.setGen2CodemaskEncoding2(2);
    EXPECT_EQ(s.getGen2CodemaskEncoding2(), 1);

    s.setGen2CodemaskMode1(-9);  // any mode is stored
    EXPECT_EQ(s.getGen2CodemaskMode1(), -9);
}

struct MaskLengthCase {
    int encoding;
    std::size_t length;
    bool stored;
};

TEST(DataFilterSettings, Gen2MaskLengthLimitFollowsTheEncoding) {
    // Each encoding is tried at its limit and one character above it. An empty mask is refused for
    // both, so this setter cannot clear a mask.
    const MaskLengthCase cases[] = {
        {0, 124, true}, {0, 125, false}, {1, 128, true}, {1, 129, false}, {0, 0, false}, {1, 0, false},
    };
    for (const MaskLengthCase& c : cases) {
        BasicDataFilterSettings s;
        // Gives the entry a known old value, so a refused mask shows as F still being there.
        s.setGen2Codemask2("F");
        // The encoding goes in before the mask because the setter picks the length limit from the
        // stored encoding. In the other order, 128 characters would be measured against the limit
        // of encoding 0.
        s.setGen2CodemaskEncoding2(c.encoding);
        s.setGen2Codemask2(std::string(c.length, '1'));
        EXPECT_EQ(s.getGen2Codemask2(), c.stored ? std::string(c.length, '1') : "F")
            << "encoding " << c.encoding << " length " << c.length;
    }
}

TEST(DataFilterSettings, BinaryMaskOver124CharactersFailsOnlyWhenEnabled) {
    BasicDataFilterSettings s;
    s.setGen2CodemaskEncoding1(1);
    s.setGen2Codemask1(std::string(128, '0'));
    // The setter allows 128 characters for encoding 1, but check applies its limit of 124 to that
    // encoding as well. While the entry is disabled the mask is not judged, so the section passes
    // until the next line enables it.
    EXPECT_EQ(s.check(readerCapabilities()), nullptr);
    s.setEnableGen2Codemask1(true);
    EXPECT_EQ(errorText(s.check(readerCapabilities())), "Gen2 codemask error");
}

// Readers with fewer select filters than the numbered operations name: nothing throws,
// getters answer a disabled default entry and setters leave the list alone.
TEST(DataFilterSettings, NumberedGen2OperationsAreSafeOnAShortList) {
    for (std::size_t length : {0u, 1u}) {
        std::vector<Gen2Codemask> entries;
        for (std::size_t i = 0; i < length; ++i) entries.push_back(marked(static_cast<int>(i) + 1));
        BasicDataFilterSettings s = withGen2(entries);

        // Mixes values the setters would take on a full list with a bit pointer of 700, which is
        // out of range anyway. Neither kind may reach past the end of the list.
        EXPECT_NO_THROW({
            s.setEnableGen2Codemask2(true);
            s.setGen2CodemaskEncoding2(1);
            s.setGen2Codemask2("ABCD");
            s.setGen2CodemaskBitPointer2(8);
            s.setGen2CodemaskBitPointer2(700);
            s.setGen2CodemaskMode2(0);
        });
        EXPECT_FALSE(s.getEnableGen2Codemask2());
        EXPECT_EQ(s.getGen2CodemaskEncoding2(), 0);
        EXPECT_EQ(s.getGen2Codemask2(), "");
        EXPECT_EQ(s.getGen2CodemaskBitPointer2(), 0);
        // The answer for an absent entry is the default entry, whose mode is 1 and not 0.
        EXPECT_EQ(s.getGen2CodemaskMode2(), 1);
        // The setters must not add the missing entry to the list.
        EXPECT_EQ(s.getGen2Codemasks().size(), length);

        if (length == 1) {
            EXPECT_EQ(s.getGen2Codemask1(), "MARK1");
            EXPECT_TRUE(s.getEnableGen2Codemask1());
        } else {
            // With an empty list even entry 1 does not exist, so enabling it has no effect and the
            // getter still answers false.
            s.setEnableGen2Codemask1(true);
            EXPECT_FALSE(s.getEnableGen2Codemask1());
            EXPECT_EQ(s.getGen2Codemask1(), "");
        }
    }
}

TEST(DataFilterSettings, ListsAreCopiesAndChangeOnlyThroughClearAndAdd) {
    BasicDataFilterSettings s;
    std::vector<Gen2Codemask> copy = s.getGen2Codemasks();
    // Changes the returned vector alone; the section's own entry must stay disabled.
    copy[0].enable = true;
    EXPECT_FALSE(s.getEnableGen2Codemask1());
    s.clearGen2Codemasks();
    s.addGen2Codemask(marked(1));
    s.addGen2Codemask(marked(2));
    s.addGen2Codemask(marked(3));
    EXPECT_EQ(s.getGen2Codemasks().size(), 3u);
    // A list longer than the two numbered entries is written out in full, with the index counting
    // on.
    EXPECT_NE(s.toXML().find("<gen2_codemask_3>MARK3</gen2_codemask_3>"), std::string::npos);
}

// ---- Check ----

struct CheckCase {
    // The message check should give, or "<valid>" where it should find no error.
    const char* expected;
    std::function<void(BasicDataFilterSettings&)> change;
};

TEST(DataFilterSettings, CheckReportsTheFirstBrokenRuleInOrder) {
    // One character above the limit of 124, in an enabled software entry. Several rows add it to
    // show that an earlier rule is reported first.
    auto longSw = [](BasicDataFilterSettings& s) {
        SwCodemask rule;
        rule.enable = true;
        rule.mask = std::string(125, 'A');
        s.clearSwCodemasks();
        s.addSwCodemask(rule);
    };
    // Breaks both Gen2 rules in one entry, with 125 characters and bit pointer 496. The expected
    // message is the one about the mask, so within an entry the mask is judged before the bit
    // pointer.
    auto badGen2 = [](BasicDataFilterSettings& s) {
        Gen2Codemask entry;
        entry.enable = true;
        entry.mask = std::string(125, 'A');
        entry.bitPointer = 496;
        s.clearGen2Codemasks();
        s.addGen2Codemask(entry);
    };
    const CheckCase cases[] = {
        {"Lock code mode error (0 to 2)",
         [&](BasicDataFilterSettings& s) {
             // The setter stores 3 without a range test, so the peer class is not needed for this
             // field. Two later rules are broken as well, and the first message must still win.
             s.setLockCodeMode(3);
             longSw(s);
             badGen2(s);
         }},
        {"Lock code mode error (0 to 2)", [](BasicDataFilterSettings& s) { s.setLockCodeMode(-1); }},
        {"<valid>", [](BasicDataFilterSettings& s) { s.setLockCodeMode(2); }},
        {"Number of reading windows error (0 to 500)",
         [&](BasicDataFilterSettings& s) {
             // Here the peer class is needed, because the setter would not store 501.
             FilterPeer::setReadingWindows(s, 501);
             FilterPeer::setTimeWindow(s, 0);
             longSw(s);
         }},
        {"Number of reading windows error (0 to 500)", [](BasicDataFilterSettings& s) { FilterPeer::setReadingWindows(s, -1); }},
        {"Time window duration error (1 to 86400)",
         [&](BasicDataFilterSettings& s) {
             FilterPeer::setTimeWindow(s, 0);
             longSw(s);
         }},
        {"Time window duration error (1 to 86400)", [](BasicDataFilterSettings& s) { FilterPeer::setTimeWindow(s, 86401); }},
        {"Software codemask error",
         [&](BasicDataFilterSettings& s) {
             longSw(s);
             badGen2(s);
         }},
        {"<valid>",
         [&](BasicDataFilterSettings& s) {
             longSw(s);
             // Throws away the overlong enabled entry again. What remains is a disabled entry of
             // 200 characters, which check must ignore.
             s.clearSwCodemasks();
             SwCodemask off;
             off.mask = std::string(200, 'A');
             s.addSwCodemask(off);
         }},
        {"Gen2 codemask error", badGen2},
        {"Gen2 codemask bit pointer error",
         [](BasicDataFilterSettings& s) {
             Gen2Codemask entry;
             entry.enable = true;
             // The mask is empty, and an empty mask passes even when enabled, so the bit pointer
             // is the first rule to fail.
             entry.bitPointer = -1;
             s.clearGen2Codemasks();
             s.addGen2Codemask(entry);
         }},
        // Entry by entry: the first entry's bit pointer before the second entry's mask.
        {"Gen2 codemask bit pointer error",
         [](BasicDataFilterSettings& s) {
             Gen2Codemask first;
             first.enable = true;
             first.bitPointer = 600;
             Gen2Codemask second;
             second.enable = true;
             second.mask = std::string(125, 'A');
             s.clearGen2Codemasks();
             s.addGen2Codemask(first);
             s.addGen2Codemask(second);
         }},
        {"<valid>",
         [](BasicDataFilterSettings& s) {
             Gen2Codemask off;
             // Both values break the rules, but the entry is disabled, so neither counts.
             off.bitPointer = 600;
             off.mask = std::string(200, 'A');
             s.clearGen2Codemasks();
             s.addGen2Codemask(off);
         }},
    };
    for (const CheckCase& c : cases) {
        // Each row starts from a default section, which passes the check, so an error can come
        // just from that row's change.
        BasicDataFilterSettings s;
        c.change(s);
        EXPECT_EQ(errorText(s.check(readerCapabilities())), c.expected);
    }
}

TEST(DataFilterSettings, LoadedOutOfRangeNumbersFailTheCheck) {
    // Values that only a load can bring in.
    BasicDataFilterSettings s;
    s.load(filterDoc("<lock_code_mode>3</lock_code_mode>").get());
    EXPECT_EQ(errorText(s.check(readerCapabilities())), "Lock code mode error (0 to 2)");
}

// ---- Copies ----

TEST(DataFilterSettings, CloneSharesNothing) {
    BasicDataFilterSettings s;
    auto copy = s.clone();
    // Changes the copy and then looks at the original. The Gen2 list, the software list and a
    // plain number are each tried, since a clone could share one and not another.
    copy->setGen2Codemask1("ABCD");
    copy->clearSwCodemasks();
    copy->setLockCodeMode(2);
    EXPECT_EQ(s.getGen2Codemask1(), "");
    EXPECT_EQ(s.getSwCodemasks().size(), 1u);
    EXPECT_EQ(s.getLockCodeMode(), 0);
    EXPECT_EQ(copy->getGen2Codemask1(), "ABCD");
}

// ---- Dual (peak filter) section ----

std::string withPeakFilter(const std::string& plain, const std::string& value) {
    const std::string close = "</DataFilterSettings>";
    return plain.substr(0, plain.size() - close.size()) + "<peak_filter>" + value + "</peak_filter>" + close;
}

TEST(DualDataFilterSettings, WritesThePlainTextWithThePeakFilterLast) {
    DualDataFilterSettings s(std::make_shared<BasicDataFilterSettings>());
    EXPECT_EQ(s.toXML(), withPeakFilter(kDefaultFilterText, "0"));
    s.setPeakFilter(1);
    EXPECT_EQ(s.toXML(), withPeakFilter(kDefaultFilterText, "1"));
}

struct PeakLoadCase {
    const char* body;
    int expected;  // starting from 1
};

// A loaded 1 stays 1, while 0, 2 and -5 become 0. A value of -1, unreadable text, an empty element
// or no element at all leaves the old value, here 1.
TEST(DualDataFilterSettings, PeakFilterLoadRule) {
    const PeakLoadCase cases[] = {
        {"<peak_filter>1</peak_filter>", 1},  {"<peak_filter>0</peak_filter>", 0},
        {"<peak_filter>2</peak_filter>", 0},  {"<peak_filter>-5</peak_filter>", 0},
        {"<peak_filter>-1</peak_filter>", 1}, {"<peak_filter>abc</peak_filter>", 1},
        {"<peak_filter></peak_filter>", 1},   {"<peak_filter/>", 1},
        {"<lock_code_mode>2</lock_code_mode>", 1},
    };
    for (const PeakLoadCase& c : cases) {
        auto inner = std::make_shared<BasicDataFilterSettings>();
        DualDataFilterSettings s(inner);
        // Starting from 1 lets the rows tell a value that was reset to 0 from one that was left
        // alone.
        s.setPeakFilter(1);
        s.load(filterDoc(c.body).get());
        EXPECT_EQ(s.getPeakFilter(), c.expected) << c.body;
    }
}

TEST(DualDataFilterSettings, PeakFilterSetterStoresZeroForAnythingButOne) {
    // Pairs of the value passed in and the value stored. -1 becomes 0 here, whereas a load of -1
    // keeps the old value.
    const std::pair<int, int> cases[] = {{1, 1}, {0, 0}, {7, 0}, {-1, 0}};
    for (const auto& c : cases) {
        DualDataFilterSettings s(std::make_shared<BasicDataFilterSettings>());
        s.setPeakFilter(1);
        s.setPeakFilter(c.first);
        EXPECT_EQ(s.getPeakFilter(), c.second) << c.first;
    }
}

TEST(DualDataFilterSettings, LoadFillsTheWrappedSection) {
    auto inner = std::make_shared<BasicDataFilterSettings>();
    DualDataFilterSettings s(inner);
    // The document has no peak filter element, so the wrapper's own value stays at 0 while the
    // wrapped section takes the rest.
    s.load(filterDoc("<lock_code_mode>2</lock_code_mode>" + gen2Elements(1, "1", "30") +
                     swElements(1, "1", "AB", "1", "11"))
               .get());
    EXPECT_EQ(inner->getLockCodeMode(), 2);
    EXPECT_EQ(inner->getGen2Codemask1(), "30");
    EXPECT_EQ(inner->getSwCodemasks().size(), 1u);
    EXPECT_EQ(s.getPeakFilter(), 0);
}

TEST(DualDataFilterSettings, CheckIsTheWrappedSectionsWhateverThePeakFilter) {
    DualDataFilterSettings s(std::make_shared<BasicDataFilterSettings>());
    s.setPeakFilter(1);
    EXPECT_EQ(s.check(readerCapabilities()), nullptr);
    // Goes through the wrapper into the wrapped section, whose check then reports the error.
    s.setLockCodeMode(5);
    EXPECT_EQ(errorText(s.check(readerCapabilities())), "Lock code mode error (0 to 2)");
}

TEST(DualDataFilterSettings, WrappersOnOneSectionShareItButNotThePeakFilter) {
    // A wrapper built from a pointer uses that very section, so both wrappers see a change made
    // through either one. The peak filter is held by each wrapper itself.
    auto inner = std::make_shared<BasicDataFilterSettings>();
    DualDataFilterSettings a(inner);
    DualDataFilterSettings b(inner);
    a.setGen2Codemask1("ABCD");
    a.setPeakFilter(1);
    EXPECT_EQ(b.getGen2Codemask1(), "ABCD");
    EXPECT_EQ(b.getPeakFilter(), 0);
}

TEST(DualDataFilterSettings, CopiesAndClonesGetTheirOwnWrappedSection) {
    auto inner = std::make_shared<BasicDataFilterSettings>();
    DualDataFilterSettings original(inner);
    original.setPeakFilter(1);

    auto clone = original.clone();
    clone->setGen2Codemask1("ABCD");
    EXPECT_EQ(original.getGen2Codemask1(), "");
    EXPECT_EQ(clone->getPeakFilter(), 1);

    // Begins with a section of its own. After the assignment it must hold a copy of the original's
    // section, not a pointer to it as construction from a pointer would give.
    DualDataFilterSettings assigned(std::make_shared<BasicDataFilterSettings>());
    assigned = original;
    assigned.setLockCodeMode(2);
    // inner is still the original's section, so the lock-code mode set through the assigned
    // wrapper must not show up here.
    EXPECT_EQ(inner->getLockCodeMode(), 0);
    EXPECT_EQ(assigned.getPeakFilter(), 1);
}

TEST(DualDataFilterSettings, ShortGen2ListIsSafeThroughTheWrapper) {
    // Holds one Gen2 entry, so the calls for entry 2 below name one that does not exist.
    auto inner = std::make_shared<BasicDataFilterSettings>(withGen2({marked(1)}));
    DualDataFilterSettings s(inner);
    EXPECT_EQ(s.getGen2Codemask1(), "MARK1");
    EXPECT_NO_THROW(s.setGen2Codemask2("AB"));
    EXPECT_EQ(s.getGen2Codemask2(), "");
    EXPECT_EQ(inner->getGen2Codemasks().size(), 1u);
}

TEST(DualDataFilterSettings, NullSectionIsReplacedByADefaultOne) {
    DualDataFilterSettings s(nullptr);
    EXPECT_EQ(s.toXML(), withPeakFilter(kDefaultFilterText, "0"));
    // Shows that the section created in place of the null one can be changed and read back, not
    // just written out.
    s.setLockCodeMode(1);
    EXPECT_EQ(s.getLockCodeMode(), 1);
}

}  // namespace
