// The web API's configuration changes as a browser makes them: how each change is submitted
// to the hub, what is refused before it gets there, and how the hub's verdict is answered.
// The fixture (a real server asked with curl) is in WebApiFixture.h.

#include "tests/web/WebApiFixture.h"

#include "settings/BasicSystemSettings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Waiting.h"

#include <fstream>
#include <future>

using namespace web_api_test;

namespace {

// The mode route's parameter is an operating mode's number and nothing else: anything else is
// refused as the docs say, 400 naming "param", and nothing is submitted.
TEST_F(WebApi, TheModeParameterIsAnOperatingModesNumber) {
    giveContext();
    login();
    for (const char* query : {"?param=abc", "", "?mode=4", "?param=4x", "?param=", "?param=-1", "?param=99",
                              "?param=99999999999999999999"}) {
        SCOPED_TRACE(query);
        const Answer refused = withToken("GET", std::string("/api/v1/operating/mode") + query);
        EXPECT_EQ(refused.status, 400);
        EXPECT_NE(refused.headers.find("application/json"), std::string::npos) << refused.headers;
        EXPECT_EQ(refused.body.rfind("{\"field\":\"param\",\"error\":", 0), 0u) << refused.body;
    }
    EXPECT_TRUE(hub.all().empty());
    EXPECT_EQ(withToken("GET", "/api/v1/operating/mode?param=4").status, 200);
    ASSERT_FALSE(hub.all().empty());
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all().front());
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getOperationMode(), 4);
    EXPECT_EQ(submitted->getType(), GLOBAL::CONTEXT_SUBMITTED);
    // The hub claimed it when it came, and a submission is claimed once.
    EXPECT_FALSE(web->claimSubmission(submitted));
}

TEST_F(WebApi, ConfigurationBodiesThatAreNoObjectChangeNothing) {
    giveContext();
    login();
    for (const char* body : {"[]", "not json", "\"text\""}) {
        SCOPED_TRACE(body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", body});
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, "{\"field\":\"(document)\",\"error\":\"not a JSON object\"}");
    }
    // Beyond what one program argument may hold: curl reads it from a file.
    const std::string tooLong = folder.file("too-long.json");
    write(tooLong, std::string(Handler::ConfigHandler::kBodyLimit, ' ') + "{}");
    EXPECT_EQ(withToken("POST", "/api/v1/config", {"--data-binary", "@" + tooLong}).status, 413);
    EXPECT_TRUE(hub.all().empty());
}

TEST_F(WebApi, SetDateSubmitsTheClockAndAsksTheShellToSetIt) {
    giveContext();
    login();
    const Answer answer = withToken("POST", "/api/v1/config/set-date",
                                    {"--data-binary", "{\"date\":\"2024-05-06\",\"time\":\"12:30:00\"}"});
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "true");
    ASSERT_EQ(hub.all().size(), 2u);
    const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(hub.all()[0]);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->getSystemSettings()->getSystemDate(), "2024-05-06");
    EXPECT_EQ(submitted->getSystemSettings()->getSystemTime(), "12:30:00");
    EXPECT_EQ(submitted->getSystemSettings()->getSystemNtpMode(), 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::CommandRShellNTPConfig>(hub.all()[1]));
}

// The context the web API keeps is the one the hub gave every output: a change is made on a
// copy, so one the hub still refuses never shows in what the others hold.
struct ChangeRoute {
    const char* name;
    const char* method;
    const char* uri;
    const char* body;
    // True when the context carries the route's change.
    std::function<bool(INTERFACES::IContext&)> changed;
};

class WebApiChanges : public WebApi, public ::testing::WithParamInterface<ChangeRoute> {};

