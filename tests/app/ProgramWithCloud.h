#pragma once

// The program as shipped with the three ways a configuration comes in: the web API (libcurl
// on port 8088), the cloud's topics (a real mosquitto broker with TLS) and the configuration
// upload, against the reader simulator on the reader's own port. Shared by the program suites
// that send configurations every way.

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/CloudProgram.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"
#include "tests/support/WebApiByCurl.h"

namespace e2e {

// Strict JSON: one value, nothing after it, valid UTF-8 throughout.
inline bool strictJson(const std::string& text, rapidjson::Document& document, std::string& why) {
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (document.HasParseError()) {
        why = std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at " +
              std::to_string(document.GetErrorOffset());
        return false;
    }
    return true;
}

// The text member `key` of `object`, or what it is instead.
inline std::string textMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return "(not an object)";
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd()) return "(absent)";
    if (!it->value.IsString()) return "(not a text)";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

class ProgramWithCloudTest : public ::testing::Test {
protected:
    using Answer = test_support::WebAnswer;

    void SetUp() override {
        if (!test_support::portFree(kReaderPort) || !test_support::portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ASSERT_TRUE(broker.ok) << broker.problem;
        ASSERT_NO_FATAL_FAILURE(beforeReader());
        useDefaultConfiguration();
        test_support::SimulatorSetup setup = readerSetup();
        setup.port = kReaderPort;
        std::string error;
        reader = test_support::startSimulator(setup, error);
        ASSERT_TRUE(reader) << error;
        installCloudIdentity(broker);
        ASSERT_NO_FATAL_FAILURE(storeConfiguration(TAVELIN_PROGRAM, storedEdits()));
        ASSERT_NO_FATAL_FAILURE(beforeStart());
        watcher = std::make_unique<test_support::BrokerWatcher>(broker, "nimbara/#");
        ASSERT_TRUE(watcher->isSubscribed());
        program = std::make_unique<Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        // The device's UID is the last level of the topics it publishes on once its link is
        // Ready.
        const std::string first = watcher->waitForTopicStarting("nimbara/", test_support::kHangBoundMs);
        ASSERT_FALSE(first.empty()) << program->output();
        uid = first.substr(first.rfind('/') + 1);
        ASSERT_TRUE(test_support::eventually([&] { return login(); }, test_support::kHangBoundMs))
            << program->output();
        // Ready for changes once the configuration is shown.
        ASSERT_TRUE(test_support::eventually([&] { return request("GET", "/api/v1/config").status == 200; },
                                             test_support::kHangBoundMs));
    }
    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->waitForExit(15000), 0) << program->output();
        }
        if (reader) reader->stop();
        removeCloudIdentity();
        useDefaultConfiguration();
    }

    // The reader the program meets (its port is the reader's own).
    virtual test_support::SimulatorSetup readerSetup() const { return {}; }
    // What a test does before the reader starts.
    virtual void beforeReader() {}
    // The elements of the stored configuration the program starts with, changed from those of
    // its first start: by default the cloud link on and every log line (level 7) going to the
    // cloud only (not to the host's system log).
    virtual std::vector<std::pair<std::string, std::string>> storedEdits() const {
        return {{"enable_nimbara", "1"}, {"syslog_level", "7"}, {"enable_syslog", "0"}};
    }
    // What a test does to the stored files before the program starts.
    virtual void beforeStart() {}

    Answer request(const std::string& method, const std::string& path, const std::vector<std::string>& extra = {}) {
        return test_support::curlRequest(kWebPort, token, method, path, extra, test_support::kCurlHangBoundSeconds);
    }
    bool login() { return test_support::logInTo(kWebPort, token); }
    Answer postConfig(const std::string& json) { return request("POST", "/api/v1/config", {"--data-binary", json}); }
    Answer upload(const std::string& xml) { return request("POST", "/api/v1/config/upload", {"--data-binary", xml}); }
    // Publishes on `topic` and waits for the acknowledgement on `ackTopic` that names the
    // request; its payload, empty when none came in time.
    std::string cloudRequest(const std::string& topic, const std::string& ackTopic, const std::string& payload,
                             const std::string& id) {
        if (!broker.publish(topic, payload)) return std::string();
        std::string ack;
        while (watcher->received(ackTopic, ack, test_support::kHangBoundMs)) {
            rapidjson::Document document;
            std::string why;
            if (strictJson(ack, document, why) && textMember(document, "message_id") == id) return ack;
        }
        return std::string();
    }
    std::string cloudConfigure(const std::string& configuration, const std::string& oldHash = "") {
        const std::string id = "cfg-" + std::to_string(++messages);
        return cloudRequest("tavelin/" + uid + "/configuration", "nimbara/ack/configurations/" + uid,
                            R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                (oldHash.empty() ? "" : R"(","old_config_hash":")" + oldHash) +
                                R"(","configuration":)" + configuration + "}",
                            id);
    }
    // A command `word` with its parameters (a JSON object), answered on the command's own
    // acknowledgement topic.
    std::string cloudCommand(const std::string& word, const std::string& params) {
        const std::string id = "command-" + std::to_string(++messages);
        std::string lower = word;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return cloudRequest("tavelin/" + uid + "/command/" + word, "nimbara/ack/commands/" + lower + "/" + uid,
                            R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                R"(","command":{"name":")" + word + R"(","params":)" + params + "}}",
                            id);
    }
    std::string cloudPreset(const std::string& configuration) {
        return cloudCommand("UPLOAD_PRESET", R"({"configuration":)" + configuration + "}");
    }

    // Without its connection log: nobody reads it here, and a log nobody reads fills its pipe
    // and stops the broker once a test has made a few hundred requests.
    test_support::MosquittoBroker broker;
    std::unique_ptr<SIM::ReaderSimulator> reader;
    std::unique_ptr<test_support::BrokerWatcher> watcher;
    std::unique_ptr<Program> program;
    test_support::TempFolder folder{"tavelin-program-ways"};
    std::string uid;
    std::string token;
    int messages = 0;
};

}  // namespace e2e
