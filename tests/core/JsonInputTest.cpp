// Text from outside becomes a JSON document only when it is one value by the strict
// grammar and nested no deeper than the bound, however deep the text tries to go.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/JsonInput.h"

namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "0" + std::string(depth, '}');
}

TEST(JsonInput, AcceptsDocumentsUpToTheDepthBoundAndRefusesDeeperOnesLikeMalformedText) {
    const std::size_t bound = GLOBAL::JSON_MAX_DEPTH;
    struct Case {
        std::string text;
        bool parsed;
    };
    const Case cases[] = {
        {"{}", true},
        {"7", true},
        {" {\"a\":[1,2,{\"b\":null}]} \n", true},
        {arrays(bound), true},
        {objects(bound), true},
        {"[" + objects(bound - 1) + "]", true},
        {arrays(bound + 1), false},
        {objects(bound + 1), false},
        {"{\"a\":" + arrays(bound) + "}", false},
        {arrays(100), false},
        {arrays(10000), false},
        {objects(10000), false},
        {arrays(1000000), false},
        {std::string(1000000, '['), false},
        {"", false},
        {"{", false},
        {"{} {}", false},
        {"{}x", false},
        {"[1,]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        rapidjson::Document document;
        document.SetObject();
        EXPECT_EQ(GLOBAL::parseJson(document, c.text), c.parsed);
        if (!c.parsed) {
            EXPECT_TRUE(document.IsNull());
        }
    }
}

TEST(JsonInput, TakesTheWholeLengthIncludingNulBytes) {
    rapidjson::Document document;
    const std::string text("{\"a\":\"x\\u0000y\"}");
    ASSERT_TRUE(GLOBAL::parseJson(document, text));
    EXPECT_EQ(document["a"].GetStringLength(), 3u);
    // A NUL byte outside a string is not JSON, even after a complete value.
    EXPECT_FALSE(GLOBAL::parseJson(document, std::string("{}\0", 3)));
    EXPECT_FALSE(GLOBAL::parseJson(document, nullptr, 0));
}

TEST(JsonInput, ADocumentParsedAgainReplacesTheFirst) {
    rapidjson::Document document;
    ASSERT_TRUE(GLOBAL::parseJson(document, "{\"a\":1}"));
    ASSERT_TRUE(GLOBAL::parseJson(document, "[true]"));
    ASSERT_TRUE(document.IsArray());
    EXPECT_EQ(document.Size(), 1u);
}

// A number is read to the last bit, as the type the program's readers of settings ask for
// (IsInt, GetUint64, GetDouble...). What the program writes back (the shortest text that
// reads as the same double) then reads as that double again, so a configuration shown, sent
// back and shown again does not drift.
TEST(JsonInput, NumbersAreReadToTheLastBitWithTheReadersTypes) {
    enum Type { Int, Uint, Int64, Uint64, Double };
    struct Case {
        const char* text;
        Type type;
        double asDouble;  // the value; for the integers also checked as themselves below
    };
    const double exact2p53plus1 = 9007199254740993.0;  // rounds to 2^53 as a double
    const Case cases[] = {
        // Reals the reader's fast reading put one bit off.
        {"2.0300000000000003e27", Double, std::strtod("2.0300000000000003e27", nullptr)},
        {"2.03e27", Double, std::strtod("2.03e27", nullptr)},
        {"123456789.12345679", Double, std::strtod("123456789.12345679", nullptr)},
        {"8.98846567431158e307", Double, std::strtod("8.98846567431158e307", nullptr)},
        {"2.2250738585072014e-308", Double, std::strtod("2.2250738585072014e-308", nullptr)},
        {"0.1", Double, 0.1},
        {"17.25", Double, 17.25},
        {"1e-300", Double, 1e-300},
        // A zero significand with any exponent, and other zeros.
        {"0E77", Double, 0.0},
        {"0e-400", Double, 0.0},
        {"-0.0", Double, -0.0},
        {"-0", Int, 0.0},
        {"0", Int, 0.0},
        // Below the smallest double: zero, as before.
        {"1e-400", Double, 0.0},
        // Integers keep the narrowest type that holds them.
        {"2147483647", Int, 2147483647.0},
        {"2147483648", Uint, 2147483648.0},
        {"-2147483648", Int, -2147483648.0},
        {"-2147483649", Int64, -2147483649.0},
        {"4294967295", Uint, 4294967295.0},
        {"4294967296", Int64, 4294967296.0},
        {"9007199254740993", Int64, exact2p53plus1},
        {"9223372036854775807", Int64, 9223372036854775807.0},
        {"-9223372036854775808", Int64, -9223372036854775808.0},
        {"9223372036854775808", Uint64, 9223372036854775808.0},
        {"18446744073709551615", Uint64, 18446744073709551615.0},
        // Past 64 bits: a double.
        {"18446744073709551616", Double, 18446744073709551616.0},
        {"-9223372036854775809", Double, -9223372036854775809.0},
        {"123456789012345678901234567890", Double, std::strtod("123456789012345678901234567890", nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rapidjson::Document document;
        ASSERT_TRUE(GLOBAL::parseJson(document, std::string("[") + c.text + "]"));
        const rapidjson::Value& value = document[0];
        ASSERT_TRUE(value.IsNumber());
        switch (c.type) {
            case Int:
                ASSERT_TRUE(value.IsInt());
                EXPECT_EQ(value.GetInt(), std::strtoll(c.text, nullptr, 10));
                break;
            case Uint:
                ASSERT_TRUE(value.IsUint());
                EXPECT_FALSE(value.IsInt());
                EXPECT_EQ(value.GetUint(), std::strtoull(c.text, nullptr, 10));
                break;
            case Int64:
                ASSERT_TRUE(value.IsInt64());
                EXPECT_FALSE(value.IsInt() || value.IsUint());
                EXPECT_EQ(value.GetInt64(), std::strtoll(c.text, nullptr, 10));
                break;
            case Uint64:
                ASSERT_TRUE(value.IsUint64());
                EXPECT_FALSE(value.IsInt64());
                EXPECT_EQ(value.GetUint64(), std::strtoull(c.text, nullptr, 10));
                break;
            case Double:
                ASSERT_TRUE(value.IsDouble());
                EXPECT_EQ(value.GetDouble(), c.asDouble);
                EXPECT_EQ(std::signbit(value.GetDouble()), std::signbit(c.asDouble));
                break;
        }
        EXPECT_EQ(value.GetDouble(), c.asDouble);

        // Written back and read again: the same value.
        rapidjson::StringBuffer written;
        rapidjson::Writer<rapidjson::StringBuffer> writer(written);
        ASSERT_TRUE(document.Accept(writer));
        rapidjson::Document again;
        ASSERT_TRUE(GLOBAL::parseJson(again, written.GetString(), written.GetSize())) << written.GetString();
        EXPECT_TRUE(again == document) << written.GetString();
    }
}

// Numbers a double cannot hold make the text no JSON this program reads, as they did: a
// document is never built around a value that cannot be written back.
TEST(JsonInput, NumbersTooBigForADoubleAreRefused) {
    const char* const texts[] = {"1e400", "-1e400", "1.8e308", "-1.7976931348623159e308",
                                 "1797693134862315900000000000000000000000000000000000000000000000000000000000000000000"
                                 "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                 "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                 "0000000000000000000000000000000000000000000000000000000000000000000000000"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        rapidjson::Document document;
        EXPECT_FALSE(GLOBAL::parseJson(document, std::string("{\"a\":") + text + "}"));
        EXPECT_TRUE(document.IsNull());
    }
}

}  // namespace
