// The web API as a browser meets it: a real server on a free loopback port, asked with curl,
// and a recording observer in the place of the output hub.

#include "tests/web/WebApiFixture.h"

#include "settings/BasicSystemSettings.h"
#include "settings/IDataOutputSettings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Waiting.h"
#include "web/Handlers.h"
#include "web/PasswordDigest.h"
#include "webserver/WebsocketHandler.h"

// The configuration changes and their refusals are in WebApiChangesTest.cpp.
using namespace web_api_test;

namespace {

// Time here is the fixture's `now`, which the dispatcher reads through a callback, so sessions age
// by adding seconds and nothing sleeps. The first request has to come before giveContext: SetUp
// sends no context, and only in that state does login answer 503.
TEST_F(WebApi, LoginGivesASlidingSessionThatTheNextLoginEnds) {
    // No context yet: the password cannot be checked, and the client is told to come back.
    const Answer early = request("POST", "/api/v1/login", {"--data-binary", "tavelin"});
    EXPECT_EQ(early.status, 503);
    EXPECT_EQ(early.body, R"({"field":"","error":"The program is starting; log in again in a few seconds"})");
    giveContext();
    const Answer wrong = request("POST", "/api/v1/login", {"--data-binary", "wrong"});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, "Login failed");
    // --data-binary sends the newline as part of the body, and the password is compared with it,
    // so a client must send the password without a line ending.
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "tavelin\n"}).status, 401);
    // login() keeps the 64-character answer in `token`, and withToken sends it from here on.
    login();
    EXPECT_EQ(withToken("GET", "/api/v1/login").body, "true");
    // Each step ends 1199 seconds after the latest request, but the second one ends 2398 seconds
    // after the login. The second 200 therefore shows that a request restarts the session's time;
    // it is not counted from the login alone.
    now += 1199;
    EXPECT_EQ(withToken("GET", "/api/v1/status").status, 200);
    now += 1199;
    EXPECT_EQ(withToken("GET", "/api/v1/status").status, 200);
    // login() overwrites `token`, so the old one is kept aside to be sent again after the second
    // login has ended its session.
    const std::string first = token;
    login();
    token = first;
    const Answer ended = withToken("GET", "/api/v1/config");
    EXPECT_EQ(ended.status, 401);
    // A replaced token gets its own text, so that a user who was logged out by someone else learns
    // why. That means the server still recognises the replaced token after it has stopped
    // accepting it.
    EXPECT_EQ(ended.body, "Invalid session: another login replaced this session; log in again");
    // A token never given is told no more than that.
    token = std::string(64, 'x');
    EXPECT_EQ(withToken("GET", "/api/v1/config").body, "Invalid session");
    token = first;
    // Asked with a dead token, this route answers "false" in its body where the others give the
    // refusal text, so a page can ask whether it is still logged in.
    EXPECT_EQ(withToken("GET", "/api/v1/login").body, "false");
}

// The three refusals differ in their text: no header at all is "Missing X-Auth-Token", while an
// unknown or an empty value is "Invalid session". A route added behind the login belongs in this
// list.
TEST_F(WebApi, EveryRouteButLoginAndRecoveryNeedsTheToken) {
    giveContext();
    for (const char* route : {"/api/v1/config", "/api/v1/status", "/api/v1/mqtt-status", "/api/v1/capabilities",
                              "/api/v1/command/start", "/api/v1/command/get-network-config",
                              "/api/v1/log/download", "/api/v1/config/download", "/api/v1/docs"}) {
        SCOPED_TRACE(route);
        const Answer missing = request("GET", route);
        EXPECT_EQ(missing.status, 401);
        EXPECT_EQ(missing.body, "Missing X-Auth-Token");
        // The value has the length of a real token but was never given out, so it is refused for
        // being unknown and not for its size.
        const Answer invalid = request("GET", route, {"--header", "X-Auth-Token: " + std::string(64, 'A')});
        EXPECT_EQ(invalid.status, 401);
        EXPECT_EQ(invalid.body, "Invalid session");
        // curl sends an empty header when its name ends in a semicolon.
        EXPECT_EQ(request("GET", route, {"--header", "X-Auth-Token;"}).body, "Invalid session");
    }
    // The list holds two command routes, start and get-network-config. An empty record shows that
    // the token is checked before a command is handed on, not just before the answer is written.
    // giveContext adds nothing here, as it feeds the web API and not the hub.
    EXPECT_TRUE(hub.all().empty());
    // Recovery needs a salt the installer put in place.
    const Answer notSetUp = request("GET", "/api/v1/recover");
    // This 503 does not use up one of the codes counted below. The salt is written while the
    // server runs and the next request finds it, so it is looked up per request and needs no
    // restart.
    EXPECT_EQ(notSetUp.status, 503);
    EXPECT_EQ(notSetUp.body, "{\"field\":\"\",\"error\":\"Recovery is not set up on this reader\"}");
    write(paths.loginSalt, "installer-salt\n");
    const Answer code = request("GET", "/api/v1/recover");
    EXPECT_EQ(code.status, 200);
    EXPECT_EQ(code.body.size(), 6u);
    // The code itself is not the password. The one who recovers puts the code through
    // passwordDigest and logs in with the digest from character 56 on; the test does the same sum.
    const std::string digest = WEB_Subsystem::passwordDigest(code.body);
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", digest.substr(56)}).status, 200);
    // Codes are limited per address like logins: three in ten minutes.
    EXPECT_EQ(request("GET", "/api/v1/recover").status, 200);
    // The third code given: one above for the login and two here. The clock stands still
    // throughout, so all of them fall into one window and the fourth request gets 429.
    EXPECT_EQ(request("GET", "/api/v1/recover").status, 200);
    const Answer limited = request("GET", "/api/v1/recover");
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.headers.find("Retry-After: 60"), std::string::npos) << limited.headers;
}

