// The web API as a browser meets it: a real server on a free loopback port, asked with curl,
// and a recording observer in the place of the output hub.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/FileUtils.h"
#include "core/Response.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ContextCapabilities.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "web/WebServer.h"

namespace {

using test_support::ChildProcess;

struct Answer {
    int status = 0;
    std::string headers;
    std::string body;
};

// Stands where the hub stands: records what the web API sends.
class RecordingHub : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    }
    std::vector<std::shared_ptr<GLOBAL::Object>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    template <class T>
    int count() {
        int n = 0;
        for (const auto& m : all()) n += std::dynamic_pointer_cast<T>(m) != nullptr;
        return n;
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<GLOBAL::Object>> messages;
};

class WebApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path.empty());
        for (const char* sub : {"/ui", "/cust", "/cust/FCC", "/cust/ETSI", "/log"}) {
            std::filesystem::create_directories(folder.path + sub);
        }
        write(folder.path + "/ui/index.html", "<html>start page</html>");
        paths.configFile = folder.path + "/cust/TavelinConfig.xml";
        paths.docsFile = folder.path + "/cust/docs.json";
        paths.logoFile = folder.path + "/ui/integrator_logo.png";
        paths.fccClassifier = folder.path + "/cust/FCC/MLclassifier.bin";
        paths.etsiClassifier = folder.path + "/cust/ETSI/MLclassifier.bin";
        paths.syslogApp = folder.path + "/log/syslog-app.log";
        paths.syslogAppOld = folder.path + "/log/syslog-app.log.1";
        port = test_support::freePort();
        WebServerLimits limits;
        limits.notFoundPage = folder.path + "/ui/index.html";
        WebServer::getInstance()->start(std::to_string(port), folder.path + "/ui", folder.path + "/cert.pem", limits);
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        WEB_Subsystem::WebUploadLimits uploads;
        uploads.logo = 4096;
        web = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([this] { return now.load(); }, paths, uploads);
        web->attach(&hub);
    }
    void TearDown() override {
        web.reset();
        WebServer::getInstance()->stop();
    }

    // The hub's start-up traffic: capabilities, then the context in force.
    void giveContext(int mode = 1) {
        capabilities = test_support::readerCapabilities();
        web->update(capabilities);
        web->update(GLOBAL::createContext(capabilities, mode));
    }

    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const std::string& path) {
        std::string text;
        GLOBAL::readWholeFile(path, text);
        return text;
    }

    Answer request(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
        const std::string headers = folder.file("headers");
        const std::string body = folder.file("body");
        std::remove(headers.c_str());
        std::remove(body.c_str());
        std::vector<std::string> argv{"curl", "--silent", "--max-time", "10", "--dump-header", headers,
                                      "--output", body, "--write-out", "%{http_code}", "--request", method};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        ChildProcess curl(argv);
        std::string printed;
        curl.finish(printed);
        Answer answer;
        answer.status = std::atoi(printed.c_str());
        GLOBAL::readWholeFile(headers, answer.headers);
        GLOBAL::readWholeFile(body, answer.body);
        return answer;
    }
    Answer withToken(const std::string& method, const std::string& path, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--header", "X-Auth-Token: " + token});
        return request(method, path, extra);
    }
    void login() {
        const Answer answer =
            request("POST", "/api/v1/login", {"--data-binary", WEB_Subsystem::DEFAULT_LOGIN_PASSWORD});
        ASSERT_EQ(answer.status, 200);
        ASSERT_EQ(answer.body.size(), 64u);
        token = answer.body;
    }

    test_support::TempFolder folder;
    WEB_Subsystem::WebPaths paths;
    std::uint16_t port = 0;
    std::atomic<std::time_t> now{1700000000};
    RecordingHub hub;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> web;
    std::string token;
};

TEST_F(WebApi, LoginGivesASlidingSessionThatTheNextLoginEnds) {
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "tavelin"}).status, 401);  // no context yet
    giveContext();
    const Answer wrong = request("POST", "/api/v1/login", {"--data-binary", "wrong"});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, "Login failed");
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "tavelin\n"}).status, 401);
    login();
    EXPECT_EQ(withToken("GET", "/api/v1/login").body, "true");
    now += 1199;
    EXPECT_EQ(withToken("GET", "/api/v1/status").status, 200);
    now += 1199;
    EXPECT_EQ(withToken("GET", "/api/v1/status").status, 200);
    const std::string first = token;
    login();
    token = first;
    const Answer ended = withToken("GET", "/api/v1/config");
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.body, "Invalid session");
    EXPECT_EQ(withToken("GET", "/api/v1/login").body, "false");
}

