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
#include "tests/web/WebApiFixture.h"
#include "web/json/JsonModel.h"
#include "webserver/WebsocketHandler.h"

namespace web_api_test {
namespace {

struct Example {
    std::string command;  // the line as the docs give it
    int status = 0;
    std::string body;     // empty, or the whole body expected
};

std::string docsText() {
    std::ifstream file(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/web-api.md");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The section's code blocks, line by line: commands, each followed by its answer.
std::vector<Example> examplesOf(const std::string& text) {
    const auto begin = text.find("\n## Every route");
    const auto end = text.find("\n## ", begin + 1);
    std::istringstream section(text.substr(begin, end - begin));
    std::vector<Example> examples;
    bool inBlock = false;
    std::string line;
    while (std::getline(section, line)) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock || line.empty()) continue;
        if (line.rfind("# answers ", 0) == 0) {
            if (examples.empty()) continue;
            Example& last = examples.back();
            last.status = std::atoi(line.c_str() + 10);
            const auto space = line.find(' ', 10);
            const std::string body = space == std::string::npos ? "" : line.substr(space + 1);
            if (body.find("...") == std::string::npos) last.body = body;
            continue;
        }
        if (line.rfind("curl ", 0) == 0) {
            examples.push_back({line, 0, ""});
        } else {
            // A line that prepares (the login into TOKEN, a file to upload): run as it is.
            examples.push_back({line, -1, ""});
        }
    }
    return examples;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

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
    const std::vector<Example> examples = examplesOf(docsText());
    ASSERT_GT(examples.size(), 20u);
    // One script for all, so that what one line sets (TOKEN, a file) serves the next; each
    // curl line prints its status after its body's file name.
    std::string script = "cd '" + folder.path + "' || exit 1\n";
    int n = 0;
    for (const Example& example : examples) {
        std::string command = replaced(example.command, "127.0.0.1:8088", "127.0.0.1:" + std::to_string(port));
        if (example.status < 0) {
            script += command + "\n";
            continue;
        }
        const std::string out = "answer." + std::to_string(++n);
        if (command.find(" -o ") == std::string::npos) command += " -o " + out;
        script += command + " -w '" + out + " %{http_code}\\n' >> statuses; true\n";
    }
    ChildProcess shell({"/bin/bash", "-c", script});
    std::string printed;
    shell.finish(printed);
    std::istringstream statuses(read(folder.path + "/statuses"));
    n = 0;
    for (const Example& example : examples) {
        if (example.status < 0) continue;
        SCOPED_TRACE(example.command);
        ++n;
        std::string name;
        int status = 0;
        std::string line;
        std::getline(statuses, line);
        std::istringstream(line) >> name >> status;
        EXPECT_EQ(status, example.status) << line;
        if (!example.body.empty()) {
            EXPECT_EQ(read(folder.path + "/answer." + std::to_string(n)), example.body);
        }
    }
    EXPECT_EQ(n, static_cast<int>(std::count_if(examples.begin(), examples.end(),
                                                 [](const Example& e) { return e.status >= 0; })));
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
