// What the docs say of the program, against the program as shipped: its web server, its
// settings checks and its cloud link (a real TLS broker), each read from the page that says it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "tests/app/ConfigChecksProgram.h"
#include "tests/support/ChildProcess.h"

namespace {

using config_checks::at;
using test_support::ChildProcess;
using test_support::eventually;

std::string page(const std::string& name) {
    std::ifstream in(std::string(TAVELIN_SOURCE_DIR) + "/docs/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The document that sets the setting at a dotted path to the JSON value `value`.
std::string documentWith(const std::string& path, const std::string& value) {
    std::string document = value;
    std::size_t end = path.size();
    while (true) {
        const std::size_t dot = path.rfind('.', end - 1);
        const std::size_t from = dot == std::string::npos ? 0 : dot + 1;
        document = "{\"" + path.substr(from, end - from) + "\":" + document + "}";
        if (dot == std::string::npos) return document;
        end = dot;
    }
}

class ProgramDocsTest : public e2e::ProgramWithCloudTest {
protected:
    // A python3-websockets client on `route`; its first line says how the handshake went.
    static std::unique_ptr<ChildProcess> websocketClient(const std::string& route) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py", "client",
            "ws://127.0.0.1:" + std::to_string(e2e::kWebPort) + route});
    }
    bool shownTrue(const std::string& path) {
        rapidjson::Document shown;
        std::string why;
        const Answer answer = request("GET", "/api/v1/config");
        const rapidjson::Value* value =
            answer.status == 200 && e2e::strictJson(answer.body, shown, why) ? at(shown, path) : nullptr;
        return value != nullptr && value->IsBool() && value->GetBool();
    }
};

// docs/web-api.md: a websocket handshake on a path that is no websocket route, `/websocket`
// while the websocket server output is off among them, is refused with 404, while a browser's
// own path gets the start page.
TEST_F(ProgramDocsTest, AHandshakeOnNoWebsocketRouteIsRefusedAndNotGivenTheStartPage) {
    std::filesystem::create_directories(GLOBAL::WEB_ROOT_PATH);
    std::filesystem::copy_file(std::string(TAVELIN_SOURCE_DIR) + "/web/ui/index.html", GLOBAL::WEB_INDEX_PATH,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(request("GET", "/websocket").status, 200);
    for (const char* path : {"/websocket", "/websockets", "/api/v1/ws/none"}) {
        EXPECT_EQ(websocketClient(path)->readLine(test_support::kHelperWaitMs), "refused 404") << path;
    }
    ASSERT_EQ(postConfig(R"({"data_output":{"websocket_server_enabled":true}})").status, 201);
    std::unique_ptr<ChildProcess> client;
    ASSERT_TRUE(eventually(
        [&] {
            client = websocketClient("/websocket");
            return client->readLine(test_support::kHelperWaitMs) == "open";
        },
        test_support::kHelperWaitMs));
    ASSERT_EQ(postConfig(R"({"data_output":{"websocket_server_enabled":false}})").status, 201);
    EXPECT_EQ(client->readLine(test_support::kHelperWaitMs), "closed 1000");
    EXPECT_EQ(websocketClient("/websocket")->readLine(test_support::kHelperWaitMs), "refused 404");
    EXPECT_EQ(request("GET", "/websocket").status, 200);
}

// A number setting the docs give a range ("| `system.tcpip.port` (`tcp_port`) | 1024 to 65535",
// "`system.syslog.logging_level`, 3 to 7") and a value just beyond either end of it, sent to the
// web API: refused under the setting's path, with the range. A setting of an output is sent
// with its output on (the switch the table gives before it), as its checks hold while it is.
struct DocsRange {
    std::string where;
    std::string path;
    std::string low, high;
    std::string outputSwitch;  // empty when none
};

std::vector<DocsRange> docsRanges() {
    static const std::regex row(R"(^\| `([a-z_.]+)`(?: \(`[a-z_]+`\))? \| (?:(true/false)|(-?[0-9]+) to ([0-9]+)))");
    static const std::regex prose(R"(`([a-z_]+(?:\.[a-z_]+)+)`, (-?[0-9]+) to ([0-9]+))");
    std::vector<DocsRange> ranges;
    for (const char* name : {"outputs.md", "program.md", "configuration.md", "web-api.md", "cloud.md", "filters.md"}) {
        std::istringstream lines(page(name));
        std::string line, outputSwitch;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            const std::string where = std::string(name) + ":" + std::to_string(number);
            std::smatch match;
            if (line.rfind("| ", 0) != 0) {
                outputSwitch.clear();
                for (std::sregex_iterator it(line.begin(), line.end(), prose), end; it != end; ++it) {
                    ranges.push_back({where, (*it)[1], (*it)[2], (*it)[3], ""});
                }
            } else if (std::regex_search(line, match, row)) {
                const std::string path = match[1];
                if (match[2].matched) {
                    if (path.find("enable") != std::string::npos) outputSwitch = path;
                } else {
                    ranges.push_back({where, path, match[3], match[4], outputSwitch});
                }
            }
        }
    }
    return ranges;
}

