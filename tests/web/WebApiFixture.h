// The web API test fixture, shared by WebApiTest.cpp and WebApiChangesTest.cpp: a real server
// on a free loopback port, asked with curl, and a recording observer in the place of the
// output hub.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/FileUtils.h"
#include "core/Response.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConfigurationText.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificates.h"
#include "web/PasswordDigest.h"
#include "web/WEB_Dispatcher.h"
#include "webserver/WebServer.h"

// Not in an unnamed namespace: both test files of web_api_test use the one WebApi fixture,
// and GoogleTest insists that one test suite name stands for one fixture class.
namespace web_api_test {

using test_support::ChildProcess;
using test_support::withoutClock;

struct Answer {
    int status = 0;
    std::string headers;
    std::string body;
};

// Stands where the hub stands: records what the web API sends, and meets a submitted
// context as the hub does. It claims it (taking its reader-shell commands); once the manager
// applied it, the context goes back to the web API as the one in force, then the verdict
// (accepted unless `verdictFor` says otherwise), and then the reader-shell commands are
// recorded as run, after the context. A verdict of NoAnswer holds the claimed submission
// (finishHeld gives its verdict later); `busy` leaves every submission unclaimed, as a hub
// still working on what came before.
class RecordingHub : public INTERFACES::IObserver {
public:
    using Verdict = WEB_Subsystem::SubmissionVerdict;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::function<Verdict(INTERFACES::IContext&)> decide;
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
            decide = verdictFor;
        }
        auto* const dispatcher = web.load();
        if (const auto question = std::dynamic_pointer_cast<GLOBAL::CommandRShellGetNetworkConfig>(message);
            dispatcher && question) {
            auto record = std::make_shared<GLOBAL::ResponseNetwork>();
            record->setQuestion(question->getQuestion());
            record->setFailed(networkFails);
            dispatcher->update(record);
            return;
        }
        if (dispatcher && message->getType() == GLOBAL::COMMAND_RORA) {
            // Carried out at once, as the hub has the manager carry out its commands: what
            // puts a configuration in force is put in force and stored.
            if (const auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                command->execute(&manager);
            }
            dispatcher->carriedOut(message);
            return;
        }
        const auto submitted = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
        if (!dispatcher || !submitted || submitted->getType() != GLOBAL::CONTEXT_SUBMITTED || busy) return;
        GLOBAL::SubmittedChange change;
        if (dispatcher->claim(message, &change) != GLOBAL::SubmissionClaim::Claimed) return;
        // What the manager would carry out in the reader's own system for it.
        GLOBAL::ReaderShellCommands readerShell =
            GLOBAL::readerShellChanges(submitted, dispatcher->getContext(), nullptr, change.setsClock);
        Verdict verdict;
        verdict.outcome = Verdict::Outcome::Accepted;
        if (decide) verdict = decide(*submitted);
        if (verdict.outcome == Verdict::Outcome::NoAnswer) {
            std::lock_guard<std::mutex> lock(mutex);
            held = {submitted, std::move(readerShell)};
            return;
        }
        finish(*dispatcher, submitted, verdict, readerShell);
    }
    // Gives the verdict on the held submission, as the hub does once the manager is done.
    void finishHeld(const Verdict& verdict) {
        Held taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(taken, held);
        }
        if (auto* const dispatcher = web.load()) {
            if (taken.submission) finish(*dispatcher, taken.submission, verdict, taken.readerShell);
        }
    }
    // Takes effect for the next submission; empty: every one is accepted.
    void setVerdict(std::function<Verdict(INTERFACES::IContext&)> decide) {
        std::lock_guard<std::mutex> lock(mutex);
        verdictFor = std::move(decide);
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

    // Set and cleared by the test's thread, read by the server's handler threads.
    std::atomic<WEB_Subsystem::WEB_Dispatcher*> web{nullptr};
    std::atomic<bool> networkFails{false};
    std::atomic<bool> busy{false};

private:
    struct Held {
        std::shared_ptr<INTERFACES::IContext> submission;
        GLOBAL::ReaderShellCommands readerShell;
    };
    // Stands where the manager stands for its commands: each configuration it is to put in
    // force (a re-read, a factory reset) is in force and stored.
    class StoringManager : public INTERFACES::Dispatcher, public INTERFACES::IRORACommands {
    public:
        void startReadingEPC() override {}
        void stopReadingEPC() override {}
        void setupGPO(int, bool) override {}
        GLOBAL::ConfigurationVerdict readConfigFile() override { return stored(); }
        GLOBAL::ConfigurationVerdict resetConfigToDefault() override { return stored(); }
        void deleteConfiguration() override {}
        void prepareUpgradeImage(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {}
        GLOBAL::ConfigurationVerdict applyChange(const std::shared_ptr<GLOBAL::Object>&, bool) override {
            return stored();
        }

    private:
        static GLOBAL::ConfigurationVerdict stored() {
            GLOBAL::ConfigurationVerdict verdict;
            verdict.result = GLOBAL::ConfigurationVerdict::Result::Stored;
            return verdict;
        }
    };

    void finish(WEB_Subsystem::WEB_Dispatcher& dispatcher, const std::shared_ptr<INTERFACES::IContext>& submitted,
                const Verdict& verdict, const GLOBAL::ReaderShellCommands& readerShell) {
        const bool applied =
            verdict.outcome == Verdict::Outcome::Accepted || verdict.outcome == Verdict::Outcome::NotStored;
        if (applied) dispatcher.update(submitted->clone());
        dispatcher.answerSubmission(submitted, verdict);
        if (!applied) return;
        std::lock_guard<std::mutex> lock(mutex);
        messages.insert(messages.end(), readerShell.begin(), readerShell.end());
    }

    StoringManager manager;
    std::mutex mutex;
    std::function<Verdict(INTERFACES::IContext&)> verdictFor;
    std::vector<std::shared_ptr<GLOBAL::Object>> messages;
    Held held;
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
        paths.loginSalt = folder.path + "/cust/login_salt";
        port = test_support::freePort();
        std::string ports = std::to_string(port);
        if (servesTls()) {
            // A certificate for 127.0.0.1 from a test CA, key and certificate in one file
            // as the server reads them; curl and openssl check it against the CA.
            certificates = std::make_unique<test_support::TestCertificates>();
            ASSERT_TRUE(certificates->ok) << certificates->problem;
            write(folder.path + "/cert.pem", read(certificates->keyFile()) + read(certificates->certificateFile()));
            do {
                tlsPort = test_support::freePort();
            } while (tlsPort == port);
            ports += "," + std::to_string(tlsPort) + "s";
        }
        WebServerLimits limits;
        limits.notFoundPage = folder.path + "/ui/index.html";
        WebServer::getInstance()->start(ports, folder.path + "/ui", folder.path + "/cert.pem", limits);
        ASSERT_TRUE(WebServer::getInstance()->isRunning());
        WEB_Subsystem::WebUploadLimits uploads;
        uploads.logo = 4096;
        web = std::make_unique<WEB_Subsystem::WEB_Dispatcher>([this] { return now.load(); }, paths, uploads,
                                                              changeLimits());
        web->attach(&hub);
        hub.web = web.get();
    }
    void TearDown() override {
        hub.web = nullptr;
        // The server's connections end first: the server calls the status socket's close
        // handler for a client still connected, so the handler must outlive them.
        WebServer::getInstance()->stop();
        web.reset();
    }

    // The hub's start-up traffic: capabilities, then the context in force.
    std::shared_ptr<INTERFACES::IContext> giveContext(int mode = 1) {
        capabilities = test_support::readerCapabilities();
        web->update(capabilities);
        auto context = GLOBAL::createContext(capabilities, mode);
        web->update(context);
        return context;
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
        if (overTls) {
            argv.insert(argv.end(), {"--cacert", certificates->caFile()});
            argv.push_back("https://127.0.0.1:" + std::to_string(tlsPort) + path);
        } else {
            argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        }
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

    // A fixture that serves HTTPS too says so; its requests then go over TLS while
    // `overTls` holds.
    virtual bool servesTls() const { return false; }
    // How long a change waits for the verdict: briefly, so that the tests of a change
    // without a verdict take a second, not a minute.
    virtual WEB_Subsystem::WebChangeLimits changeLimits() const {
        WEB_Subsystem::WebChangeLimits changes;
        changes.verdictTimeout = std::chrono::milliseconds(500);
        changes.inHandTimeout = std::chrono::milliseconds(500);
        return changes;
    }

    test_support::TempFolder folder;
    WEB_Subsystem::WebPaths paths;
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    bool overTls = false;
    std::unique_ptr<test_support::TestCertificates> certificates;
    std::atomic<std::time_t> now{1700000000};
    RecordingHub hub;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::unique_ptr<WEB_Subsystem::WEB_Dispatcher> web;
    std::string token;
};

}  // namespace web_api_test
