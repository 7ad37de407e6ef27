// The docs are a promise. docs/configuration.md names every key of the configuration document
// by its path; and docs/web-api.md: every line of its "Every route" section is run as written, in
// order, by a shell against the real server (its address put in place of 127.0.0.1:8088), and
// each answer must be the one the "# answers" comment after it gives: the status, and the
// whole body where the comment gives one without "...".
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "modes/ModeTable.h"
#include "settings/OperationMode.h"
#include "tests/support/DocsExamples.h"
#include "tests/web/WebApiFixture.h"
#include "web/json/JsonModel.h"
#include "webserver/WebsocketHandler.h"

namespace web_api_test {
namespace {

TEST_F(WebApi, EveryRouteExampleOfTheDocsAnswersAsTheDocsSay) {
    const auto context = giveContext();
    // As on a started reader: the configuration in force is stored, and the live read (an
    // output's route, which this fixture lacks) is there.
    write(paths.configFile, context->toXML());
    const auto liveRead = std::make_shared<Handler::WebsocketHandler>();
    WebServer::getInstance()->addWebSocketHandler("/api/v1/ws/epc-stream", liveRead);
    struct Removal {
        ~Removal() { WebServer::getInstance()->removeWebSocketHandler("/api/v1/ws/epc-stream"); }
    } removal;
    const auto examples =
        test_support::docsExamples(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/web-api.md", "## Every route");
    ASSERT_GT(examples.size(), 20u);
    for (const std::string& fault : test_support::runDocsExamples(examples, folder.path, port)) ADD_FAILURE() << fault;
}

// The paths of every key of `value`, a list's elements as "[i]".
void pathsOf(const rapidjson::Value& value, const std::string& path, std::set<std::string>& paths) {
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            pathsOf(it->value, path.empty() ? it->name.GetString() : path + "." + it->name.GetString(), paths);
        }
    } else if (value.IsArray() && value.Size() > 0 && value[0].IsObject()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) pathsOf(value[i], path + "[i]", paths);
    } else {
        paths.insert(path);
    }
}

// docs/configuration.md names every key of every mode's document by its path, as GET shows it.
TEST_F(WebApi, TheConfigurationDocsNameEverySettingByItsPath) {
    std::ifstream file(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/configuration.md");
    std::stringstream text;
    text << file.rdbuf();
    std::set<std::string> paths;
    for (const GLOBAL::ModeRow& row : GLOBAL::modeTable()) {
        giveContext(row.mode);
        login();
        const Answer shown = withToken("GET", "/api/v1/config");
        ASSERT_EQ(shown.status, 200) << row.name;
        rapidjson::Document document;
        JsonModel::parse(document, shown.body);
        pathsOf(document, "", paths);
    }
    ASSERT_GT(paths.size(), 100u);
    for (const std::string& path : paths) {
        EXPECT_NE(text.str().find("`" + path + "`"), std::string::npos) << path << " is not in docs/configuration.md";
    }
}

// docs/filters.md names each setting by the path the configuration document shows it under and
// POST /api/v1/config takes, with the element of the stored file beside it in brackets: every
// path it names is one of the Expert mode's document (a list's element as "[i]", a member
// list by its own path), every element it names stands in brackets after a path, and the
// bodies it posts are taken.
TEST_F(WebApi, TheFiltersDocsNameEachSettingByThePathTheApiTakes) {
    const auto context = giveContext(GLOBAL::EXPERT);
    login();
    const Answer shown = withToken("GET", "/api/v1/config");
    ASSERT_EQ(shown.status, 200);
    rapidjson::Document document;
    JsonModel::parse(document, shown.body);
    std::set<std::string> paths;
    pathsOf(document, "", paths);
    const std::string stored = context->toXML();

    std::ifstream file(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/filters.md");
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    static const std::regex block("```[^`]*```");
    const std::string prose = std::regex_replace(text, block, "");
    static const std::regex code("`([^`]+)`");
    static const std::regex path(R"(^[a-z_]+(\.[a-z_0-9]+|\[i\])+$)");
    std::set<std::string> named;
    for (std::sregex_iterator it(prose.begin(), prose.end(), code), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (std::regex_match(name, path)) {
            named.insert(name);
            EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                                    [&](const std::string& known) { return known.rfind(name, 0) == 0; }))
                << name << " is no path of the configuration document";
        } else if (stored.find("<" + name + ">") != std::string::npos) {
            const std::string before = prose.substr(0, static_cast<std::size_t>(it->position()));
            EXPECT_TRUE(before.size() >= 3 && before.compare(before.size() - 3, 3, "` (") == 0)
                << "the element " << name << " stands without the path of the setting before it";
        } else if (name.rfind("{", 0) == 0) {
            const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", name});
            EXPECT_EQ(answer.status, 201) << name << ": " << answer.body;
        }
    }
    // The example of the code block.
    const std::size_t posted = text.find("--data '{");
    ASSERT_NE(posted, std::string::npos);
    const std::string body = text.substr(posted + 8, text.find("}' ", posted) - posted - 7);
    const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", body});
    EXPECT_EQ(answer.status, 201) << body << ": " << answer.body;
    for (const char* stage : {"data_output.format.epc_pointer", "data_filtering.lock_code_mode",
                              "data_filtering.enable_peak_filter", "combo.mode"}) {
        EXPECT_EQ(named.count(stage), 1u) << stage << " is not named";
    }
}

}  // namespace
}  // namespace web_api_test
