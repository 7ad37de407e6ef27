// Gen2 mask texts to TagMask bytes, and the refusal of texts that are not masks.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "llrp/TagMask.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/Codemasks.h"

using namespace LLRP_Subsystem;

namespace {

// A row of the table. Encoding 1 takes a text of binary digits, encoding 0 one of hex digits, and
// the remaining fields are what the conversion must give.
struct Conversion {
    int encoding;
    const char* mask;
    const char* maskAfter;  // the caller's text after the call
    // Bits the text itself stands for: one per character in encoding 1, four in encoding 0, so
    // "abc" counts 12.
    int maskBits;
    // Bits once zeros behind the mask have filled its last byte: 9 and 12 become 16, 8 stays 8 and
    // 0 stays 0.
    int paddedBits;
    std::vector<uint8_t> bytes;
};

TEST(TagMask, ConversionTable) {
    const Conversion cases[] = {
        {1, "1", "1", 1, 8, {0x80}},
        {1, "0011", "0011", 4, 8, {0x30}},
        {1, "101010101", "101010101", 9, 16, {0xAA, 0x80}},
        {1, "11111111", "11111111", 8, 8, {0xFF}},
        {0, "3000", "3000", 16, 16, {0x30, 0x00}},
        {0, "abc", "abc0", 12, 16, {0xAB, 0xC0}},
        {0, "ABC", "ABC0", 12, 16, {0xAB, 0xC0}},
        {0, "E2801160", "E2801160", 32, 32, {0xE2, 0x80, 0x11, 0x60}},
        {0, "", "", 0, 0, {}},
        {1, "", "", 0, 0, {}},
    };
    for (const Conversion& c : cases) {
        // The call may lengthen the text it is given ("abc" comes back as "abc0"), so it works on
        // a copy.
        std::string mask = c.mask;
        // No row expects -1, so an output left unset fails even for the empty masks, which expect
        // 0.
        int padded = -1;
        int bits = -1;
        EXPECT_EQ(codemaskToBytes(c.encoding, mask, padded, bits), c.bytes) << c.mask;
        EXPECT_EQ(bits, c.maskBits) << c.mask;
        EXPECT_EQ(padded, c.paddedBits) << c.mask;
        EXPECT_EQ(mask, c.maskAfter) << c.mask;

        auto tagMask = tagMaskFromText(c.encoding, c.mask);
        // An empty mask must give a value too, with 0 bits and no bytes; no value at all means
        // refusal.
        ASSERT_TRUE(tagMask) << c.mask;
        EXPECT_EQ(tagMask->bitCount, c.maskBits) << c.mask;
        EXPECT_EQ(tagMask->bytes, c.bytes) << c.mask;
    }
}

TEST(TagMask, BinaryToHexPadsBehindTheMask) {
    EXPECT_EQ(binaryToHex("0011"), "30");
    // 101 is filled up to 1010 0000, which is a0.
    EXPECT_EQ(binaryToHex("101"), "a0");
    EXPECT_EQ(binaryToHex("101010101"), "aa80");
    EXPECT_EQ(binaryToHex(""), "");
    // A lone last digit becomes the low half of its byte here, giving 0x0C, while codemaskToBytes
    // makes 0xC0 of the same text.
    EXPECT_EQ(hexToBytes("abc"), (std::vector<uint8_t>{0xAB, 0x0C}));
}

TEST(TagMask, TextsThatAreNotMasksAreRefused) {
    struct Bad {
        int encoding;
        const char* mask;
    };
    // "1z" once went out as 0x01 and " f" / "-1" as 0x0F / 0xFF: any character outside
    // the encoding's digits now refuses the whole text.
    const Bad cases[] = {{1, "12"}, {1, "0a"}, {1, "01 1"}, {0, "zz"}, {0, "1z"},
                         {0, " f"}, {0, "-1"}, {0, "0x30"}, {0, "30\n"}, {5, "2"}};
    for (const Bad& c : cases) {
        std::string mask = c.mask;
        int padded = 0;
        int bits = 0;
        // The same text is refused in three ways: an exception, an empty result and a plain false.
        EXPECT_THROW(codemaskToBytes(c.encoding, mask, padded, bits), std::invalid_argument) << c.mask;
        EXPECT_FALSE(tagMaskFromText(c.encoding, c.mask)) << c.mask;
        EXPECT_FALSE(GLOBAL::isCodemaskText(c.encoding, c.mask)) << c.mask;
    }
    EXPECT_THROW(binaryToHex("0120"), std::invalid_argument);
    EXPECT_THROW(hexToBytes("g0"), std::invalid_argument);
}

TEST(TagMask, DataFilterCheckRefusesAnEnabledMaskWithABadCharacter) {
    struct Case {
        bool enable;
        int encoding;
        const char* mask;
        bool refused;
    };
    // Only an enabled mask is judged: "1z" passes while switched off, and an enabled mask without
    // text passes as well.
    const Case cases[] = {
        {true, 0, "30F1", false}, {true, 0, "1z", true},     {true, 1, "0101", false},
        {true, 1, "0121", true},  {false, 0, "1z", false},  {true, 0, "", false},
    };
    for (const Case& c : cases) {
        GLOBAL::BasicDataFilterSettings s;
        s.setGen2CodemaskEncoding2(c.encoding);
        if (*c.mask) s.setGen2Codemask2(c.mask);
        s.setEnableGen2Codemask2(c.enable);
        auto error = s.check(nullptr);
        EXPECT_EQ(error != nullptr, c.refused) << c.mask;
        if (error) {
            EXPECT_EQ(error->getText(), "Gen2 codemask error");
        }
    }
}

}  // namespace
