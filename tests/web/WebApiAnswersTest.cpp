// The web API answers only what it serves and takes only what it says: exact routes, no key
// of a configuration taken in silence, set-date that sets the clock or refuses, the longest
// documents GET can show sent back, and answers that say what to do. A real server on a free
// loopback port, asked with curl (the fixture of WebApiFixture.h).
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "modes/ModeTable.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "tests/web/WebApiFixture.h"
#include "web/Handlers.h"
#include "web/json/DocumentChecks.h"
#include "web/json/JsonModel.h"

namespace web_api_test {
namespace {

std::string pretty(const rapidjson::Value& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    JsonModel::parse(document, text);
    return document;
}

// ---- exact routes -----------------------------------------------------------------------------

// A path that begins with a route's path, or a typo under /api/, is no route: 404 with a JSON
// body naming the path, for every method, with or without the token, and nothing of another
// route runs (no reboot, no command, no change reaches the hub).
TEST_F(WebApi, PathsUnderTheApiThatNoRouteServesAre404AndRunNothing) {
    giveContext();
    login();
    const char* const paths[] = {
        "/api/v1/command/rebootnow", "/api/v1/command/reboot/now", "/api/v1/configuration", "/api/v1/statusx",
        "/api/v1/command/strat",     "/api/v2/status",             "/api/v1/config/set-datex", "/api/v1/config/upload/x",
        "/api/v1/command/start/",    "/api/",                      "/api/v1",                  "/api/v1/ws/statusx",
    };
    // A trailing slash is the route itself: "/api/v1/command/start/" is the one exception above,
    // answered below.
    for (const char* path : paths) {
        if (std::string(path) == "/api/v1/command/start/") continue;
        for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
            for (const bool withLogin : {true, false}) {
                SCOPED_TRACE(std::string(method) + " " + path + (withLogin ? " with token" : " without"));
                const Answer answer = withLogin ? withToken(method, path, {"--data-binary", "{}"})
                                                : request(method, path, {"--data-binary", "{}"});
                EXPECT_EQ(answer.status, 404);
                EXPECT_NE(answer.headers.find("Content-Type: application/json"), std::string::npos) << answer.headers;
                if (std::string(method) != "HEAD") {
                    const auto body = parsed(answer.body);
                    ASSERT_TRUE(body.IsObject()) << answer.body;
                    ASSERT_TRUE(body.HasMember("path") && body["path"].IsString()) << answer.body;
                    EXPECT_EQ(std::string(body["path"].GetString()), path);
                }
            }
        }
    }
    EXPECT_TRUE(hub.all().empty()) << "a route ran: " << hub.all().size() << " messages";
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellReboot>(), 0);
    // The route itself, with and without its trailing slash.
    for (const char* path : {"/api/v1/status", "/api/v1/status/"}) {
        EXPECT_EQ(withToken("GET", path).status, 200) << path;
    }
    EXPECT_EQ(withToken("GET", "/api/v1/command/start/").body, "{\"success\":true}");
    // Outside the API the start page still serves the web UI's own paths.
    EXPECT_EQ(request("GET", "/api2/some/page").body, "<html>start page</html>");
}

// ---- no key taken in silence ----------------------------------------------------------------

struct KeyCase {
    const char* body;
    const char* field;
    const char* errorPart;
};

