// Text from outside becomes a JSON document only when it is one value by the strict
// grammar and nested no deeper than the bound, however deep the text tries to go.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
