#pragma once

// The program as shipped with every way a configuration is saved: the web API's plain save and
// its save with If-Match on what it read, the upload of the file the program stored, and the
// cloud's configuration with and without the "old_config_hash" it read, against the reader
// simulator and a real TLS broker; and the program started again on what it stored.

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Constants.h"
#include "core/JsonInput.h"
#include "tests/app/ProgramWithCloud.h"
#include "tests/support/DocumentPaths.h"

namespace e2e {

// The ways a whole or partial configuration document is saved.
enum class SaveWay { PLAIN, IF_MATCH, UPLOAD, CLOUD, CLOUD_ON_HASH };

inline const char* nameOf(SaveWay way) {
    switch (way) {
        case SaveWay::PLAIN: return "plain save";
        case SaveWay::IF_MATCH: return "save with If-Match";
        case SaveWay::UPLOAD: return "upload of the stored file";
        case SaveWay::CLOUD: return "cloud configuration";
        default: return "cloud configuration on its hash";
    }
}

inline rapidjson::Document parsedJson(const std::string& text) {
    rapidjson::Document document;
    if (!GLOBAL::parseJson(document, text)) document.SetObject();
    return document;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

inline bool ackSucceeded(const std::string& ack) { return ack.find("\"success\":true") != std::string::npos; }

class ProgramSaveWaysTest : public ProgramWithCloudTest {
protected:
    // The cloud link on, the log at its default level.
    std::vector<std::pair<std::string, std::string>> storedEdits() const override { return {{"enable_nimbara", "1"}}; }

    // The document GET shows, without the reader's clock, which moves on its own.
    std::string shownWithoutClock() {
        rapidjson::Document shown = parsedJson(request("GET", "/api/v1/config").body);
        if (shown.HasMember("system") && shown["system"].IsObject()) {
            shown["system"].RemoveMember("system_date");
            shown["system"].RemoveMember("system_time");
        }
        return test_support::jsonText(shown);
    }
    std::string shownAt(const std::string& path) {
        return test_support::valueText(request("GET", "/api/v1/config").body, path);
    }
    int modeInForce() { return std::atoi(shownAt("operating_mode").c_str()); }
    std::string etag() { return request("GET", "/api/v1/config").header("ETag"); }
    std::string storedFile() { return request("GET", "/api/v1/config/download").body; }

    // The configuration the cloud reads, and its hash.
    std::string cloudRead(std::string& hash) {
        const std::string ack = cloudCommand("REQUEST_CONFIGURATION", "{}");
        hash = test_support::valueText(ack, "config_hash");
        hash = hash.size() > 2 ? hash.substr(1, hash.size() - 2) : hash;
        return test_support::valueText(ack, "config");
    }

    // `document` saved by `way`; empty when it was taken, else what was answered. A partial
    // document goes by every way but the upload; `document` is ignored for the upload, which
    // sends the file the program stored, as downloaded. With If-Match and on the cloud's hash
    // the save names the configuration shown now.
    std::string save(SaveWay way, const std::string& document) {
        const int taken = modeInForce() == 0 ? 200 : 201;
        switch (way) {
            case SaveWay::PLAIN: {
                const Answer answer = postConfig(document);
                return answer.status == taken ? std::string() : std::to_string(answer.status) + " " + answer.body;
            }
            case SaveWay::IF_MATCH: {
                const Answer answer = request("POST", "/api/v1/config",
                                              {"--data-binary", document, "--header", "If-Match: " + etag()});
                return answer.status == taken ? std::string() : std::to_string(answer.status) + " " + answer.body;
            }
            case SaveWay::UPLOAD: {
                const Answer answer = upload(storedFile());
                return answer.status == taken ? std::string() : std::to_string(answer.status) + " " + answer.body;
            }
            case SaveWay::CLOUD: {
                const std::string ack = cloudConfigure(document);
                return ackSucceeded(ack) ? std::string() : "(ack) " + ack;
            }
            default: {
                std::string hash;
                cloudRead(hash);
                const std::string ack = cloudConfigure(document, hash);
                return ackSucceeded(ack) ? std::string() : "(ack) " + ack;
            }
        }
    }

    // The document GET shows sent back by every way, each time with a reader name of its own:
    // taken, and nothing else changes. Each way that was not taken is said.
    std::vector<std::string> sendBackEveryWay(const std::string& label) {
        std::vector<std::string> failures;
        const bool disabled = modeInForce() == 0;
        int n = 0;
        for (const SaveWay way : {SaveWay::PLAIN, SaveWay::IF_MATCH, SaveWay::CLOUD, SaveWay::CLOUD_ON_HASH,
                                  SaveWay::UPLOAD}) {
            // In Disabled the stored file is the configuration a mode switches on again.
            if (disabled && way == SaveWay::UPLOAD) continue;
            const std::string shown = shownWithoutClock();
            std::string document = shown;
            if (way != SaveWay::UPLOAD) {
                document = test_support::withValueText(shown, "data_output.reader_name",
                                         "\"back-" + std::to_string(++n) + "\"");
            }
            const std::string refused = save(way, document);
            if (!refused.empty()) {
                failures.push_back(label + ": the document GET shows, sent back by " + e2e::nameOf(way) +
                                   ", was not taken: " + refused);
                continue;
            }
            const std::string after = shownWithoutClock();
            if (after != document) {
                failures.push_back(label + ": the document GET shows, sent back by " + e2e::nameOf(way) +
                                   ", changed more than it named:\n  sent  " + document + "\n  shown " + after);
            }
        }
        return failures;
    }
    // Started again, the program shows and stores what it did: the same document, the same
    // ETag, the same file.
    std::vector<std::string> restartChangesNothing(const std::string& label) {
        const std::string shown = shownWithoutClock();
        const std::string tag = etag();
        const std::string file = storedFile();
        restart();
        if (::testing::Test::HasFatalFailure()) return {label + ": the program did not start again"};
        std::vector<std::string> failures;
        if (shownWithoutClock() != shown) {
            failures.push_back(label + ": started again, it shows another document:\n  before " + shown +
                               "\n  after  " + shownWithoutClock());
        }
        if (etag() != tag) failures.push_back(label + ": started again, its ETag changed");
        if (storedFile() != file) {
            failures.push_back(label + ": started again, it stored another file:\n  before " + file + "\n  after  " +
                               storedFile());
        }
        return failures;
    }

    int restarts = 0;

    // `document` with the reader name `name` (a JSON text).
    static std::string withReaderName(const std::string& document, const std::string& name) {
        return test_support::withValueText(document, "data_output.reader_name", name);
    }

    // Stops the program and starts it again on what it stored; it takes changes again once
    // its web API and its cloud link are up.
    void restart() {
        ASSERT_TRUE(program->signal(SIGTERM));
        ASSERT_EQ(program->waitForExit(15000), 0) << program->output();
        program.reset();
        // What the stopped program published is not what the new one says on coming up: the
        // broker passes on what each client sent in the order it came, so all of it is seen
        // before a mark published once the program has exited, and is set aside with it.
        const std::string mark = "nimbara/test-mark/" + std::to_string(++restarts);
        ASSERT_TRUE(broker.publish(mark, "restart"));
        ASSERT_EQ(watcher->waitFor(mark, test_support::kHangBoundMs), "restart");
        watcher->sequence({"nimbara/"}, 100000, 0);
        program = std::make_unique<Program>(TAVELIN_PROGRAM);
        ASSERT_TRUE(program->isStarted());
        ASSERT_FALSE(watcher->waitForTopicStarting("nimbara/", test_support::kHangBoundMs).empty())
            << program->output();
        ASSERT_TRUE(test_support::eventually([&] { return login(); }, test_support::kHangBoundMs))
            << program->output();
        ASSERT_TRUE(test_support::eventually([&] { return request("GET", "/api/v1/config").status == 200; },
                                             test_support::kHangBoundMs));
    }
};

}  // namespace e2e