TEST_F(WebApi, EveryRouteButLoginAndRecoveryNeedsTheToken) {
    giveContext();
    for (const char* route : {"/api/v1/config", "/api/v1/status", "/api/v1/mqtt-status", "/api/v1/capabilities",
                              "/api/v1/command/start", "/api/v1/command/get-network-config",
                              "/api/v1/log/download", "/api/v1/config/download", "/api/v1/docs"}) {
        SCOPED_TRACE(route);
        const Answer missing = request("GET", route);
        EXPECT_EQ(missing.status, 401);
        EXPECT_EQ(missing.body, "Missing X-Auth-Token");
        const Answer invalid = request("GET", route, {"--header", "X-Auth-Token: " + std::string(64, 'A')});
        EXPECT_EQ(invalid.status, 401);
        EXPECT_EQ(invalid.body, "Invalid session");
        // curl sends an empty header when its name ends in a semicolon.
        EXPECT_EQ(request("GET", route, {"--header", "X-Auth-Token;"}).body, "Invalid session");
    }
    EXPECT_TRUE(hub.all().empty());
    const Answer code = request("GET", "/api/v1/recover");
    EXPECT_EQ(code.status, 200);
    EXPECT_EQ(code.body.size(), 6u);
    const std::string digest = WEB_Subsystem::passwordDigest(code.body);
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", digest.substr(56)}).status, 200);
}

TEST_F(WebApi, RoutesAnswerAnErrorBeforeTheReaderIsKnown) {
    // A session needs a context; the capabilities come separately and may be missing.
    web->update(GLOBAL::createContext(nullptr, 1));
    login();
    for (const char* route : {"/api/v1/config", "/api/v1/capabilities", "/api/v1/operating/mode?param=1"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(withToken("GET", route).status, 503);
    }
    EXPECT_EQ(withToken("POST", "/api/v1/classifier/upload", {"--data-binary", "model"}).status, 503);
}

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
        const std::size_t before = hub.all().size();
        const Answer answer = withToken("GET", route);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\"success\":true}");
        EXPECT_NE(answer.headers.find("Content-Type: application/json"), std::string::npos);
        ASSERT_EQ(hub.all().size(), before + 1);
        EXPECT_TRUE(isCommand(hub.all().back()));
    }
}

TEST_F(WebApi, StatusTextsSetTheReadingStateWithoutTheirLineEnding) {
    web->update(std::make_shared<GLOBAL::ResponseStatus>("<START>\r\n"));  // before any context: ignored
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

TEST_F(WebApi, TheModeParameterMustStartWithANumber) {
    giveContext();
    login();
    const Answer letters = withToken("GET", "/api/v1/operating/mode?param=abc");
    EXPECT_EQ(letters.status, 500);
    EXPECT_EQ(letters.body, "operating mode not available");
    EXPECT_EQ(withToken("GET", "/api/v1/operating/mode").status, 500);
    EXPECT_TRUE(hub.all().empty());
    EXPECT_EQ(withToken("GET", "/api/v1/operating/mode?param=4x").status, 200);
    ASSERT_FALSE(hub.all().empty());
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all().front());
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getOperationMode(), 4);
    EXPECT_EQ(submitted->getType(), GLOBAL::CONTEXT_SUBMITTED);
    EXPECT_TRUE(web->claimSubmission(submitted));
    EXPECT_FALSE(web->claimSubmission(submitted));
}

TEST_F(WebApi, ConfigurationBodiesThatAreNoObjectChangeNothing) {
    giveContext();
    login();
    for (const char* body : {"[]", "not json", "\"text\""}) {
        SCOPED_TRACE(body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", body});
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, "Internal server error");
    }
    EXPECT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", std::string(9000, ' ') + "{}"}).status, 413);
    EXPECT_TRUE(hub.all().empty());
}

TEST_F(WebApi, SetDateSubmitsTheClockAndAsksTheShellToSetIt) {
    giveContext();
    login();
    const Answer answer =
        withToken("POST", "/api/v1/config/set-date", {"--data-binary", "{\"date\":5,\"time\":\"12:30:00\"}"});
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "true");
    ASSERT_EQ(hub.all().size(), 2u);
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all()[0]);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getSystemSettings()->getSystemDate(), "");
    EXPECT_EQ(submitted->getSystemSettings()->getSystemTime(), "12:30:00");
    EXPECT_EQ(submitted->getSystemSettings()->getSystemNtpMode(), 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandRShellNTPConfig>(hub.all()[1]));
}

