#pragma once

// Reading through a change, against the program as shipped, the reader simulator (whose GPI
// inputs keep their levels through the factory reset a change sends), a real TLS broker and
// the fake reader shell: the fixture, its rows' shape and what it watches of what is said
// about reading (the status's "reading", the status socket's window texts, the cloud's
// reading events). The modes' own triggers, windows bounded by a duration and the ZAV
// OdodazUvez crossing each have a test program of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "tests/app/ProgramWithCloud.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeShell.h"


namespace through_changes {

using e2e::kWebPort;
using test_support::ChildProcess;
using test_support::eventually;

// The window texts ("<START>", "<STOP>", "<ABORT>") the status socket pushed, in order, read
// on a thread of its own until the object goes.
class WindowTexts {
public:
    explicit WindowTexts(std::unique_ptr<ChildProcess> peer) : client(std::move(peer)) {
        thread = std::thread([this] {
            while (running.load()) {
                const std::string line = client->readLine(200);
                for (const char* text : {"<START>", "<STOP>", "<ABORT>"}) {
                    if (line.find(text) == std::string::npos) continue;
                    std::lock_guard<std::mutex> lock(mutex);
                    texts.push_back(text);
                }
            }
        });
    }
    ~WindowTexts() {
        running = false;
        thread.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        texts.clear();
    }

private:
    std::unique_ptr<ChildProcess> client;
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::vector<std::string> texts;
    std::thread thread;
};

inline std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) all += (all.empty() ? "" : " ") + text;
    return "[" + all + "]";
}

// Where the reader is when the change comes.
enum class Before {
    READING,          // reading, started by command or by itself
    WAITING,          // configured to start on a GPI edge, which has not come
    IDLE_AFTER_STOP,  // it read, and "*i" stopped it
    WINDOW_ENDED,     // its duration ended the window it read in
};

struct Case {
    const char* name;
    int mode;
    // Applied after the switch to the mode: how its reading starts and stops.
    const char* triggers;
    Before before;
    const char* change;
    // The change names the mode's triggers: reading does not carry over it.
    bool namesTriggers;
    // With WAITING: the GPI input and the level that starts reading.
    int gpiPort = 0;
    bool gpiStartLevel = false;
    // GPI inputs held high from the start, bit 0 for GPI 1: a cabinet's door (GPI 2) closed,
    // or the UHF Cab's GPI 1, without which it does not start.
    unsigned inputsHigh = 0;
    // Whether "*d" starts reading; where it does not (ROF with a GPI start), the start trigger
    // (`gpiPort`) starts it again at the end.
    bool commandStarts = true;
    // From the change on, the reader's answers (and all it sends) reach the program only
    // this long into the window (0: at once), as over a slow link.
    int answersHeldUntilMs = 0;
};

const char* const kReaderName = R"({"data_output":{"reader_name":"dock 7"}})";

// What the set-up stops. A stop typed to an idle reader may be taken after the case has begun,
// and end its window; a start the program makes at the first enabling may still be on its way
// when the set-up looks at the reader.
enum class SetUpStop {
    WHAT_READS,  // only a reader that reads
    ALWAYS,      // reading, whether or not it has begun
};