// The context is sent directly and not through giveContext, because that would send the
// capabilities first. It is enough for login, which needs only the stored password, while
// `capabilities` stays unset.
TEST_F(WebApi, RoutesAnswerAnErrorBeforeTheReaderIsKnown) {
    // A session needs a context; the capabilities come separately and may be missing.
    web->update(GLOBAL::createContext(nullptr, 1));
    login();
    // The mode route is asked with a value that is valid elsewhere in these tests, so the 503
    // comes from the missing capabilities and not from the parameter.
    for (const char* route : {"/api/v1/config", "/api/v1/capabilities", "/api/v1/operating/mode?param=1"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(withToken("GET", route).status, 503);
    }
    // Where a classifier is stored depends on the reader's country code and region, which come
    // with the capabilities. Without them there is no right folder to write to.
    EXPECT_EQ(withToken("POST", "/api/v1/classifier/upload", {"--data-binary", "model"}).status, 503);
}

// Each route is paired with a check of the message's class. RecordingHub records a message before
// it acts on it, and curl returns only once the answer is there, so the command must have been
// handed over before the route answered.
TEST_F(WebApi, CommandRoutesHandTheirCommandToTheHub) {
    giveContext();
    login();
    const std::vector<std::pair<const char*, std::function<bool(const std::shared_ptr<GLOBAL::Object>&)>>> cases{
        {"/api/v1/command/start", [](auto m) { return !!std::dynamic_pointer_cast<GLOBAL::CommandStartReadingEPC>(m); }},
        {"/api/v1/command/stop", [](auto m) { return !!std::dynamic_pointer_cast<GLOBAL::CommandStopReadingEPC>(m); }},
        {"/api/v1/command/get-network-config",
         [](auto m) { return !!std::dynamic_pointer_cast<GLOBAL::CommandRShellGetNetworkConfig>(m); }},
        {"/api/v1/command/reboot", [](auto m) { return !!std::dynamic_pointer_cast<GLOBAL::CommandRShellReboot>(m); }},
        {"/api/v1/command/factory-reset",
         [](auto m) { return !!std::dynamic_pointer_cast<GLOBAL::CommandResetConfigToDefault>(m); }},
    };
    for (const auto& [route, isCommand] : cases) {
        SCOPED_TRACE(route);
        // The count is taken anew for each route, so exactly one message per request is proved.
        // The ASSERT below also guards the call of back().
        const std::size_t before = hub.all().size();
        const Answer answer = withToken("GET", route);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\"success\":true}");
        EXPECT_NE(answer.headers.find("Content-Type: application/json"), std::string::npos);
        ASSERT_EQ(hub.all().size(), before + 1);
        EXPECT_TRUE(isCommand(hub.all().back()));
    }
    // A network summary the reader shell could not give is an error.
    hub.networkFails = true;
    // The hub answers the question from inside its update(), with a ResponseNetwork marked failed
    // while networkFails is set. The same route gave 200 in the loop above, where the flag was
    // still false, so the 502 comes from that mark alone.
    const Answer failed = withToken("GET", "/api/v1/command/get-network-config");
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body, "{\"success\":false}");
}

// The reader's texts arrive with "\r\n", and the state changes only if they are recognised in
// spite of it. The status bodies are compared at position 0, so just their beginning counts and
// later members do not matter here.
TEST_F(WebApi, StatusTextsSetTheReadingStateWithoutTheirLineEnding) {
    web->update(std::make_shared<GLOBAL::ResponseStatus>("<START>\r\n"));  // before any context: ignored
    // The state is read from the dispatcher directly, because without a context nobody can log in
    // to ask the route.
    EXPECT_FALSE(web->getReadingState().reading);
    giveContext();
    login();
    web->update(std::make_shared<GLOBAL::ResponseStatus>("<START>\r\n"));
    EXPECT_EQ(withToken("GET", "/api/v1/status").body.find("{\"reading\":true"), 0u);
    web->update(std::make_shared<GLOBAL::ResponseStatus>("<ABORT>\r\n"));
    EXPECT_EQ(withToken("GET", "/api/v1/status").body.find("{\"reading\":false"), 0u);
    web->update(std::make_shared<GLOBAL::ResponseMQTTStatus>("Connected"));
    EXPECT_EQ(withToken("GET", "/api/v1/mqtt-status").body, "{\"connectionStatus\":\"Connected\"}");
}