TEST_F(WebApi, UploadsAreStoredByteForByteWithinTheirLimit) {
    giveContext();
    login();
    std::string logo;
    for (int i = 0; i < 3000; ++i) logo.push_back(static_cast<char>(i * 7));
    write(folder.file("logo.png"), logo);
    EXPECT_EQ(withToken("POST", "/api/v1/logo/upload", {"--data-binary", "@" + folder.file("logo.png")}).status, 201);
    EXPECT_EQ(read(paths.logoFile), logo);
    write(folder.file("big.png"), std::string(5000, 'x'));
    EXPECT_EQ(withToken("POST", "/api/v1/logo/upload", {"--data-binary", "@" + folder.file("big.png")}).status, 413);
    EXPECT_EQ(read(paths.logoFile), logo);
    // The classifier goes to the FCC folder on US readers and those without a region.
    EXPECT_EQ(withToken("POST", "/api/v1/classifier/upload", {"--data-binary", "@" + folder.file("logo.png")}).status,
              201);
    const bool fcc = capabilities->getCountryCode() == 840 || capabilities->getRegion() == 0;
    EXPECT_EQ(read(fcc ? paths.fccClassifier : paths.etsiClassifier), logo);
    EXPECT_FALSE(GLOBAL::fileExists(fcc ? paths.etsiClassifier : paths.fccClassifier));
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandReadConfigFile>(hub.all().back()));
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path + "/ui")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".upload", 0), std::string::npos) << entry.path();
    }
}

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
    EXPECT_TRUE(log.waitFor("WA: uploaded configuration refused: "));
    log.clear();
    // The defaults with a reader mode that this reader offers.
    std::string good = GLOBAL::createContext(capabilities, 1)->toXML();
    ASSERT_FALSE(capabilities->getRfModeTable().empty());
    const std::string defaultMode = "<reader_mode>1000</reader_mode>";
    ASSERT_NE(good.find(defaultMode), std::string::npos);
    good.replace(good.find(defaultMode), defaultMode.size(),
                 "<reader_mode>" + std::to_string(capabilities->getRfModeTable().front().modeIdentifier) +
                     "</reader_mode>");
    write(folder.file("good.xml"), good);
    EXPECT_EQ(withToken("POST", "/api/v1/config/upload", {"--data-binary", "@" + folder.file("good.xml")}).status, 201);
    EXPECT_EQ(read(paths.configFile), good);
    log.settle();
    for (const auto& line : log.all()) ADD_FAILURE() << line.text;
    ASSERT_EQ(hub.all().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandReadConfigFile>(hub.all().back()));
    const Answer download = withToken("GET", "/api/v1/config/download");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, good);
    EXPECT_NE(download.headers.find("attachment; filename=TavelinConfig.xml"), std::string::npos);
}

TEST_F(WebApi, TheLogDownloadJoinsBothLogsOlderFirst) {
    giveContext();
    login();
    Answer none = withToken("GET", "/api/v1/log/download");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");
    write(paths.syslogAppOld, "old line\n");
    write(paths.syslogApp, "new line\n");
    const Answer both = withToken("GET", "/api/v1/log/download");
    EXPECT_EQ(both.body, "old line\nnew line\n");
    EXPECT_NE(both.headers.find("filename=tavelin.log"), std::string::npos);
}

TEST_F(WebApi, UnknownPathsAndMethodsEndOnTheStartPage) {
    giveContext();
    login();
    const Answer unknown = request("GET", "/some/route/of/the/browser");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, "<html>start page</html>");
    EXPECT_EQ(withToken("POST", "/api/v1/status").body, "<html>start page</html>");
}

}  // namespace

namespace {

TEST_F(WebApi, AChangedConfigurationIsSubmittedAndReadBack) {
    giveContext();
    login();
    const Answer before = withToken("GET", "/api/v1/config");
    ASSERT_EQ(before.status, 200);
    ASSERT_NE(before.body.find("\"operating_mode\":1"), std::string::npos) << before.body;
    const Answer posted = withToken("POST", "/api/v1/config",
                                    {"--data-binary", "{\"system\":{\"ntp_server1\":\"pool.example.org\"}}"});
    EXPECT_EQ(posted.status, 201);
    ASSERT_EQ(hub.all().size(), 2u);  // the context, then the command for the changed NTP server
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all()[0]);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getType(), GLOBAL::CONTEXT_SUBMITTED);
    EXPECT_EQ(submitted->getSystemSettings()->getNtpServer1(), "pool.example.org");
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandRShellNTPConfig>(hub.all()[1]));
    EXPECT_NE(withToken("GET", "/api/v1/config").body.find("pool.example.org"), std::string::npos);
    // The stored password digest never leaves the reader.
    EXPECT_EQ(posted.body.find(GLOBAL::FACTORY_LOGIN_DIGEST), std::string::npos);
}

}  // namespace
