// The configurations the device sent to the cloud, which a received configuration names as
// its base by its "old_config_hash", and what of a document sent back is the cloud's change.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/ConfigurationSnapshot.h"
#include "cloud/SentConfigurations.h"
#include "core/JsonInput.h"
#include "modes/ContextFactory.h"
#include "settings/IDataOutputSettings.h"
#include "settings/OperationMode.h"

namespace {

using namespace CIM_Subsystem;

std::shared_ptr<INTERFACES::IContext> named(const std::string& name) {
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    context->getDataOutputSettings()->setReaderName(name);
    return context;
}

// The last 8 sent are found by their hash, each as it was sent; older ones and hashes never
// sent are not.
TEST(SentConfigurations, KeepsTheLastEightByTheirHash) {
    SentConfigurations sent;
    std::vector<std::shared_ptr<INTERFACES::IContext>> contexts;
    for (int i = 0; i < 10; ++i) {
        contexts.push_back(named("sent-" + std::to_string(i)));
        sent.remember(contexts.back());
        // Sent again (its configuration, then an acknowledgement): still one of the eight.
        sent.remember(contexts.back());
    }
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto found = sent.find(configurationHash(contexts[i]));
        if (i < 2) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, contexts[i]);
        }
    }
    EXPECT_EQ(sent.find(""), nullptr);
    EXPECT_EQ(sent.find(configurationHash(named("never sent"))), nullptr);
    // Sent again later, an old one is kept as the newest.
    sent.remember(contexts[2]);
    for (int i = 10; i < 17; ++i) sent.remember(named("more-" + std::to_string(i)));
    EXPECT_EQ(sent.find(configurationHash(contexts[2])), contexts[2]);
    EXPECT_EQ(sent.find(configurationHash(contexts[3])), nullptr);
}

struct Reduction {
    const char* name;
    const char* received;
    const char* base;
    const char* left;
};

class KeepChangesOnly : public ::testing::TestWithParam<Reduction> {};

// What of a document sent back differs from the one it was built on is kept, nothing else.
TEST_P(KeepChangesOnly, LeavesWhatDiffersFromTheBase) {
    const Reduction& c = GetParam();
    rapidjson::Document received;
    rapidjson::Document base;
    rapidjson::Document left;
    ASSERT_TRUE(GLOBAL::parseJson(received, c.received));
    ASSERT_TRUE(GLOBAL::parseJson(base, c.base));
    ASSERT_TRUE(GLOBAL::parseJson(left, c.left));
    keepChangesOnly(received, base);
    EXPECT_TRUE(received == left);
}

void PrintTo(const Reduction& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Documents, KeepChangesOnly,
    ::testing::Values(
        Reduction{"same_values_go", R"({"a":1,"b":"x"})", R"({"a":1,"b":"x"})", "{}"},
        Reduction{"changed_values_stay", R"({"a":2,"b":"x"})", R"({"a":1,"b":"x"})", R"({"a":2})"},
        Reduction{"sections_are_compared_member_by_member",
                  R"({"data_output":{"reader_name":"old","format":{"new_line":2,"prefix":""}}})",
                  R"({"data_output":{"reader_name":"old","format":{"new_line":0,"prefix":""}}})",
                  R"({"data_output":{"format":{"new_line":2}}})"},
        Reduction{"an_unchanged_section_keeps_its_shape", R"({"gpo":{"mode":0}})", R"({"gpo":{"mode":0}})",
                  R"({"gpo":{}})"},
        Reduction{"a_list_that_differs_stays_whole", R"({"l":[{"p":1},{"p":2}]})", R"({"l":[{"p":1},{"p":3}]})",
                  R"({"l":[{"p":1},{"p":2}]})"},
        Reduction{"an_unchanged_list_goes", R"({"l":[1,2]})", R"({"l":[1,2]})", "{}"},
        Reduction{"what_the_base_lacks_stays", R"({"new":true,"a":1})", R"({"a":1})", R"({"new":true})"},
        Reduction{"a_value_of_another_kind_stays", R"({"a":{"b":1}})", R"({"a":1})", R"({"a":{"b":1}})"}),
    [](const ::testing::TestParamInfo<Reduction>& info) { return std::string(info.param.name); });

}  // namespace
