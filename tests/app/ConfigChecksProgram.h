#pragma once

// The program with every way a configuration comes in open (ProgramWithCloudTest), and what
// the configuration-check suites share besides: the values of a document and of a stored
// file, and what a refusal must leave as it was.

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "tests/app/ProgramWithCloud.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Waiting.h"

namespace config_checks {

using e2e::strictJson;
using e2e::textMember;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::fileText;
using Answer = test_support::WebAnswer;

// The value at a dotted path of a document; null when there is none.
inline const rapidjson::Value* at(const rapidjson::Value& document, const std::string& path) {
    const rapidjson::Value* value = &document;
    std::size_t start = 0;
    while (value != nullptr && start <= path.size()) {
        const std::size_t dot = path.find('.', start);
        const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!value->IsObject()) return nullptr;
        const auto it = value->FindMember(key.c_str());
        value = it == value->MemberEnd() ? nullptr : &it->value;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return value;
}

// The text of the element `name` in a stored file, its five entities read back.
inline std::string storedText(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const auto start = xml.find(open);
    const auto end = start == std::string::npos ? start : xml.find("</" + name + ">", start);
    if (end == std::string::npos) return "(no element " + name + ")";
    const std::string raw = xml.substr(start + open.size(), end - start - open.size());
    static const std::pair<const char*, char> ENTITIES[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        bool replaced = false;
        for (const auto& entity : ENTITIES) {
            if (raw.compare(i, std::strlen(entity.first), entity.first) == 0) {
                text += entity.second;
                i += std::strlen(entity.first);
                replaced = true;
                break;
            }
        }
        if (!replaced) text += raw[i++];
    }
    return text;
}

class ProgramConfigChecksTest : public e2e::ProgramWithCloudTest {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("xmllint --version >/dev/null 2>&1"), 0) << "xmllint (libxml2-utils) is needed";
        ProgramWithCloudTest::SetUp();
    }

    // What a refusal must leave as it was.
    struct Kept {
        std::string file;
        std::string shadow;
        std::string shown;
    };
    Kept kept() {
        return {fileText(GLOBAL::CONFIG_FILE_PATH), fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH), shownConfiguration()};
    }
    // The configuration GET shows, without the reader's clock, which moves on its own.
    std::string shownConfiguration() {
        const Answer answer = request("GET", "/api/v1/config");
        rapidjson::Document shown;
        std::string why;
        if (answer.status != 200 || !strictJson(answer.body, shown, why) || !shown.IsObject()) {
            return "(" + std::to_string(answer.status) + ") " + answer.body;
        }
        if (shown.HasMember("system") && shown["system"].IsObject()) {
            shown["system"].RemoveMember("system_date");
            shown["system"].RemoveMember("system_time");
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        shown.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    void expectUnchanged(const Kept& before, const std::string& what) {
        EXPECT_TRUE(fileText(GLOBAL::CONFIG_FILE_PATH) == before.file) << what << ": the stored file changed";
        EXPECT_TRUE(fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == before.shadow) << what << ": the shadow changed";
        EXPECT_TRUE(login()) << what << ": the factory password no longer logs in";
        EXPECT_EQ(shownConfiguration(), before.shown) << what;
    }
    static bool xmllintPasses(const std::string& path, std::string& complaint) {
        ChildProcess lint({"xmllint", "--noout", path});
        const int status = lint.finish(complaint);
        return status == 0;
    }
};

}  // namespace config_checks