TEST_P(WebApiChanges, AreMadeOnACopyOfTheContextTheOutputsShare) {
    const auto shared = giveContext();
    // On for the route that switches it off; the date is set only while NTP is not kept by it.
    shared->getSystemSettings()->getNimbaraSettings()->setEnableNimbara(std::string(GetParam().name) != "set_date");
    const std::string xmlBefore = shared->toXML();
    login();
    const Answer answer = withToken(GetParam().method, GetParam().uri, {"--data-binary", GetParam().body});
    EXPECT_LT(answer.status, 300) << answer.body;
    std::shared_ptr<INTERFACES::IContext> submitted;
    for (const auto& message : hub.all()) {
        if (!submitted) submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
    }
    ASSERT_TRUE(submitted);
    EXPECT_NE(submitted, shared);
    EXPECT_TRUE(GetParam().changed(*submitted));
    EXPECT_FALSE(GetParam().changed(*shared));
    EXPECT_EQ(shared->toXML(), xmlBefore);
    EXPECT_EQ(shared->getType(), GLOBAL::CONTEXT);
}

INSTANTIATE_TEST_SUITE_P(
    WebApi, WebApiChanges,
    ::testing::Values(
        ChangeRoute{"config", "POST", "/api/v1/config", "{\"system\":{\"ntp_server1\":\"pool.example.org\"}}",
                    [](INTERFACES::IContext& c) { return c.getSystemSettings()->getNtpServer1() == "pool.example.org"; }},
        ChangeRoute{"set_date", "POST", "/api/v1/config/set-date", "{\"date\":\"2024-05-06\",\"time\":\"12:30:00\"}",
                    [](INTERFACES::IContext& c) { return c.getSystemSettings()->getSystemTime() == "12:30:00"; }},
        ChangeRoute{"delete_device", "GET", "/api/v1/command/delete-device", "",
                    [](INTERFACES::IContext& c) {
                        return !c.getSystemSettings()->getNimbaraSettings()->getEnableNimbara();
                    }}),
    [](const ::testing::TestParamInfo<ChangeRoute>& info) { return std::string(info.param.name); });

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

// ---- what a change answers ----------------------------------------------------------------------

struct Refused {
    const char* name;
    const char* body;
    const char* field;
};

class WebApiRefusals : public WebApi, public ::testing::WithParamInterface<Refused> {};

// A value of the wrong kind, out of range, or a text that could not be stored is refused
// with the key that holds it, and nothing is submitted.
TEST_P(WebApiRefusals, NameTheFieldAndSubmitNothing) {
    giveContext();
    login();
    const std::string before = withoutClock(withToken("GET", "/api/v1/config").body);
    const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", GetParam().body});
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.body.find(std::string("{\"field\":\"") + GetParam().field + "\","), 0u) << answer.body;
    EXPECT_EQ(hub.count<INTERFACES::IContext>(), 0);
    EXPECT_EQ(withoutClock(withToken("GET", "/api/v1/config").body), before);
}