TEST_F(ProgramDocsTest, EachRangeTheDocsGiveIsWhatAValueBeyondItIsRefusedWith) {
    const std::vector<DocsRange> ranges = docsRanges();
    std::set<std::string> paths;
    for (const DocsRange& range : ranges) {
        SCOPED_TRACE(range.where + ": " + range.path);
        paths.insert(range.path);
        // An output switched on for its checks, if the switch alone is taken; switched off again
        // after.
        const bool switchedOn = !range.outputSwitch.empty() && !shownTrue(range.outputSwitch) &&
                                postConfig(documentWith(range.outputSwitch, "true")).status == 201;
        for (const long beyond : {std::stol(range.low) - 1, std::stol(range.high) + 1}) {
            const Answer answer = postConfig(documentWith(range.path, std::to_string(beyond)));
            EXPECT_EQ(answer.status, 400) << beyond << ": " << answer.body;
            EXPECT_EQ(answer.body.find("{\"field\":\"" + range.path + "\","), 0u) << beyond << ": " << answer.body;
            EXPECT_NE(answer.body.find(range.low + " to " + range.high), std::string::npos)
                << beyond << ": " << answer.body;
        }
        if (switchedOn) {
            EXPECT_EQ(postConfig(documentWith(range.outputSwitch, "false")).status, 201);
        }
    }
    for (const char* known : {"system.syslog.logging_level", "system.baudrate", "data_output.http_post.n_tag_observations"}) {
        EXPECT_EQ(paths.count(known), 1u) << known << " not read from the docs";
    }
}

// docs/cloud.md's table of commands says which events follow a command's answer. Each such
// command is sent to the program, and the events it publishes after the answer are those
// the row names, and none the row says it does not send.
struct NamedEvents {
    std::set<std::string> named, notSent;
};

