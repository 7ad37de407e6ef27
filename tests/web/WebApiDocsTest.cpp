// The docs are a promise. docs/configuration.md names every key of the configuration document
// by its path; and docs/web-api.md: every line of its "Every route" section is run as written, in
// order, by a shell against the real server (its address put in place of 127.0.0.1:8088), and
// each answer must be the one the "# answers" comment after it gives: the status, and the
// whole body where the comment gives one without "...".
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "modes/ModeTable.h"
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

}  // namespace
}  // namespace web_api_test