// The fixture sets the logo limit to 4096 bytes, so the 3000-byte file fits and the 5000-byte one
// does not. The classifier has a limit of its own, left at its default.
TEST_F(WebApi, UploadsAreStoredByteForByteWithinTheirLimit) {
    giveContext();
    login();
    std::string logo;
    // Multiples of 7 run through all 256 byte values within the first 256 steps, zero, CR and LF
    // among them. Handling the body as text, or ending it at a zero byte, would show in the
    // comparison.
    for (int i = 0; i < 3000; ++i) logo.push_back(static_cast<char>(i * 7));
    write(folder.file("logo.png"), logo);
    EXPECT_EQ(withToken("POST", "/api/v1/logo/upload", {"--data-binary", "@" + folder.file("logo.png")}).status, 201);
    EXPECT_EQ(read(paths.logoFile), logo);
    write(folder.file("big.png"), std::string(5000, 'x'));
    EXPECT_EQ(withToken("POST", "/api/v1/logo/upload", {"--data-binary", "@" + folder.file("big.png")}).status, 413);
    // The refused upload must leave the earlier logo whole, so the target may not be opened for
    // writing before the size is known to be within the limit.
    EXPECT_EQ(read(paths.logoFile), logo);
    // The classifier goes to the FCC folder on US readers and those without a region.
    EXPECT_EQ(withToken("POST", "/api/v1/classifier/upload", {"--data-binary", "@" + folder.file("logo.png")}).status,
              201);
    // The route's choice of folder worked out again from the same capabilities, so the test holds
    // whichever region the test reader reports.
    const bool fcc = capabilities->getCountryCode() == 840 || capabilities->getRegion() == 0;
    EXPECT_EQ(read(fcc ? paths.fccClassifier : paths.etsiClassifier), logo);
    EXPECT_FALSE(GLOBAL::fileExists(fcc ? paths.etsiClassifier : paths.fccClassifier));
    // A new classifier takes effect through a re-read of the configuration, so that command must
    // be the last message the hub got.
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandReadConfigFile>(hub.all().back()));
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path + "/ui")) {
        // rfind with position 0 matches only at the start of the name, so npos means that the name
        // does not begin with ".upload". This covers the stored logo and the refused one, which
        // share this folder.
        EXPECT_EQ(entry.path().filename().string().rfind(".upload", 0), std::string::npos) << entry.path();
    }
}

// The file on disk starts as the marker "<old/>", so any write to it by the route would be seen,
// whether the upload is refused or accepted.
TEST_F(WebApi, AConfigurationUploadIsCheckedBeforeItReplacesTheFile) {
    LogRecorder log;
    giveContext();
    login();
    write(paths.configFile, "<old/>");
    write(folder.file("bad.xml"), "<not a configuration");
    const Answer bad = withToken("POST", "/api/v1/config/upload", {"--data-binary", "@" + folder.file("bad.xml")});
    EXPECT_EQ(bad.status, 409);
    EXPECT_EQ(read(paths.configFile), "<old/>");
    EXPECT_TRUE(hub.all().empty());
    // The log is waited for, as its line need not be there at the moment the answer arrives.
    EXPECT_TRUE(log.waitFor("WA: uploaded configuration refused: "));
    // Cleared so that the check after the good upload, which takes any line as a failure, does not
    // find the refusal just logged.
    log.clear();
    // The defaults, which take a reader mode that this reader offers.
    const std::string good = GLOBAL::createContext(capabilities, 1)->toXML();
    // A check of the test's own data. If the default reader mode were not in this reader's table,
    // the upload below could be refused for that, and the failure would point at the wrong place.
    bool offeredMode = false;
    for (const auto& entry : capabilities->getRfModeTable()) {
        offeredMode |= good.find("<reader_mode>" + std::to_string(entry.modeIdentifier) + "</reader_mode>") !=
                       std::string::npos;
    }
    ASSERT_TRUE(offeredMode);
    write(folder.file("good.xml"), good);
    // A change like the others: submitted to the hub, and answered with its verdict once the
    // manager has it in force and stored (the manager writes the files, not the route).
    const Answer accepted = withToken("POST", "/api/v1/config/upload", {"--data-binary", "@" + folder.file("good.xml")});
    EXPECT_EQ(accepted.status, 201);
    EXPECT_NE(accepted.body.find("\"operating_mode\":1"), std::string::npos) << accepted.body;
    // Accepted, yet the file is still the old one: the recording hub gives the verdict but its
    // manager writes no files. A change here would mean that the route had written the file
    // itself.
    EXPECT_EQ(read(paths.configFile), "<old/>");
    log.settle();
    for (const auto& line : log.all()) ADD_FAILURE() << line.text;
    // The bad upload sent nothing, so the one record is the context of the good upload.
    ASSERT_EQ(hub.all().size(), 1u);
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all().back());
    ASSERT_TRUE(submitted);
    const auto defaults = GLOBAL::createContext(capabilities, 1);
    EXPECT_EQ(submitted->getOperationMode(), 1);
    EXPECT_EQ(submitted->getDataOutputSettings()->getReaderName(), defaults->getDataOutputSettings()->getReaderName());
    EXPECT_EQ(submitted->getSystemSettings()->getTcpPort(), defaults->getSystemSettings()->getTcpPort());
    const Answer download = withToken("GET", "/api/v1/config/download");
    EXPECT_EQ(download.status, 200);
    // The download gives the stored file as it is, not the configuration in force, which by now is
    // the uploaded one.
    EXPECT_EQ(download.body, "<old/>");
    EXPECT_NE(download.headers.find("attachment; filename=TavelinConfig.xml"), std::string::npos);
}