INSTANTIATE_TEST_SUITE_P(
    WebApi, WebApiRefusals,
    ::testing::Values(
        Refused{"port_text", R"({"system":{"tcpip":{"port":"80"}}})", "system.tcpip.port"},
        Refused{"port_fraction", R"({"system":{"tcpip":{"port":80.5}}})", "system.tcpip.port"},
        Refused{"port_too_big", R"({"system":{"tcpip":{"port":70000}}})", "system.tcpip.port"},
        Refused{"port_negative", R"({"system":{"tcpip":{"port":-1}}})", "system.tcpip.port"},
        Refused{"port_past_32_bits", R"({"system":{"tcpip":{"port":4294967376}}})", "system.tcpip.port"},
        Refused{"logging_level", R"({"system":{"syslog":{"logging_level":99}}})", "system.syslog.logging_level"},
        Refused{"flag_as_number", R"({"system":{"syslog_enable":1}})", "system.syslog_enable"},
        Refused{"section_as_list", R"({"network":[]})", "network"},
        Refused{"gpo_element", R"({"gpo":[5]})", "gpo[0]"},
        Refused{"ftp_host_tab", R"({"data_output":{"ftp":{"host":"ftp.example\torg"}}})", "data_output.ftp.host"},
        Refused{"ftp_host_control", R"({"data_output":{"ftp":{"host":"ftp\u0001"}}})", "data_output.ftp.host"},
        Refused{"ftp_user_control", R"({"data_output":{"ftp":{"username":"\u0001"}}})", "data_output.ftp.username"},
        Refused{"reader_name_nul", R"({"data_output":{"reader_name":"abc\u0000def"}})", "data_output.reader_name"},
        Refused{"other_mode", R"({"operating_mode":4})", "operating_mode"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A number outside its setting's range is refused with the range, named by the path GET
// shows it under.
TEST_F(WebApi, ANumberOutOfRangeIsRefusedWithItsRange) {
    struct Case {
        const char* body;
        const char* field;
        const char* range;
    };
    const Case cases[] = {
        {R"({"data_output":{"ftp":{"timeout":5}}})", "data_output.ftp.timeout", "10 to 3600"},
        {R"({"data_output":{"ftp":{"n_tag_observations":6000}}})", "data_output.ftp.n_tag_observations", "1 to 5000"},
        {R"({"data_output":{"websocket":{"output_type":3}}})", "data_output.websocket.output_type", "0 to 2"},
        {R"({"data_output":{"http_post":{"minimum_post_period":0}}})", "data_output.http_post.minimum_post_period",
         "1 to 65535"},
    };
    giveContext();
    login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", c.body});
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.body.find(std::string("{\"field\":\"") + c.field + "\","), 0u) << answer.body;
        EXPECT_NE(answer.body.find(std::string("the range is ") + c.range), std::string::npos) << answer.body;
    }
    EXPECT_EQ(hub.count<INTERFACES::IContext>(), 0);
}

// The configuration bodies docs/outputs.md posts, as written, are taken, and their values
// read back under the same paths.
TEST_F(WebApi, TheOutputsDocsExamplesAreTaken) {
    std::ifstream in(std::string(TAVELIN_TEST_DATA_DIR) + "/../../docs/outputs.md");
    ASSERT_TRUE(in.good());
    giveContext();
    login();
    int posted = 0;
    for (std::string line; std::getline(in, line);) {
        // The configuration's bodies; the login's password is the fixture's business.
        const std::size_t at = line.find("--data-binary '{");
        if (at == std::string::npos) continue;
        const std::string body = line.substr(at + 15, line.rfind('\'') - at - 15);
        SCOPED_TRACE(body);
        const Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", body});
        EXPECT_EQ(answer.status, 201) << answer.body;
        ++posted;
    }
    EXPECT_GE(posted, 1);
    const std::string shown = withToken("GET", "/api/v1/config").body;
    EXPECT_NE(shown.find("\"path\":\"in\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"timeout\":60"), std::string::npos) << shown;
}

TEST_F(WebApi, OverlongTextsAreRefusedWhetherOrNotTheirOutputIsOn) {
    giveContext();
    login();
    const std::string host(254, 'h');
    Answer answer = withToken("POST", "/api/v1/config",
                              {"--data-binary", "{\"data_output\":{\"ftp\":{\"host\":\"" + host + "\"}}}"});
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("\"data_output.ftp.host\""), std::string::npos) << answer.body;
    const std::string url = "ws://example.org/" + std::string(2100, 'u');
    answer = withToken("POST", "/api/v1/config",
                       {"--data-binary", "{\"data_output\":{\"websocket\":{\"url\":\"" + url + "\"}}}"});
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("\"data_output.websocket.url\""), std::string::npos) << answer.body;
    EXPECT_EQ(hub.count<INTERFACES::IContext>(), 0);
}

