// The rules received texts meet, and the two ways a kept text is made safe for XML and JSON.

#include <gtest/gtest.h>

#include <string>

#include "core/TextRules.h"

namespace {

struct BadText {
    const char* what;
    std::string text;
    const char* reason;
};

// One of each kind of text that may not be kept, as the three ways in receive them.
const BadText BAD_TEXTS[] = {
    {"a control character", "ab\x01" "cd", "control characters are not allowed"},
    {"NUL", std::string("ab\0cd", 5), "control characters are not allowed"},
    {"DEL", "ab\x7F" "cd", "control characters are not allowed"},
    {"TAB", "ab\tcd", "control characters are not allowed"},
    {"a line end", "ab\ncd", "control characters are not allowed"},
    {"bytes that are no UTF-8", "ab\xFF\xFE" "cd", "not valid UTF-8"},
    {"an overlong slash", "ab\xC0\xAF" "cd", "not valid UTF-8"},
    {"an overlong three-byte form", "ab\xE0\x80\xAF" "cd", "not valid UTF-8"},
    {"a lone surrogate", "ab\xED\xA0\x80" "cd", "not valid UTF-8"},
    {"a code point past U+10FFFF", "ab\xF4\x90\x80\x80", "not valid UTF-8"},
    {"a cut sequence", "ab\xE2\x82", "not valid UTF-8"},
};

TEST(TextRules, EveryKindOfUnkeepableTextIsRefusedWithItsReason) {
    for (const BadText& bad : BAD_TEXTS) {
        EXPECT_EQ(GLOBAL::textFault(bad.text.data(), bad.text.size(), GLOBAL::MAX_TEXT_LENGTH), bad.reason) << bad.what;
    }
}

TEST(TextRules, TextsOfEveryScriptUpToTheirLengthAreKept) {
    const std::string texts[] = {"", "reader-7 @ dock 3", "Lagerhalle Süd", "東京倉庫", "\xF0\x9F\x93\xA6 box",
                                 "\xEF\xBF\xBD", std::string(GLOBAL::MAX_TEXT_LENGTH, 'x')};
    for (const std::string& text : texts) {
        EXPECT_EQ(GLOBAL::textFault(text.data(), text.size(), GLOBAL::MAX_TEXT_LENGTH), "") << text;
        EXPECT_EQ(GLOBAL::asValidUtf8(text), text);
        EXPECT_EQ(GLOBAL::asXmlCharacters(text), text);
    }
}

TEST(TextRules, ATextOverItsLengthIsRefusedByItsOwnLimit) {
    const std::string host(GLOBAL::MAX_HOST_LENGTH + 1, 'h');
    EXPECT_EQ(GLOBAL::textFault(host.data(), host.size(), GLOBAL::MAX_HOST_LENGTH), "longer than 253 characters");
    EXPECT_EQ(GLOBAL::textFault(host.data(), host.size(), GLOBAL::MAX_TEXT_LENGTH), "");
    const std::string longName(5000, 'n');
    EXPECT_EQ(GLOBAL::textFault(longName.data(), longName.size(), GLOBAL::MAX_TEXT_LENGTH), "longer than 1024 characters");
}

TEST(TextRules, TheFirstInvalidByteIsFoundWhereItIs) {
    const std::string text = "ok \xC3\xA9 then \xC0\xAF";
    EXPECT_EQ(GLOBAL::firstInvalidUtf8(text.data(), text.size()), text.find('\xC0'));
    const std::string valid = "all \xC3\xA9 fine";
    EXPECT_EQ(GLOBAL::firstInvalidUtf8(valid.data(), valid.size()), valid.size());
}

// What was kept before the checks held is written as U+FFFD, one per bad byte, and nothing
// else of the text changes.
TEST(TextRules, KeptTextsAreMadeValidForJsonAndXml) {
    struct Case {
        std::string kept;
        std::string asJson;
        std::string asXml;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ab\xFF\xFE" "cd", "ab" + R + R + "cd", "ab" + R + R + "cd"},
        {"ab\x01" "cd", "ab\x01" "cd", "ab" + R + "cd"},
        {"a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"ab\x7F", "ab\x7F", "ab\x7F"},
        {"\xED\xA0\x80", R + R + R, R + R + R},
        {"x\xEF\xBF\xBEy", "x\xEF\xBF\xBEy", "x" + R + "y"},
        {"\xC3", R, R},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLOBAL::asValidUtf8(c.kept), c.asJson);
        EXPECT_EQ(GLOBAL::asXmlCharacters(c.kept), c.asXml);
        EXPECT_TRUE(GLOBAL::isValidUtf8(c.asXml.data(), c.asXml.size()));
    }
}

// A peer's text in a log line: never a line of its own, never longer than its bound, and a
// character is carried whole or left out.
TEST(TextRules, APeersTextIsEscapedAndCutForTheLog) {
    struct Case {
        const char* what;
        std::string sent;
        std::size_t bound;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text and other scripts", "dock-3 \xC3\xA9 \xE6\x9D\xB1", 200, "dock-3 \xC3\xA9 \xE6\x9D\xB1"},
        {"line ends and TAB", "a\nb\r\nc\td", 200, "a\\nb\\r\\nc\\td"},
        {"other control characters and DEL", std::string("a\0b\x1b[2Jc\x7F", 9), 200, "a\\x00b\\x1b[2Jc\\x7f"},
        {"a C1 control character", "a\xC2\x85" "b", 200, "a\\xc2\\x85b"},
        {"bytes that are no UTF-8", "a\xFF\xC0\xAF" "b", 200, "a\\xff\\xc0\\xafb"},
        {"a backslash, which could pass for an escape", "a\\nb", 200, "a\\\\nb"},
        {"longer than its bound", std::string(300, 'k'), 200, std::string(200, 'k') + "... (300 bytes)"},
        {"a character across the bound", "abc\xE6\x9D\xB1", 5, "abc... (6 bytes)"},
        {"exactly its bound", "abcde", 5, "abcde"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLOBAL::peerTextForLog(c.sent, c.bound), c.logged) << c.what;
    }
}

}  // namespace