// An upload is refused with the field named as a change of the same value names it: by its
// path in the configuration document, whichever check finds the fault.
TEST_F(WebApi, AnUploadRefusalNamesTheFieldAsTheSameChangeWould) {
    // Each case spoils one element of a valid document, uploads it and, where the case has a
    // change, sends the same value as JSON. Both ways must give the same body from refusalBody;
    // only the status differs, 409 for the file and 400 for the change.
    giveContext();
    login();
    const std::string stored = "<old/>";
    write(paths.configFile, stored);
    // `element` is the name in the stored XML and `field` the path in the JSON document. The two
    // differ, as tcp_port and system.tcpip.port do, and the refusal must use the path.
    struct Case {
        const char* element;
        std::string text;         // as the file holds it
        const char* change;       // the same value sent as a change; nullptr: only the hub judges it
        const char* field;
        const char* error;
    };
    const std::string longName(1100, 'n');
    // The control characters come in different spellings: a raw byte in the file against an escape
    // in JSON, and a character reference for zero, which must not cut the text short at "ab". Port
    // 80 lies just outside 1024 to 65535 by rule, and the long name has 1100 characters against
    // 1024.
    const Case cases[] = {
        {"reader_name", "dock\x01", R"({"data_output":{"reader_name":"dock\u0001"}})", "data_output.reader_name",
         "control characters are not allowed"},
        {"ftp_username", "ab&#0;cd", R"({"data_output":{"ftp":{"username":"ab\u0000cd"}}})", "data_output.ftp.username",
         "control characters are not allowed"},
        {"reader_name", longName, nullptr, "data_output.reader_name", "longer than 1024 characters"},
        {"ftp_password", "pass\x7F", R"({"data_output":{"ftp":{"password":"pass\u007F"}}})", "data_output.ftp.password",
         "control characters are not allowed"},
        {"tcp_port", "80", nullptr, "system.tcpip.port", "TCP port error (1024 to 65535)"},
    };
    const std::string good = GLOBAL::createContext(capabilities, 1)->toXML();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " = " + c.text.substr(0, 20));
        // A recorder for each case, because two cases expect the same kind of line for reader_name
        // and one must not be satisfied by another's.
        LogRecorder log;
        std::string xml = good;
        const std::string open = std::string("<") + c.element + ">";
        // `start` is the first character after the opening tag, and the next '<' begins the
        // closing tag, so for tcp_port only the number between them is replaced by 80. The element
        // has to occur in the default document with an opening tag and no attributes; a new case
        // must keep to that.
        const std::size_t start = xml.find(open) + open.size();
        xml.replace(start, xml.find('<', start) - start, c.text);
        write(folder.file("refused.xml"), xml);
        const Answer answer = withToken("POST", "/api/v1/config/upload", {"--data-binary", "@" + folder.file("refused.xml")});
        EXPECT_EQ(answer.status, 409);
        EXPECT_EQ(answer.body, Handler::refusalBody(c.field, c.error));
        EXPECT_TRUE(log.waitFor(std::string("WA: uploaded configuration refused: ") + c.field + ": " + c.error));
        EXPECT_EQ(read(paths.configFile), stored);
        // A refused upload never reaches the hub, so it can neither take effect nor start a
        // command.
        EXPECT_TRUE(hub.all().empty());
        if (c.change != nullptr) {
            const Answer changed = withToken("POST", "/api/v1/config", {"--data-binary", c.change});
            EXPECT_EQ(changed.status, 400);
            EXPECT_EQ(changed.body, Handler::refusalBody(c.field, c.error));
            EXPECT_TRUE(hub.all().empty());
        }
    }
}

TEST_F(WebApi, TheLogDownloadJoinsBothLogsOlderFirst) {
    giveContext();
    login();
    // SetUp makes the log folder but no log files. Missing logs are not an error: the answer is an
    // empty download with status 200.
    Answer none = withToken("GET", "/api/v1/log/download");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");
    write(paths.syslogAppOld, "old line\n");
    write(paths.syslogApp, "new line\n");
    const Answer both = withToken("GET", "/api/v1/log/download");
    EXPECT_EQ(both.body, "old line\nnew line\n");
    EXPECT_NE(both.headers.find("filename=tavelin.log"), std::string::npos);
}

// The fixture names index.html as the page for paths not found, so an address that belongs to the
// browser's own routing gets the start page with 200 and needs no token.
TEST_F(WebApi, UnknownPathsAndMethodsEndOnTheStartPage) {
    giveContext();
    login();
    const Answer unknown = request("GET", "/some/route/of/the/browser");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, "<html>start page</html>");
    // An API route takes its own methods only.
    const Answer post = withToken("POST", "/api/v1/status");
    EXPECT_EQ(post.status, 405);
    // The line ending is part of the search, so the list must stop after HEAD; "GET, HEAD, POST"
    // would not match.
    EXPECT_NE(post.headers.find("Allow: GET, HEAD\r\n"), std::string::npos) << post.headers;
}

}  // namespace