// Each verdict of the hub is the answer: refused (400 with the section and the checker's
// text), applied but not stored (507). Only an accepted change shows, and reader-shell
// commands follow an applied one only.
TEST_F(WebApi, TheAnswerIsTheHubsVerdict) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    giveContext();
    login();
    const std::string before = withoutClock(withToken("GET", "/api/v1/config").body);
    const std::string change = R"({"system":{"ntp_server1":"pool.example.org","password":"changed-password"}})";
    // Read on the server's handler thread.
    std::atomic<Outcome> outcome{Outcome::Refused};
    hub.setVerdict([&](INTERFACES::IContext&) {
        WEB_Subsystem::SubmissionVerdict verdict;
        verdict.outcome = outcome;
        verdict.section = GLOBAL::SECTION_SYSTEM;
        verdict.text = verdict.outcome == Outcome::Refused ? "NTP server error" : "File can not be saved";
        return verdict;
    });
    Answer answer = withToken("POST", "/api/v1/config", {"--data-binary", change});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "{\"field\":\"system\",\"error\":\"NTP server error\"}");
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 0);
    EXPECT_EQ(withoutClock(withToken("GET", "/api/v1/config").body), before);
    EXPECT_EQ(request("POST", "/api/v1/login", {"--data-binary", "changed-password"}).status, 401);

    outcome = Outcome::NotStored;
    answer = withToken("POST", "/api/v1/config", {"--data-binary", change});
    EXPECT_EQ(answer.status, 507);
    EXPECT_NE(answer.body.find("Applied but not stored (File can not be saved)"), std::string::npos) << answer.body;
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 1) << "applied, so the shell follows";

    outcome = Outcome::Accepted;
    hub.setVerdict(nullptr);
    answer = withToken("POST", "/api/v1/config", {"--data-binary", R"({"system":{"ntp_server1":"other.example.org"}})"});
    EXPECT_EQ(answer.status, 201);
    EXPECT_NE(answer.body.find("other.example.org"), std::string::npos);
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 2);
    // Posting what is shown changes nothing, and so runs no shell command.
    answer = withToken("POST", "/api/v1/config", {"--data-binary", withToken("GET", "/api/v1/config").body});
    EXPECT_EQ(answer.status, 201) << answer.body;
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 2);
}

TEST_F(WebApi, AModeOutsideTheTableIsRefusedAndChangesNothing) {
    const auto shared = giveContext();
    const std::string xmlBefore = shared->toXML();
    login();
    for (const char* id : {"42", "-1", "11"}) {
        SCOPED_TRACE(id);
        const Answer answer = withToken("GET", std::string("/api/v1/operating/mode?param=") + id);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body.find("{\"field\":\"param\""), 0u) << answer.body;
    }
    EXPECT_EQ(shared->getType(), GLOBAL::CONTEXT);
    EXPECT_EQ(shared->toXML(), xmlBefore);
    EXPECT_EQ(hub.count<INTERFACES::IContext>(), 0);
}

// ---- a change without a verdict in time ----------------------------------------------------

// Whatever the wait, a change is done whole or not at all. One the hub has not come to when
// the wait runs out is withdrawn: 503, and nothing of it is shown, kept or run, ever. One
// the hub has taken is carried out whole, its reader-shell command included, although
// nobody waits for it any more: 202, and once the hub is done it shows and its command ran.
struct LateChange {
    const char* name;
    const char* uri;
    const char* body;
    std::function<bool(INTERFACES::IContext&)> changed;
};

class WebApiLateChanges : public WebApi, public ::testing::WithParamInterface<LateChange> {
protected:
    std::shared_ptr<INTERFACES::IContext> lastSubmission() {
        std::shared_ptr<INTERFACES::IContext> last;
        for (const auto& m : hub.all()) {
            if (auto c = std::dynamic_pointer_cast<INTERFACES::IContext>(m)) last = c;
        }
        return last;
    }
};