NamedEvents eventsOfTheRow(const std::string& command, const std::string& answerWord) {
    NamedEvents events;
    std::istringstream lines(page("cloud.md"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| " + command, 0) != 0) continue;
        const std::string answer = line.substr(line.rfind(" | ", line.size() - 3));
        const std::size_t from = answer.find("`" + answerWord + "`");
        if (from == std::string::npos) continue;
        const std::size_t to = answer.find('`', from + answerWord.size() + 2);
        const std::string said = answer.substr(from, to == std::string::npos ? std::string::npos : to - from);
        static const std::regex event(R"((no )?(?:the |a )?(reading|disconnect|delete|reboot|upgrade) event)");
        static const std::map<std::string, std::string> topics = {
            {"reading", "reading"}, {"disconnect", "disconnect"}, {"delete", "deleteDevice"},
            {"reboot", "reboot"},   {"upgrade", "upgrade"}};
        for (std::sregex_iterator it(said.begin(), said.end(), event), end; it != end; ++it) {
            ((*it)[1].matched ? events.notSent : events.named).insert(topics.at((*it)[2]));
        }
    }
    return events;
}

class ProgramCloudDocsTest : public ProgramDocsTest {
protected:
    // The kinds of event ("reading", "disconnect", ...) the device published after the message
    // at `from` of the watcher's history, up to the one on `until` (excluded); `until` is
    // waited for.
    std::vector<std::pair<std::string, std::string>> eventsAfter(std::size_t from, const std::string& until) {
        EXPECT_TRUE(eventually(
            [&] {
                const auto& seen = watcher->everything();
                return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(),
                                   [&](const auto& message) { return message.first == until; });
            },
            test_support::kHangBoundMs))
            << until;
        std::vector<std::pair<std::string, std::string>> events;
        const auto& seen = watcher->everything();
        for (std::size_t i = from; i < seen.size() && seen[i].first != until; ++i) {
            const std::string& topic = seen[i].first;
            if (topic.rfind("nimbara/events/", 0) != 0) continue;
            const std::string kind = topic.substr(15, topic.rfind('/') - 15);
            if (kind != "status" && kind != "liveread") events.emplace_back(kind, seen[i].second);
        }
        return events;
    }
    std::size_t position(const std::string& topic) {
        const auto& seen = watcher->everything();
        for (std::size_t i = seen.size(); i-- > 0;) {
            if (seen[i].first == topic) return i;
        }
        return seen.size();
    }
};

TEST_F(ProgramCloudDocsTest, StartLivereadIsFollowedByTheEventsItsRowNames) {
    const NamedEvents start = eventsOfTheRow("START_LIVEREAD", "start_liveread");
    const std::string started = cloudCommand("START_LIVEREAD", "{}");
    ASSERT_NE(started.find("\"success\":true"), std::string::npos) << started;
    const std::size_t after = position("nimbara/ack/commands/start_liveread/" + uid);
    const std::string stopped = cloudCommand("STOP_LIVEREAD", "{}");
    ASSERT_NE(stopped.find("\"success\":true"), std::string::npos) << stopped;
    std::set<std::string> kinds;
    for (const auto& [kind, payload] : eventsAfter(after + 1, "nimbara/ack/commands/stop_liveread/" + uid)) {
        kinds.insert(kind);
        // The reader is not reading: the state found is IDLE.
        if (kind == "reading") {
            EXPECT_NE(payload.find("\"status\":\"IDLE\""), std::string::npos) << payload;
        }
    }
    EXPECT_EQ(kinds, start.named);
    for (const std::string& kind : start.notSent) EXPECT_EQ(kinds.count(kind), 0u) << kind;
}

TEST_F(ProgramCloudDocsTest, DeleteDeviceIsFollowedByTheEventsItsRowNames) {
    const NamedEvents deleted = eventsOfTheRow("DELETE_DEVICE", "delete_device");
    ASSERT_FALSE(deleted.named.empty() && deleted.notSent.empty()) << "the row names no event";
    const std::string answer = cloudCommand("DELETE_DEVICE", "{}");
    ASSERT_NE(answer.find("\"success\":true"), std::string::npos) << answer;
    const std::size_t after = position("nimbara/ack/commands/delete_device/" + uid);
    // The device leaves with its last event; what it published after its answer until then.
    const std::string last = "nimbara/events/disconnect/" + uid;
    std::set<std::string> kinds;
    for (const auto& event : eventsAfter(after + 1, last)) kinds.insert(event.first);
    kinds.insert("disconnect");
    EXPECT_EQ(kinds, deleted.named);
    for (const std::string& kind : deleted.notSent) EXPECT_EQ(kinds.count(kind), 0u) << kind;
}

}  // namespace