namespace {

// ---- the status socket ------------------------------------------------------------------------

// A python3-websockets client (the output tests' peer) on the status socket: prints "open",
// then "message TEXT" per push.
std::vector<std::string> statusClient(std::uint16_t port) {
    return {test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/../outputs/ws_peer.py", "client",
            "ws://127.0.0.1:" + std::to_string(port) + WEB_Subsystem::WEB_Dispatcher::kStatusSocketUri};
}

// Each message is pushed and its line read before the next one is sent, so a line is always
// compared with the message that caused it.
TEST_F(WebApi, TheStatusSocketPushesEachChangeAsADocumentWithOneMember) {
    giveContext();
    ChildProcess client(statusClient(port));
    ASSERT_TRUE(client.isStarted());
    ASSERT_EQ(client.readLine(test_support::kHelperWaitMs), "open");
    // The socket needs no login; pushes go out once the server has the client.
    ASSERT_TRUE(test_support::eventually([&] { return web->getStatusSocket().hasConnection(); }));

    auto network = std::make_shared<GLOBAL::ResponseNetwork>();
    network->setIpAddress("192.0.2.7");
    network->setNetmask("255.255.255.0");
    network->setHostname("dock-door-3");
    // A mode other than the 1 of giveContext, so the pushed document can only come from this
    // context.
    auto modeFour = GLOBAL::createContext(capabilities, 4);
    // Each push is a whole status document: its one member set, the four texts always
    // there (empty when not set), "network" and "configuration" only when carried.
    const std::string empty = "\"error\":\"\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"\"}";
    // `prefix` and `suffix` are matched at the two ends of the line and `fragments` anywhere in
    // it, for documents too long to write out. An empty suffix means that the prefix is the whole
    // line.
    struct Case {
        const char* name;
        std::shared_ptr<GLOBAL::Object> message;
        std::string prefix;
        std::vector<std::string> fragments;
        std::string suffix;
    };
    const std::vector<Case> cases{
        {"context", modeFour, "message {\"error\":\"\",\"status\":\"\",\"configuration\":{",
         {"\"operating_mode\":4"}, "},\"communication_status\":\"\",\"mqttStatus\":\"\"}"},
        {"status text without its line ending", std::make_shared<GLOBAL::ResponseStatus>("<START>\r\n"),
         "message {\"error\":\"\",\"status\":\"<START>\",\"communication_status\":\"\",\"mqttStatus\":\"\"}", {},
         ""},
        {"error", std::make_shared<GLOBAL::ResponseError>("TCP port error"),
         "message {\"error\":\"TCP port error\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"\"}",
         {}, ""},
        {"network", network, "message {\"network\":{", {"\"192.0.2.7\"", "\"255.255.255.0\"", "\"dock-door-3\""},
         "}," + empty},
        {"communication", std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK"),
         "message {\"error\":\"\",\"status\":\"\",\"communication_status\":\"NOK\",\"mqttStatus\":\"\"}", {}, ""},
        {"cloud", std::make_shared<GLOBAL::ResponseMQTTStatus>("Connected"),
         "message {\"error\":\"\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"Connected\"}", {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web->update(c.message);
        const std::string line = client.readLine(test_support::kHelperWaitMs);
        EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
        for (const std::string& fragment : c.fragments) EXPECT_NE(line.find(fragment), std::string::npos) << line;
        // The size is compared first, as the subtraction would wrap round for a line shorter than
        // the suffix.
        EXPECT_TRUE(line.size() >= c.suffix.size() && line.compare(line.size() - c.suffix.size(), c.suffix.size(),
                                                                   c.suffix) == 0)
            << line;
        // Without this a line that merely begins with the expected text would pass, since an empty
        // suffix matches any ending.
        if (c.suffix.empty()) {
            EXPECT_EQ(line, c.prefix);
        }
        // Secrets stay on the reader: the stored login digest is never pushed.
        EXPECT_EQ(line.find(GLOBAL::FACTORY_LOGIN_DIGEST), std::string::npos);
    }
    // The pushed status texts also set the reading state behind GET /api/v1/status.
    EXPECT_TRUE(web->getReadingState().reading);
}

// The two clients join one after the other, and the count is awaited each time, so the test knows
// which connection is which when one of them goes.
TEST_F(WebApi, StatusPushesReachEveryClientAndGoOnWhenOneLeaves) {
    giveContext();
    auto first = std::make_unique<ChildProcess>(statusClient(port));
    ASSERT_EQ(first->readLine(test_support::kHelperWaitMs), "open");
    // The client prints "open" on its own side of the handshake, which may be before the server
    // counts it. A push sent in between would miss it, and readLine would wait in vain.
    ASSERT_TRUE(test_support::eventually([&] { return web->getStatusSocket().connectionCount() == 1; }));
    ChildProcess second(statusClient(port));
    ASSERT_EQ(second.readLine(test_support::kHelperWaitMs), "open");
    ASSERT_TRUE(test_support::eventually([&] { return web->getStatusSocket().connectionCount() == 2; }));
    web->update(std::make_shared<GLOBAL::ResponseMQTTStatus>("Connecting"));
    const std::string connecting =
        "message {\"error\":\"\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"Connecting\"}";
    EXPECT_EQ(second.readLine(test_support::kHelperWaitMs), connecting);
    EXPECT_EQ(first->readLine(test_support::kHelperWaitMs), connecting);
    // The newer one leaves; the one still open gets what follows.
    second.kill();
    // The client's process is ended, not asked to close, so the server has to notice the lost
    // connection by itself. The push must wait for the count to fall to one, or it would not show
    // that pushes go on after a client has left.
    ASSERT_TRUE(test_support::eventually([&] { return web->getStatusSocket().connectionCount() == 1; }, 10000));
    web->update(std::make_shared<GLOBAL::ResponseMQTTStatus>("Connected"));
    EXPECT_EQ(first->readLine(test_support::kHelperWaitMs),
              "message {\"error\":\"\",\"status\":\"\",\"communication_status\":\"\",\"mqttStatus\":\"Connected\"}");
}

// ---- HTTPS ------------------------------------------------------------------------------------

class WebApiOverTls : public WebApi {
protected:
    // SetUp asks this before it starts the server and then makes a test certificate and opens a
    // second port for TLS. The plain port stays open beside it, which lets one test compare both.
    bool servesTls() const override { return true; }
};

// The login is made over TLS and its token is then used on both ports, as one dispatcher with one
// session stands behind them.
TEST_F(WebApiOverTls, TheRoutesAnswerOverTlsAsTheyDoOverPlainHttp) {
    giveContext();
    overTls = true;
    login();
    // `fragment` need only occur in the body, and a null `contentType` leaves that header
    // unchecked. The member `withToken` says whether the request carries the token; the function
    // of the same name sends it.
    struct Case {
        const char* method;
        const char* route;
        bool withToken;
        int status;
        std::string fragment;
        const char* contentType;
    };
    const std::vector<Case> cases{
        {"GET", "/api/v1/login", true, 200, "true", nullptr},
        {"GET", "/api/v1/status", true, 200, "{\"reading\":false", "application/json"},
        {"GET", "/api/v1/mqtt-status", true, 200, "{\"connectionStatus\"", "application/json"},
        {"GET", "/api/v1/config", true, 200, "\"operating_mode\":1", "application/json"},
        {"GET", "/api/v1/capabilities", true, 200, "{\"", "application/json"},
        {"GET", "/api/v1/command/stop", true, 200, "{\"success\":true}", "application/json"},
        {"GET", "/api/v1/config", false, 401, "Missing X-Auth-Token", nullptr},
        {"GET", "/index.html", false, 200, "<html>start page</html>", "text/html"},
        {"GET", "/a/route/of/the/browser", false, 200, "<html>start page</html>", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.route);
        // Set again in every round, because the plain request at the end of the round before
        // switched it off.
        overTls = true;
        const Answer secure = c.withToken ? withToken(c.method, c.route) : request(c.method, c.route);
        EXPECT_EQ(secure.status, c.status);
        EXPECT_NE(secure.body.find(c.fragment), std::string::npos) << secure.body;
        if (c.contentType) {
            EXPECT_NE(secure.headers.find(std::string("Content-Type: ") + c.contentType), std::string::npos)
                << secure.headers;
        }
        overTls = false;
        const Answer plain = c.withToken ? withToken(c.method, c.route) : request(c.method, c.route);
        EXPECT_EQ(plain.status, secure.status);
        // The two answers are made one after the other, so their bodies are compared through
        // withoutClock and not as they stand.
        EXPECT_EQ(withoutClock(plain.body), withoutClock(secure.body));
    }
    // The TLS port speaks nothing but TLS.
    EXPECT_EQ(test_support::httpGet(tlsPort, "/index.html").find("start page"), std::string::npos);
}

// `name` becomes the last part of the test's name through the generator given to
// INSTANTIATE_TEST_SUITE_P, so it must be unique and made of letters, digits and underscores only.
struct TlsCase {
    const char* name;
    std::vector<std::string> options;
    bool accepted;
    const char* negotiated;  // what openssl reports when accepted: "New, <protocol>, Cipher is <suite>"
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of TlsCase. Without
// it, a failure would show the parameter as raw bytes.
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

// Every case runs through the whole SetUp, with a server and a certificate of its own.
class TlsPolicy : public WebApiOverTls, public ::testing::WithParamInterface<TlsCase> {};

// What `openssl s_client` negotiates. A refusal must come from the server: the client
// connected (security level 0 lets it offer the old protocols and suites) and got no suite.
TEST_P(TlsPolicy, AsOpensslSeesIt) {
    const TlsCase& c = GetParam();
    // With -verify_return_error a certificate that does not verify against the test CA ends the
    // handshake, so an accepted case proves the certificate as well as the suite.
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tlsPort),
                                  "-CAfile", certificates->caFile(), "-verify_return_error"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ChildProcess client(argv);
    std::string output;
    const int status = client.finish(output);
    // An accepted case needs all three: a clean exit, the expected protocol and suite, and a
    // verified certificate. The exit status alone would not tell which suite was agreed.
    if (c.accepted) {
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(c.negotiated), std::string::npos) << output;
        EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
    } else {
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("CONNECTED("), std::string::npos) << output;
        EXPECT_NE(output.find("Cipher is (NONE)"), std::string::npos) << output;
    }
}

// The refused TLS 1.2 cases split two reasons. The RSA key exchange list includes GCM suites, so
// those fail for their key exchange; the other list has ECDHE throughout and fails for its CBC
// suites. The TLS 1.3 case expects just the beginning "TLS_", which leaves the choice of suite to
// the two sides.
INSTANTIATE_TEST_SUITE_P(
    WebServer, TlsPolicy,
    ::testing::Values(
        TlsCase{"tls1_0_refused", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false, ""},
        TlsCase{"tls1_1_refused", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false, ""},
        TlsCase{"rsa_key_exchange_refused",
                {"-tls1_2", "-cipher", "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256:AES128-SHA:@SECLEVEL=0"},
                false, ""},
        TlsCase{"forward_secret_cbc_refused",
                {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256"}, false,
                ""},
        TlsCase{"tls1_2_ecdhe_gcm_accepted",
                {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
                true,
                "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
        TlsCase{"tls1_2_ecdhe_chacha20_accepted",
                {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
                true,
                "New, TLSv1.2, Cipher is ECDHE-RSA-CHACHA20-POLY1305"},
        TlsCase{"tls1_3_accepted", {"-tls1_3"}, true, "New, TLSv1.3, Cipher is TLS_"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// The openssl program of this system no longer offers 3DES at all, so a hand-made
// ClientHello offers it (tls_hello.py), next to one the server must take.
TEST_F(WebApiOverTls, TripleDesIsRefusedOnTheWire) {
    // `versionAndSuites` goes to the script as it stands, after the port: the protocol version
    // first, then each suite offered, all in hexadecimal.
    struct Case {
        const char* name;
        std::vector<std::string> versionAndSuites;
        bool accepted;
    };
    // The third case offers 3DES together with plain RSA AES suites, so the server has other
    // suites to fall back on and must refuse those too. The last case uses the same version and
    // script with an allowed suite; without it, a malformed hello would make the refusals pass for
    // the wrong reason.
    const std::vector<Case> cases{
        {"RSA 3DES", {"0303", "000a"}, false},
        {"ECDHE-RSA 3DES", {"0303", "c012"}, false},
        {"ECDHE-RSA 3DES and plain RSA AES", {"0303", "c012", "000a", "002f", "009c"}, false},
        {"ECDHE-RSA AES-128-GCM (the hello itself is sound)", {"0303", "c02f"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/tls_hello.py",
                                      std::to_string(tlsPort)};
        argv.insert(argv.end(), c.versionAndSuites.begin(), c.versionAndSuites.end());
        ChildProcess hello(argv);
        std::string printed;
        // The script ends with 0 for a refusal as well; a different status means that the probe
        // itself failed. The outcome is in what it prints.
        EXPECT_EQ(hello.finish(printed), 0);
        if (c.accepted) {
            EXPECT_EQ(printed, "server_hello\n");
        } else {
            // A server may refuse with an alert or by closing the connection, and both count. A
            // server_hello does not.
            EXPECT_TRUE(printed.rfind("alert ", 0) == 0 || printed == "closed\n") << printed;
        }
    }
}

}  // namespace

namespace {

// A chunked body does not announce its length, so the limit has to hold while the body is being
// read. The sizes are those of the upload test with a known length: 3000 bytes fit into 4096 and
// 5000 do not.
TEST_F(WebApi, ChunkedUploadsAreStoredWhole) {
    giveContext();
    login();
    std::string logo;
    for (int i = 0; i < 3000; ++i) logo.push_back(static_cast<char>(i * 13));
    write(folder.file("logo.png"), logo);
    // This header makes curl send the body in chunks and leave out Content-Length.
    const std::vector<std::string> chunked{"--header", "Transfer-Encoding: chunked"};
    auto upload = [&](const std::string& route, const std::string& file) {
        std::vector<std::string> extra = chunked;
        extra.insert(extra.end(), {"--data-binary", "@" + file});
        return withToken("POST", route, extra);
    };
    EXPECT_EQ(upload("/api/v1/logo/upload", folder.file("logo.png")).status, 201);
    EXPECT_EQ(read(paths.logoFile), logo);
    write(folder.file("big.png"), std::string(5000, 'x'));
    EXPECT_EQ(upload("/api/v1/logo/upload", folder.file("big.png")).status, 413);
    write(folder.file("empty.png"), "");
    // The same empty file is refused in two ways: in chunks, with no length given, it is 411, and
    // with a Content-Length of 0 it is 400.
    EXPECT_EQ(upload("/api/v1/logo/upload", folder.file("empty.png")).status, 411);
    EXPECT_EQ(withToken("POST", "/api/v1/logo/upload", {"--data-binary", "@" + folder.file("empty.png")}).status, 400);
    // Neither the oversized upload nor the two empty ones may have touched the logo stored first.
    EXPECT_EQ(read(paths.logoFile), logo);
    // A configuration change in chunks is read whole too.
    std::vector<std::string> extra = chunked;
    // This goes through the hub like any change, and the 201 carries the configuration that is now
    // in force, so the new server name in the body shows that the chunks were put together before
    // parsing.
    extra.insert(extra.end(), {"--data-binary", R"({"system":{"ntp_server1":"chunked.example.org"}})"});
    const Answer change = withToken("POST", "/api/v1/config", extra);
    EXPECT_EQ(change.status, 201) << change.body;
    EXPECT_NE(change.body.find("chunked.example.org"), std::string::npos);
}

// Three kinds of answer are checked in turn: API answers, refusals of a method, and pages.
TEST_F(WebApi, ApiAnswersAreNeverCachedSniffedOrFramedAndTakeOnlyTheirMethods) {
    giveContext();
    login();
    // The two download routes need their files to exist, so that the headers are checked on real
    // content and not on an error.
    write(paths.configFile, "<TavelinSettings/>");
    write(paths.docsFile, "{}");
    for (const char* route : {"/api/v1/config", "/api/v1/status", "/api/v1/config/download", "/api/v1/docs"}) {
        SCOPED_TRACE(route);
        const Answer answer = withToken("GET", route);
        for (const char* header : {"Cache-Control: no-store", "X-Content-Type-Options: nosniff", "X-Frame-Options: DENY"}) {
            EXPECT_NE(answer.headers.find(header), std::string::npos) << header << "\n" << answer.headers;
        }
        EXPECT_EQ(answer.headers.find("Access-Control-Allow-Origin"), std::string::npos) << answer.headers;
    }
    // Allow names every method the route answers, HEAD wherever GET is.
    struct Refusal {
        const char* method;
        const char* route;
        const char* allow;
    };
    // The lists must match in full, since the search below includes the line ending. A route that
    // takes only POST does not offer HEAD, as there is no GET for it to follow. OPTIONS is refused
    // like any other method, so a browser's preflight from another site gets no permission.
    const Refusal refusals[] = {
        {"PROPFIND", "/api/v1/config", "GET, HEAD, POST"},
        {"OPTIONS", "/api/v1/config", "GET, HEAD, POST"},
        {"PUT", "/api/v1/config", "GET, HEAD, POST"},
        {"DELETE", "/api/v1/config", "GET, HEAD, POST"},
        {"OPTIONS", "/api/v1/login", "GET, HEAD, POST"},
        {"POST", "/api/v1/status", "GET, HEAD"},
        {"DELETE", "/api/v1/config/download", "GET, HEAD"},
        {"PUT", "/api/v1/command/start", "GET, HEAD"},
        {"GET", "/api/v1/config/set-date", "POST"},
        {"HEAD", "/api/v1/config/upload", "POST"},
        {"OPTIONS", "/api/v1/ws/status", "GET, HEAD"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.method) + " " + r.route);
        // The token is valid, so the refusal is about the method alone. The foreign Origin is
        // there because a server may send Access-Control-Allow-Origin only when it is asked with
        // one.
        const Answer answer = withToken(r.method, r.route, {"--header", "Origin: http://elsewhere.example"});
        EXPECT_EQ(answer.status, 405);
        EXPECT_NE(answer.headers.find(std::string("Allow: ") + r.allow + "\r\n"), std::string::npos) << answer.headers;
        EXPECT_EQ(answer.headers.find("Access-Control-Allow-Origin"), std::string::npos) << answer.headers;
    }
    // HEAD on a route that takes GET: the GET answer's head, without its body.
    const Answer get = withToken("GET", "/api/v1/config");
    const Answer head = withToken("HEAD", "/api/v1/config");
    EXPECT_EQ(head.status, get.status);
    EXPECT_TRUE(head.body.empty()) << head.body;
    EXPECT_NE(head.headers.find("Cache-Control: no-store"), std::string::npos) << head.headers;
    EXPECT_EQ(withToken("GET", "/api/v1/config/set-date").status, 405);
    // The pages too.
    const Answer page = request("GET", "/index.html", {"--header", "Origin: http://elsewhere.example"});
    // Pages must carry the sniffing and framing headers too, but Cache-Control is not asked of
    // them here.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("X-Content-Type-Options: nosniff"), std::string::npos) << page.headers;
    EXPECT_NE(page.headers.find("X-Frame-Options: DENY"), std::string::npos) << page.headers;
    EXPECT_EQ(page.headers.find("Access-Control-Allow-Origin"), std::string::npos) << page.headers;
}

// The whole body is compared each time, so a new member or a different order of members in the
// status fails here and has to be a deliberate change.
TEST_F(WebApi, TheStatusShowsTheReaderLinkAndWhetherTheConfigurationIsStored) {
    giveContext();
    login();
    // The configuration counts as stored although this test has written no file: the flag follows
    // the reports sent to the web API, not a look at the disk.
    EXPECT_EQ(withToken("GET", "/api/v1/status").body,
              "{\"reading\":false,\"gpi\":[],\"communication_error\":false,\"configuration_stored\":true,\"reader_system_differs\":[]}");
    // "NOK" sets communication_error and the store report clears configuration_stored, each
    // without touching the other members. The reason given with the store report does not appear
    // in the status.
    web->update(std::make_shared<GLOBAL::ResponseCommunicationStatus>("NOK"));
    web->update(std::make_shared<GLOBAL::ResponseStoreStatus>(false, "File can not be saved"));
    EXPECT_EQ(withToken("GET", "/api/v1/status").body,
              "{\"reading\":false,\"gpi\":[],\"communication_error\":true,\"configuration_stored\":false,\"reader_system_differs\":[]}");
    // Both faults must be withdrawn by the next good report; neither may stick until a restart.
    web->update(std::make_shared<GLOBAL::ResponseCommunicationStatus>("OK"));
    web->update(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
    EXPECT_EQ(withToken("GET", "/api/v1/status").body,
              "{\"reading\":false,\"gpi\":[],\"communication_error\":false,\"configuration_stored\":true,\"reader_system_differs\":[]}");
}

}  // namespace