// Keys the document of the mode in force lacks are refused 400, naming the key's path, and
// nothing is submitted; a section of another mode says which mode has it.
TEST_F(WebApi, KeysTheModesDocumentLacksAreRefusedNamingTheirPath) {
    giveContext(GLOBAL::EXPERT);
    login();
    const KeyCase cases[] = {
        {R"({"data_output":{"enable_http_post":true}})", "data_output.enable_http_post", "not a setting"},
        {R"({"http_post_url":"http://example.org/"})", "http_post_url", "not a setting"},
        {R"({"data_output":{"web_socket_enabled":true}})", "data_output.web_socket_enabled", "not a setting"},
        {R"({"data_output":{"enable_serial_epc_print":true}})", "data_output.enable_serial_epc_print", "not a setting"},
        {R"({"data_output":{"keep_alive_period":30}})", "data_output.keep_alive_period", "not a setting"},
        {R"({"gpo":[{"mode":0,"colour":1}]})", "gpo[0].colour", "not a setting"},
        {R"({"data_output":{"http_post":{"adress":"x"}}})", "data_output.http_post.adress", "not a setting"},
        {R"({"rfid_settings":{"portal":{"session":1}}})", "rfid_settings.portal", "the UHF Portal mode's configuration has it"},
        {R"({"rfid_settings":{"expert":{"session":1,"toggle_session":true}}})", "rfid_settings.expert.toggle_session",
         "not a setting of the configuration document"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", c.body});
        EXPECT_EQ(answer.status, 400);
        const auto body = parsed(answer.body);
        ASSERT_TRUE(body.IsObject() && body.HasMember("field")) << answer.body;
        EXPECT_EQ(std::string(body["field"].GetString()), c.field);
        EXPECT_NE(answer.body.find(c.errorPart), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(hub.all().empty());
}

// Values GET shows that no request sets: sent with another value than shown, refused with the
// setting that does it; with the value shown, taken (as part of the whole document sent back).
// The date and time, which show the device's clock and only set-date sets, are never refused.
TEST_F(WebApi, ValuesShownButNeverSetAreRefusedWhenSentChanged) {
    giveContext(GLOBAL::EXPERT);
    login();
    const KeyCase refused[] = {
        {R"({"system":{"tcpip":{"keep_alive_period":30}}})", "system.tcpip.keep_alive_period", "data_output.keepalive"},
        {R"({"data_output":{"keyboard_wedge_enable":true}})", "data_output.keyboard_wedge_enable",
         "data_output.keyboard_wedge.keyboard_wedge_enable"},
        {R"({"rfid_settings":{"expert":{"startReadingPeriod":4}}})", "rfid_settings.expert.startReadingPeriod",
         "not a setting (always 0)"},
    };
    for (const KeyCase& c : refused) {
        SCOPED_TRACE(c.body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", c.body});
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(std::string("\"field\":\"") + c.field + "\""), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find(c.errorPart), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(hub.all().empty());
    for (const char* taken : {R"({"system":{"tcpip":{"keep_alive_period":0}}})",
                              R"({"data_output":{"keyboard_wedge_enable":false}})",
                              R"({"rfid_settings":{"expert":{"startReadingPeriod":0}}})",
                              R"({"system":{"system_date":"1999-01-01","system_time":"01:02:03"}})"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", taken}).status, 201);
    }
    // The whole document GET shows, sent back as it is.
    const Answer shown = withToken("GET", "/api/v1/config");
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", shown.body}).status, 201);
}

// The RFID values a mode's document shows but no request sets (always 0, or fixed by the
// mode): sent changed, refused as not a setting, naming the key. (Expert's startReadingPeriod
// is in the table above.)
TEST_F(WebApi, RfidValuesShownButNeverSetAreRefusedAsNotSettings) {
    struct Row {
        int mode;
        const char* body;
        const char* field;
    };
    const Row rows[] = {
        {GLOBAL::TABLETOP, R"({"rfid_settings":{"tabletop":{"reader_mode":3}}})", "rfid_settings.tabletop.reader_mode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        giveContext(row.mode);
        login();
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", row.body});
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(std::string("\"field\":\"") + row.field + "\""), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("not a setting"), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(hub.all().empty());
}

// The same check meets the cloud's configurations: applyCheckedConfiguration is their way in.
TEST_F(WebApi, TheCloudsWayInRefusesValuesShownButNeverSetAndTakesTheRest) {
    const auto context = giveContext(GLOBAL::EXPERT);
    const auto sent = parsed(R"({"data_output":{"keyboard_wedge_enable":true},"unknown_key":1})");
    const DocumentFault fault = applyCheckedConfiguration(sent, context->clone(), capabilities);
    EXPECT_EQ(fault.field, "data_output.keyboard_wedge_enable");
    const auto onlyUnknown = parsed(R"({"unknown_key":1,"data_output":{"reader_name":"cloud"}})");
    const auto copy = context->clone();
    EXPECT_FALSE(applyCheckedConfiguration(onlyUnknown, copy, capabilities).found());
    EXPECT_EQ(copy->getDataOutputSettings()->getReaderName(), "cloud");
}

// ---- set-date ---------------------------------------------------------------------------------

// A body set-date does not understand is refused 400 naming the member, before anything is
// submitted: NTP stays as it was, and no clock or NTP command reaches the reader shell.
TEST_F(WebApi, SetDateRefusesABodyItCannotSetTheClockFrom) {
    const auto context = giveContext();
    context->getSystemSettings()->setSystemNtpMode(1);
    login();
    const KeyCase cases[] = {
        {"{}", "date", "missing"},
        {R"({"datetime":"2030-01-02T03:04:05"})", "datetime", "not a member"},
        {R"({"date":"tomorrow","time":"03:04:05"})", "date", "not of its form"},
        {R"({"date":"2030-13-02","time":"03:04:05"})", "date", "not of its form"},
        {R"({"date":"2030-01-02","time":"25:00:00"})", "time", "not of its form"},
        {R"({"date":"2030-01-02","time":"3:04"})", "time", "not of its form"},
        {R"({"date":"2030-01-02; reboot","time":"03:04:05"})", "date", "not of its form"},
        {R"({"date":"2030-01-02"})", "time", "missing"},
        {R"({"time":"03:04:05"})", "date", "missing"},
        {R"({"date":20300102,"time":"03:04:05"})", "date", "not of its form"},
        {"[]", "(document)", "not a JSON object"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.body);
        const Answer answer = withToken("POST", "/api/v1/config/set-date", {"--data-binary", c.body});
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(std::string("\"field\":\"") + c.field + "\""), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find(c.errorPart), std::string::npos) << answer.body;
    }
    EXPECT_TRUE(hub.all().empty());
    EXPECT_EQ(web->getContext()->getSystemSettings()->getSystemNtpMode(), 1);
    const Answer taken = withToken("POST", "/api/v1/config/set-date",
                                   {"--data-binary", R"({"date":"2030-01-02","time":"03:04:05"})"});
    EXPECT_EQ(taken.status, 201);
    EXPECT_EQ(web->getContext()->getSystemSettings()->getSystemNtpMode(), 0);
}

// ---- the longest documents ------------------------------------------------------------------

// Every text of `document` at its longest, each character one that JSON escapes (a quote),
// so the text is as long as it can be written.
void lengthenTexts(rapidjson::Value& value, const std::string& path, rapidjson::Document::AllocatorType& allocator) {
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
            lengthenTexts(it->value, path.empty() ? it->name.GetString() : path + "." + it->name.GetString(),
                          allocator);
        }
    } else if (value.IsArray()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            lengthenTexts(value[i], path + "[" + std::to_string(i) + "]", allocator);
        }
    } else if (value.IsString()) {
        const std::string text(maxTextLength(path), '"');
        value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }
}

// The configuration route's bound holds every mode's document with every text at its longest,
// pretty-printed (and eight software filters): such a body is read and judged, never 413.
TEST_F(WebApi, TheConfigurationBoundHoldsEveryModesLongestDocument) {
    std::size_t longest = 0;
    for (const GLOBAL::ModeRow& row : GLOBAL::modeTable()) {
        SCOPED_TRACE(row.name);
        giveContext(row.mode);
        login();
        const Answer shown = withToken("GET", "/api/v1/config");
        ASSERT_EQ(shown.status, 200);
        rapidjson::Document document = parsed(shown.body);
        ASSERT_TRUE(document.IsObject());
        if (document.HasMember("data_filtering") && document["data_filtering"].HasMember("sw")) {
            rapidjson::Value& sw = document["data_filtering"]["sw"];
            ASSERT_TRUE(sw.IsArray() && sw.Size() > 0);
            while (sw.Size() < 8) {
                rapidjson::Value copy(sw[0], document.GetAllocator());
                sw.PushBack(copy, document.GetAllocator());
            }
        }
        lengthenTexts(document, "", document.GetAllocator());
        const std::string body = pretty(document);
        longest = std::max(longest, body.size());
        EXPECT_LE(body.size(), Handler::ConfigHandler::kBodyLimit);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", body});
        EXPECT_NE(answer.status, 413) << body.size() << " bytes";
        EXPECT_NE(answer.body.find("\"field\":"), std::string::npos) << answer.body.substr(0, 200);
    }
    std::printf("the longest document, pretty-printed: %zu bytes\n", longest);
}

// The case met in the field: texts within their bounds make GET's document longer than the
// old bound; sent back pretty-printed, with and without If-Match, it is a change like any other.
TEST_F(WebApi, ADocumentWithLongTextsIsSentBackWithAndWithoutIfMatch) {
    giveContext(GLOBAL::EXPERT);
    login();
    const std::string url = "http://example.org/" + std::string(1980, 'u');
    const std::string change = R"({"data_output":{"http_post":{"url":")" + url + R"("},"websocket":{"url":"ws://example.org/)" +
                               std::string(1980, 'w') + R"("},"ftp":{"path":"/)" + std::string(999, 'p') +
                               R"(","filename":")" + std::string(1000, 'f') + R"("}}})";
    ASSERT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", change}).status, 201);
    for (const bool ifMatch : {false, true}) {
        SCOPED_TRACE(ifMatch ? "with If-Match" : "without");
        const Answer shown = withToken("GET", "/api/v1/config");
        ASSERT_EQ(shown.status, 200);
        const std::string body = pretty(parsed(shown.body));
        EXPECT_GT(body.size(), 8192u);
        std::vector<std::string> extra{"--data-binary", body};
        if (ifMatch) {
            const auto at = shown.headers.find("ETag: ");
            ASSERT_NE(at, std::string::npos);
            extra.insert(extra.end(), {"--header", "If-Match: " + shown.headers.substr(at + 6, shown.headers.find('\r', at) - at - 6)});
        }
        const Answer answer = withToken("POST", "/api/v1/config", extra);
        EXPECT_EQ(answer.status, 201) << answer.body.substr(0, 300);
    }
}

// ---- answers that say what to do ------------------------------------------------------------

// Two or more If-Match lines are a list of tags, which names no one configuration: 412, even
// where each line names the configuration shown.
TEST_F(WebApi, TwoIfMatchLinesAre412) {
    giveContext();
    login();
    const Answer shown = withToken("GET", "/api/v1/config");
    const auto at = shown.headers.find("ETag: ");
    ASSERT_NE(at, std::string::npos);
    const std::string tag = shown.headers.substr(at + 6, shown.headers.find('\r', at) - at - 6);
    const std::string body = R"({"data_output":{"reader_name":"twice"}})";
    for (const std::vector<std::string>& lines : std::vector<std::vector<std::string>>{
             {"If-Match: " + tag, "If-Match: " + tag}, {"If-Match: " + tag, "If-Match: *"}, {"If-Match: *", "If-Match: *"}}) {
        std::vector<std::string> extra{"--data-binary", body};
        for (const std::string& line : lines) extra.insert(extra.end(), {"--header", line});
        const Answer answer = withToken("POST", "/api/v1/config", extra);
        EXPECT_EQ(answer.status, 412) << lines[0] << " / " << lines[1];
    }
    EXPECT_TRUE(hub.all().empty());
    EXPECT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", body, "--header", "If-Match: " + tag}).status, 201);
}

// An upload sent as a form (a browser form, curl -F) is refused before it is stored, with the
// way to send the file itself; every upload route alike.
TEST_F(WebApi, AnUploadSentAsAFormSaysToSendTheFileAsTheBody) {
    giveContext();
    login();
    const std::string file = folder.file("TavelinConfig.xml");
    write(file, web->getContext()->toXML());
    const std::string configBefore = read(paths.configFile);
    for (const char* route : {"/api/v1/config/upload", "/api/v1/classifier/upload", "/api/v1/logo/upload"}) {
        SCOPED_TRACE(route);
        const Answer answer = withToken("POST", route, {"-F", "file=@" + file});
        EXPECT_EQ(answer.status, 415);
        EXPECT_NE(answer.body.find("send the file itself as the request body"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("--data-binary @<file> http://<reader>:8088" + std::string(route)), std::string::npos)
            << answer.body;
    }
    EXPECT_EQ(read(paths.configFile), configBefore);
    EXPECT_TRUE(hub.all().empty());
}

}  // namespace
}  // namespace web_api_test