TEST_P(WebApiLateChanges, AreWithdrawnUntakenOrCarriedOutWhole) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    giveContext();
    login();
    const std::string before = withoutClock(withToken("GET", "/api/v1/config").body);

    // The hub is still busy with what came before.
    hub.busy = true;
    Answer answer = withToken("POST", GetParam().uri, {"--data-binary", GetParam().body});
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body,
              "{\"field\":\"\",\"error\":\"No verdict within 500 ms; the change was withdrawn and not applied\"}");
    const auto withdrawn = lastSubmission();
    ASSERT_TRUE(withdrawn);
    // The hub comes to it afterwards and finds it withdrawn, once: it drops it unapplied.
    EXPECT_EQ(web->claim(withdrawn), GLOBAL::SubmissionClaim::Withdrawn);
    EXPECT_EQ(web->claim(withdrawn), GLOBAL::SubmissionClaim::NotOurs);
    EXPECT_EQ(withoutClock(withToken("GET", "/api/v1/config").body), before);
    EXPECT_FALSE(GetParam().changed(*web->getContext()));
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 0);

    // The hub takes it, and is still applying it when both waits have run out.
    hub.busy = false;
    hub.setVerdict([](INTERFACES::IContext&) {
        WEB_Subsystem::SubmissionVerdict verdict;
        verdict.outcome = Outcome::NoAnswer;
        return verdict;
    });
    answer = withToken("POST", GetParam().uri, {"--data-binary", GetParam().body});
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.body.find("{\"field\":\"\",\"error\":\"No verdict within 1000 ms; the reader is still "
                               "applying the change and carries it out whole"),
              0u)
        << answer.body;
    EXPECT_FALSE(GetParam().changed(*web->getContext()));
    WEB_Subsystem::SubmissionVerdict accepted;
    accepted.outcome = Outcome::Accepted;
    hub.finishHeld(accepted);
    EXPECT_TRUE(GetParam().changed(*web->getContext()));
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    WebApi, WebApiLateChanges,
    ::testing::Values(
        LateChange{"config", "/api/v1/config", R"({"system":{"ntp_server1":"pool.example.org"}})",
                   [](INTERFACES::IContext& c) { return c.getSystemSettings()->getNtpServer1() == "pool.example.org"; }},
        LateChange{"set_date", "/api/v1/config/set-date", R"({"date":"2024-05-06","time":"12:30:00"})",
                   [](INTERFACES::IContext& c) { return c.getSystemSettings()->getSystemTime() == "12:30:00"; }}),
    [](const ::testing::TestParamInfo<LateChange>& info) { return std::string(info.param.name); });

// The hub takes the change while the browser still waits: the browser waits on and gets the
// hub's own verdict, not a guess.
class WebApiPatientChanges : public WebApi {
protected:
    WEB_Subsystem::WebChangeLimits changeLimits() const override {
        WEB_Subsystem::WebChangeLimits changes = WebApi::changeLimits();
        changes.inHandTimeout = std::chrono::milliseconds(test_support::kHangBoundMs);
        return changes;
    }
};

TEST_F(WebApiPatientChanges, AChangeTakenInHandIsAnsweredWithItsVerdict) {
    using Outcome = WEB_Subsystem::SubmissionVerdict::Outcome;
    LogRecorder log;
    giveContext();
    login();
    hub.setVerdict([](INTERFACES::IContext&) {
        WEB_Subsystem::SubmissionVerdict verdict;
        verdict.outcome = Outcome::NoAnswer;
        return verdict;
    });
    auto posted = std::async(std::launch::async, [&] {
        return withToken("POST", "/api/v1/config", {"--data-binary", R"({"system":{"ntp_server1":"late.example.org"}})"});
    });
    ASSERT_TRUE(log.waitFor("WEB: No verdict on the change within 500 ms: the reader is applying it", GLOBAL::WARNING,
                            test_support::kHangBoundMs));
    WEB_Subsystem::SubmissionVerdict accepted;
    accepted.outcome = Outcome::Accepted;
    hub.finishHeld(accepted);
    const Answer answer = posted.get();
    EXPECT_EQ(answer.status, 201) << answer.body;
    EXPECT_NE(answer.body.find("late.example.org"), std::string::npos) << answer.body;
    EXPECT_EQ(hub.count<GLOBAL::CommandRShellNTPConfig>(), 1);
    EXPECT_EQ(log.count("WEB: No verdict on the change"), 1);
}

}  // namespace