class ProgramReadingThroughChangesTest : public e2e::ProgramWithCloudTest,
                                         public ::testing::WithParamInterface<Case> {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        setup.tags = e2e::population(5, 20.0);
        setup.recordReports = false;
        return setup;
    }

    std::vector<std::pair<std::string, std::string>> storedEdits() const override {
        return {{"enable_nimbara", "1"}, {"syslog_level", "7"}};
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(e2e::ProgramWithCloudTest::SetUp());
        if (IsSkipped()) return;
        raw = e2e::connectRaw(20000);
        ASSERT_TRUE(raw) << program->output();
        // The shell the program runs, fresh, for the test to hold.
        shell = std::make_unique<test_support::FakeShell>(GLOBAL::RSHELL_PATH);
        ASSERT_TRUE(shell->installed()) << shell->error();
        std::unique_ptr<ChildProcess> status;
        ASSERT_TRUE(eventually(
            [&] {
                status = std::make_unique<ChildProcess>(std::vector<std::string>{
                    test_support::kPython, std::string(TAVELIN_SOURCE_DIR) + "/tests/outputs/ws_peer.py", "client",
                    "ws://127.0.0.1:" + std::to_string(kWebPort) + "/api/v1/ws/status"});
                return status->readLine(test_support::kHelperWaitMs) == "open";
            },
            test_support::kHelperWaitMs));
        windowTexts = std::make_unique<WindowTexts>(std::move(status));
        // The cloud's live read is on, so the cloud hears of reading.
        ASSERT_NE(cloudCommand("START_LIVEREAD", "{}").find("\"success\":true"), std::string::npos);
        ASSERT_EQ(nextReadingEvent(), "IDLE");
    }
    void TearDown() override {
        if (shell) shell->release();
        windowTexts.reset();
        e2e::ProgramWithCloudTest::TearDown();
    }

    // The status of the next reading event the cloud got; empty when none came in time.
    std::string nextReadingEvent(int timeoutMs = test_support::kHangBoundMs) {
        std::string payload;
        if (!watcher->received("nimbara/events/reading/" + uid, payload, timeoutMs)) return std::string();
        rapidjson::Document document;
        std::string why;
        return e2e::strictJson(payload, document, why) ? e2e::textMember(document, "status") : "(" + why + ")";
    }
    // The cloud's reading events up to the `actives`th "ACTIVE", that one included.
    std::vector<std::string> eventsUntilActive(long actives) {
        std::vector<std::string> events;
        for (std::string event = nextReadingEvent(); !event.empty(); event = nextReadingEvent()) {
            events.push_back(event);
            if (event == "ACTIVE" && --actives == 0) break;
        }
        return events;
    }
    bool statusReading() { return request("GET", "/api/v1/status").body.find("\"reading\":true") != std::string::npos; }
    void change(const std::string& json) {
        const Answer answer = postConfig(json);
        ASSERT_EQ(answer.status, 201) << json << ": " << answer.body;
    }
    void type(const std::string& command) { raw->write(command + "\r\n"); }
    // Reads flow: the reader runs a ROSpec and reports more reads.
    bool readsFlow() {
        const std::uint64_t before = reader->readsReported();
        return eventually([&] { return !e2e::readerIdle(*reader) && reader->readsReported() > before + 20; },
                          test_support::kHangBoundMs);
    }
    // Frames of `type` the program sent the reader since frame `from` of the conversation.
    std::size_t sentByProgram(std::uint16_t type, std::size_t from) const {
        const auto frames = reader->conversation();
        std::size_t count = 0;
        for (std::size_t i = from; i < frames.size(); ++i) {
            const auto& bytes = frames[i].bytes;
            if (frames[i].fromClient && bytes.size() >= 2 && (((bytes[0] & 0x03) << 8) | bytes[1]) == type) ++count;
        }
        return count;
    }
    // Waits until the program has put in force the configuration that frame `from` began:
    // the reader enabled its ROSpec, and the program took that answer (it acknowledged a
    // keep-alive the reader sent after it). What the program does on that answer (a start
    // at the first enabling) is under way by then.
    void waitUntilConfigured(std::size_t from) {
        ASSERT_TRUE(reader->waitForSent(LLRP::ENABLE_ROSPEC_RESPONSE, test_support::kHangBoundMs, from))
            << e2e::conversationTypes(*reader);
        const std::uint64_t acks = reader->keepaliveAcks();
        ASSERT_TRUE(reader->sendKeepalive());
        ASSERT_TRUE(eventually([&] { return reader->keepaliveAcks() > acks; }, test_support::kHangBoundMs))
            << e2e::conversationTypes(*reader);
    }
    // Stops reading by "*i" and waits until the reader is done and the stop was said.
    void stopReading() {
        type("*i");
        ASSERT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
    }
    // The window texts once the status socket pushed `count` of them.
    std::vector<std::string> windowTextsOnceThere(std::size_t count) {
        eventually([&] { return windowTexts->seen().size() >= count; }, test_support::kHangBoundMs);
        return windowTexts->seen();
    }

    std::unique_ptr<test_support::TcpClient> raw;
    std::unique_ptr<test_support::FakeShell> shell;
    std::unique_ptr<WindowTexts> windowTexts;

    // The mode and the case's triggers in force (the case's start input at rest), nothing
    // read, and what the set-up said of reading (a window, and a pair of events, for each run
    // of the reader) taken away.
    void enterCaseMode(const Case& c, SetUpStop stop = SetUpStop::WHAT_READS) {
        if (c.gpiPort != 0) reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), !c.gpiStartLevel);
        const std::uint64_t startsBefore = reader->rospecStarts();
        ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(c.mode)).status, 200);
        const std::size_t from = reader->conversation().size();
        ASSERT_NO_FATAL_FAILURE(change(c.triggers));
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        if (stop == SetUpStop::ALWAYS || !e2e::readerIdle(*reader)) { ASSERT_NO_FATAL_FAILURE(stopReading()); }
        ASSERT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        const std::uint64_t setUpRuns = reader->rospecStarts() - startsBefore;
        ASSERT_EQ(windowTextsOnceThere(2 * setUpRuns).size(), 2 * setUpRuns) << joined(windowTexts->seen());
        for (std::uint64_t event = 0; event < 2 * setUpRuns; ++event) {
            ASSERT_FALSE(nextReadingEvent().empty());
        }
        windowTexts->forget();
    }
    // What the status's "reading" said, and when it was asked and answered.
    struct StatusLook {
        std::chrono::steady_clock::time_point asked;
        std::chrono::steady_clock::time_point answered;
        bool reading;
    };
    // Looks at the status's "reading" again and again until `done` holds; false when it
    // did not within the bound.
    bool lookAtStatusUntil(const std::function<bool()>& done, std::vector<StatusLook>& looks) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kHangBoundMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > bound) return false;
            const auto asked = std::chrono::steady_clock::now();
            const bool reading = statusReading();
            looks.push_back({asked, std::chrono::steady_clock::now(), reading});
        }
        return true;
    }
};

}  // namespace through_changes
