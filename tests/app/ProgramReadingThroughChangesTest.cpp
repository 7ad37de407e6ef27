// Reading through a change, against the program as shipped, the reader simulator (whose GPI
// inputs keep their levels through the factory reset a change sends), a real TLS broker and
// the fake reader shell: in each mode with triggers of its own, a change of something else
// keeps reading, and idle, as it was, and a change of the mode's triggers starts idle; what
// is said about reading (the status's "reading", the status socket's window texts, the
// cloud's reading events) is what the reader does all through, while the change is applied
// included.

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

namespace {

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

std::string joined(const std::vector<std::string>& texts) {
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

const Case kCases[] = {
    // Expert keeps its triggers in the start/stop settings; start_condition2 1 starts it at
    // the first enabling of its ROSpec.
    {"expert_reading_other_change", 1, R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":0,"stop_duration":600}}})",
     Before::READING, kReaderName, false},
    {"expert_reading_trigger_change", 1, R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":0,"stop_duration":600}}})",
     Before::READING, R"({"rfid_settings":{"expert":{"stop_duration":700}}})", true},
    {"expert_first_enable_start_stopped_other_change", 1,
     R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":1,"stop_duration":600}}})", Before::IDLE_AFTER_STOP,
     kReaderName, false},
    {"expert_waiting_for_gpi_other_change", 1,
     R"({"rfid_settings":{"expert":{"start_condition1":3,"start_gpi":{"port":1,"active_edge":1,"debounce":0,"delay":0}}}})",
     Before::WAITING, kReaderName, false, 1, true},
    // The UHF Portal keeps its start and stop conditions and its duration among its own values.
    {"portal_reading_other_change", 4, R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":3}}})",
     Before::READING, kReaderName, false},
    {"portal_reading_trigger_change", 4, R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":3}}})",
     Before::READING, R"({"rfid_settings":{"portal":{"start_condition":3}}})", true},
    {"portal_reading_duration_change", 4, R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":3}}})",
     Before::READING, R"({"rfid_settings":{"portal":{"duration":2500}}})", true},
    {"portal_immediate_start_stopped_other_change", 4,
     R"({"rfid_settings":{"portal":{"start_condition":1,"stop_condition":3}}})", Before::IDLE_AFTER_STOP, kReaderName,
     false},
    {"portal_waiting_for_gpi_other_change", 4, R"({"rfid_settings":{"portal":{"start_condition":3,"stop_condition":3}}})",
     Before::WAITING, kReaderName, false, 1, false},
    // UHF Arch starts at once by default.
    {"arch_immediate_reading_other_change", 7, R"({"rfid_settings":{"arch":{"start_condition1":1,"stop_duration":900}}})",
     Before::READING, kReaderName, false},
    {"arch_immediate_start_stopped_other_change", 7, R"({"rfid_settings":{"arch":{"start_condition1":1,"stop_duration":900}}})",
     Before::IDLE_AFTER_STOP, kReaderName, false},
    {"arch_reading_trigger_change", 7, R"({"rfid_settings":{"arch":{"start_condition1":0,"stop_duration":900}}})", Before::READING,
     R"({"rfid_settings":{"arch":{"stop_duration":800}}})", true},
    // The cabinets start only while their door (GPI 2) is closed, high; UHF Cab reads until
    // its GPI 1 goes low, and starts on a command only while GPI 1 is high, or at its rising
    // edge. A cabinet's window ends once no new tag came for its reading time: a minute here,
    // so that it is under way through the change.
    {"cab_reading_other_change", 3, R"({"rfid_settings":{"cab":{"reading_time_mode":1,"reading_time":60000}}})",
     Before::READING, kReaderName, false, 0, false, 0b11},
    {"cab_reading_trigger_change", 3, R"({"rfid_settings":{"cab":{"reading_time_mode":1,"reading_time":60000}}})",
     Before::READING, R"({"rfid_settings":{"cab":{"reading_time":50000}}})", true, 0, false, 0b11},
    {"cab_stopped_other_change", 3, R"({"rfid_settings":{"cab":{"reading_time_mode":1,"reading_time":60000}}})",
     Before::IDLE_AFTER_STOP, kReaderName, false, 0, false, 0b11},
    {"cab_waiting_for_gpi_other_change", 3, R"({"rfid_settings":{"cab":{"reading_time_mode":1,"reading_time":60000}}})",
     Before::WAITING, kReaderName, false, 1, true, 0b10},
    // UHF LiteCab reads until its door (GPI 2) opens; its GPI 1 starts it too.
    {"litecab_reading_other_change", 2,
     R"({"rfid_settings":{"litecab":{"reading_time_mode":1,"reading_time":60000}}})", Before::READING, kReaderName,
     false, 0, false, 0b10},
    {"litecab_reading_trigger_change", 2,
     R"({"rfid_settings":{"litecab":{"reading_time_mode":1,"reading_time":60000}}})", Before::READING,
     R"({"rfid_settings":{"litecab":{"reading_time_mode":1,"reading_time":50000}}})", true, 0, false, 0b10},
    {"litecab_stopped_other_change", 2, R"({"rfid_settings":{"litecab":{"reading_time_mode":1,"reading_time":60000}}})",
     Before::IDLE_AFTER_STOP, kReaderName, false, 0, false, 0b10},
    {"litecab_waiting_for_gpi_other_change", 2,
     R"({"rfid_settings":{"litecab":{"reading_time_mode":1,"reading_time":60000}}})", Before::WAITING, kReaderName,
     false, 1, true, 0b10},
    // ROF is started and stopped by command only with start and stop condition 0.
    {"rof_reading_other_change", 8, R"({"rfid_settings":{"rof":{"start_condition":0,"stop_condition":0}}})",
     Before::READING, kReaderName, false},
    {"rof_reading_trigger_change", 8, R"({"rfid_settings":{"rof":{"start_condition":0,"stop_condition":0}}})",
     Before::READING, R"({"rfid_settings":{"rof":{"stop_gpi":{"port":2,"active_edge":0,"debounce":0,"delay":0}}}})",
     true},
    {"rof_stopped_other_change", 8, R"({"rfid_settings":{"rof":{"start_condition":0,"stop_condition":0}}})",
     Before::IDLE_AFTER_STOP, kReaderName, false},
    {"rof_waiting_for_gpi_other_change", 8,
     R"({"rfid_settings":{"rof":{"start_condition":3,"stop_condition":0,"start_gpi":{"port":1,"active_edge":1,"debounce":0,"delay":0}}}})",
     Before::WAITING, kReaderName, false, 1, true, 0, false},
    // UHF Portal201 keeps its triggers in the start/stop settings and starts at once by default
    // (the stop duration makes its triggers differ from those the switch gave it).
    {"portal201_reading_other_change", 10, R"({"rfid_settings":{"portal201":{"start_condition1":0}}})",
     Before::READING, kReaderName, false},
    {"portal201_reading_trigger_change", 10, R"({"rfid_settings":{"portal201":{"start_condition1":0}}})",
     Before::READING, R"({"rfid_settings":{"portal201":{"stop_duration":800}}})", true},
    {"portal201_immediate_start_stopped_other_change", 10,
     R"({"rfid_settings":{"portal201":{"start_condition1":1,"stop_duration":900}}})", Before::IDLE_AFTER_STOP,
     kReaderName, false},
    {"portal201_waiting_for_gpi_other_change", 10,
     R"({"rfid_settings":{"portal201":{"start_condition1":3,"start_gpi":{"port":1,"active_edge":1,"debounce":0,"delay":0}}}})",
     Before::WAITING, kReaderName, false, 1, true},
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

    // The mode and the case's triggers in force, nothing read, and what the set-up said of
    // reading (a window, and a pair of events, for each run of the reader) taken away.
    void enterCaseMode(const Case& c) {
        if (c.gpiPort != 0) reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), !c.gpiStartLevel);
        const std::uint64_t startsBefore = reader->rospecStarts();
        ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(c.mode)).status, 200);
        const std::size_t from = reader->conversation().size();
        ASSERT_NO_FATAL_FAILURE(change(c.triggers));
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        // Only what reads is stopped: a stop typed to an idle reader would be taken later,
        // and could end the case's window.
        if (!e2e::readerIdle(*reader)) ASSERT_NO_FATAL_FAILURE(stopReading());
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

TEST_P(ProgramReadingThroughChangesTest, ReadingAndWhatIsSaidOfItGoAsTheChangeSays) {
    const Case& c = GetParam();
    for (std::uint16_t port = 1; port <= 4; ++port) {
        if ((c.inputsHigh & (1u << (port - 1))) != 0) reader->setGpi(port, true);
    }
    // Inputs at rest: the level that does not start reading.
    if (c.gpiPort != 0) reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), !c.gpiStartLevel);

    // The mode and its triggers; whatever reading they start by themselves is stopped.
    const std::uint64_t startsBefore = reader->rospecStarts();
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(c.mode)).status, 200);
    std::size_t from = reader->conversation().size();
    ASSERT_NO_FATAL_FAILURE(change(c.triggers));
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    ASSERT_NO_FATAL_FAILURE(stopReading());
    ASSERT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
    // What the set-up said of reading is not this case's: a window, and a pair of events, for
    // each run of the reader.
    const std::uint64_t setUpRuns = reader->rospecStarts() - startsBefore;
    ASSERT_EQ(windowTextsOnceThere(2 * setUpRuns).size(), 2 * setUpRuns) << joined(windowTexts->seen());
    for (std::uint64_t event = 0; event < 2 * setUpRuns; ++event) {
        ASSERT_FALSE(nextReadingEvent().empty());
    }
    windowTexts->forget();

    std::vector<std::string> said;
    if (c.before != Before::WAITING) {
        type("*d");
        ASSERT_TRUE(readsFlow()) << e2e::conversationTypes(*reader) << program->output();
        said = {"<START>"};
        EXPECT_EQ(nextReadingEvent(), "ACTIVE");
        if (c.before == Before::IDLE_AFTER_STOP) {
            ASSERT_NO_FATAL_FAILURE(stopReading());
            said.push_back("<STOP>");
            EXPECT_EQ(nextReadingEvent(), "IDLE");
        }
        EXPECT_EQ(windowTextsOnceThere(said.size()), said);
    }
    const bool reading = c.before == Before::READING;
    ASSERT_EQ(statusReading(), reading);

    // The change, held in the reader shell (with the cloud on, every change sets NTP again),
    // while the status is looked at.
    shell->forgetCalls();
    ASSERT_TRUE(shell->hold("config network ntp"));
    from = reader->conversation().size();
    auto answered = std::async(std::launch::async, [&] { return postConfig(c.change); });
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& command : shell->commands()) {
                if (command.rfind("config network ntp", 0) == 0) return true;
            }
            return false;
        },
        test_support::kHangBoundMs))
        << program->output();
    EXPECT_EQ(statusReading(), reading) << "while the change is applied: " << request("GET", "/api/v1/status").body;
    shell->release();
    const Answer answer = answered.get();
    ASSERT_EQ(answer.status, 201) << c.change << ": " << answer.body;
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));

    // What the reader does after the change.
    std::vector<std::string> cloud;
    if (reading && !c.namesTriggers) {
        EXPECT_TRUE(readsFlow()) << "reading did not go on after the change:" << e2e::conversationTypes(*reader);
        EXPECT_TRUE(statusReading());
        ASSERT_NO_FATAL_FAILURE(stopReading());
        said.push_back("<STOP>");
        cloud.push_back("IDLE");
    } else if (reading) {
        // A change of the triggers starts idle, and the window ends with it.
        EXPECT_TRUE(e2e::readerIdle(*reader)) << "still reading after a change of the triggers";
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), 0u) << "the program started reading again";
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        said.push_back("<STOP>");
        cloud.push_back("IDLE");
    } else {
        // Idle stays idle, whatever starts the reader by itself.
        EXPECT_TRUE(e2e::readerIdle(*reader)) << "reading started by itself after the change";
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), 0u) << "the program started reading after the change";
        EXPECT_FALSE(statusReading());
        if (c.before == Before::WAITING) {
            // The trigger still starts it.
            reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), c.gpiStartLevel);
            EXPECT_TRUE(readsFlow()) << "the start trigger no longer starts reading";
            ASSERT_NO_FATAL_FAILURE(stopReading());
            said.insert(said.end(), {"<START>", "<STOP>"});
            cloud.insert(cloud.end(), {"ACTIVE", "IDLE"});
        }
    }
    // Up to the next start, nothing was said of reading but what the reader did: the status
    // socket's window texts and the cloud's reading events. The next start comes once the
    // last window was said to end (ROF's ends when its analysis is done, and a start before
    // that is not taken).
    windowTextsOnceThere(said.size());
    if (c.commandStarts) {
        type("*d");
    } else {
        reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), !c.gpiStartLevel);
        reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), c.gpiStartLevel);
    }
    EXPECT_TRUE(readsFlow());
    said.push_back("<START>");
    cloud.push_back("ACTIVE");
    const auto starts = [](const std::vector<std::string>& texts) {
        return std::count(texts.begin(), texts.end(), std::string("<START>"));
    };
    const auto startsSaid = starts(said);
    EXPECT_TRUE(eventually([&] { return starts(windowTexts->seen()) >= startsSaid; }, test_support::kHangBoundMs));
    EXPECT_EQ(joined(windowTexts->seen()), joined(said)) << "the status socket's window texts";
    EXPECT_EQ(joined(eventsUntilActive(std::count(cloud.begin(), cloud.end(), std::string("ACTIVE")))), joined(cloud))
        << "the cloud's reading events";
    ASSERT_NO_FATAL_FAILURE(stopReading());
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramReadingThroughChangesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- A window bounded by a duration, and a change ----------------------------------------

// The windows' duration, and when the change comes inside one (measured from the reader's
// start of it, as the duration is).
constexpr int kWindowMs = 3000;
constexpr int kChangeIntoWindowMs = 1000;
// How far the window's length, by the reader's own times, may be from its duration: the
// program hears of the start a little late, and its stop at the end takes a round trip.
constexpr int kWindowSlackMs = 500;

const char* const kExpertGpiWindow =
    R"({"rfid_settings":{"expert":{"start_condition1":3,"start_condition2":0,)"
    R"("start_gpi":{"port":1,"active_edge":1,"debounce":0,"delay":0},"stop_condition_group_a":1,"stop_duration":3000}}})";

// Rows: `triggers` bound the window by kWindowMs; a GPI (`gpiPort`) or "*d" opens it;
// `before` READING: the change comes kChangeIntoWindowMs into it, WINDOW_ENDED: after it
// ended.
const Case kWindowCases[] = {
    {"expert_gpi_start_duration_stop_change_inside", 1, kExpertGpiWindow, Before::READING, kReaderName, false, 1, true},
    {"portal_command_start_duration_stop_change_inside", 4,
     R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":4,"duration":3000}}})", Before::READING,
     kReaderName, false},
    {"arch_command_start_duration_stop_change_inside", 7,
     R"({"rfid_settings":{"arch":{"start_condition1":0,"stop_condition_group_a":1,"stop_duration":3000}}})",
     Before::READING, kReaderName, false},
    // The reader takes the new configuration late: it starts the ROSpec that continues the
    // window 2 s into it, and still stops at the window's end.
    {"expert_gpi_start_duration_stop_change_inside_reader_answers_late", 1, kExpertGpiWindow, Before::READING,
     kReaderName, false, 1, true, 0, true, 2000},
    // The window's end passes before the change is in force: it is not started again.
    {"expert_gpi_start_duration_stop_end_passes_while_the_change_is_applied", 1, kExpertGpiWindow, Before::READING,
     kReaderName, false, 1, true, 0, true, kWindowMs + 500},
    {"expert_gpi_start_duration_stop_change_after_the_end", 1, kExpertGpiWindow, Before::WINDOW_ENDED, kReaderName,
     false, 1, true},
};

using ProgramDurationWindowThroughChangesTest = ProgramReadingThroughChangesTest;

TEST_P(ProgramDurationWindowThroughChangesTest, AWindowKeepsItsEndThroughAChange) {
    using std::chrono::milliseconds;
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(enterCaseMode(c));

    // The window opens: the reader's own record says when.
    const std::size_t first = reader->rospecRuns().size();
    if (c.gpiPort != 0) {
        reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), c.gpiStartLevel);
    } else {
        type("*d");
    }
    ASSERT_TRUE(eventually([&] { return reader->rospecRuns().size() > first; }, test_support::kHangBoundMs))
        << "the window did not open" << e2e::conversationTypes(*reader);
    const auto opened = reader->rospecRuns()[first].startedAt;
    EXPECT_EQ(nextReadingEvent(), "ACTIVE");
    const auto intoWindow = [&](int ms) { return std::chrono::steady_clock::now() >= opened + milliseconds(ms); };
    std::vector<StatusLook> looks;
    if (c.before == Before::WINDOW_ENDED) {
        ASSERT_TRUE(eventually([&] { return reader->rospecRuns()[first].ended; }, kWindowMs + test_support::kHangBoundMs));
        ASSERT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
    } else {
        // Up to the moment of the change, looking at the status meanwhile.
        ASSERT_TRUE(lookAtStatusUntil([&] { return intoWindow(kChangeIntoWindowMs); }, looks));
    }

    // The change, looking at the status while it is applied.
    const std::size_t from = reader->conversation().size();
    if (c.answersHeldUntilMs != 0) reader->holdLink(true);
    auto answered = std::async(std::launch::async, [&] { return postConfig(c.change); });
    if (c.answersHeldUntilMs != 0) {
        // The reader took the whole configuration; the program hears of it later.
        ASSERT_TRUE(lookAtStatusUntil(
            [&] { return sentByProgram(LLRP::ENABLE_ROSPEC, from) > 0 && intoWindow(c.answersHeldUntilMs); }, looks));
        reader->holdLink(false);
    }
    ASSERT_TRUE(lookAtStatusUntil(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, looks));
    const Answer answer = answered.get();
    ASSERT_EQ(answer.status, 201) << c.change << ": " << answer.body;
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));

    const bool endPassedMeanwhile = c.before == Before::WINDOW_ENDED || c.answersHeldUntilMs > kWindowMs;
    if (endPassedMeanwhile) {
        // Idle stays idle: the next window is the trigger's to open.
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), 0u) << "the program started reading after the change";
        EXPECT_EQ(reader->rospecRuns().size(), first + 1) << "a window opened after the change";
        EXPECT_TRUE(e2e::readerIdle(*reader));
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
    } else {
        // Up to the window's end, and until the status says so.
        ASSERT_TRUE(lookAtStatusUntil(
            [&] {
                const auto runs = reader->rospecRuns();
                return runs.back().ended && e2e::readerDone(*reader) && !looks.empty() && !looks.back().reading;
            },
            looks))
            << e2e::conversationTypes(*reader);
        const auto runs = reader->rospecRuns();
        // Otherwise the case does not test what it says: the window had ended by itself.
        ASSERT_LT(runs[first].endedAt - opened, milliseconds(kWindowMs - kWindowSlackMs))
            << "the change came after the window's end";
        const auto closed = runs.back().endedAt;
        const auto lasted = std::chrono::duration_cast<milliseconds>(closed - opened).count();
        EXPECT_NEAR(lasted, kWindowMs, kWindowSlackMs)
            << "the window lasted " << lasted << " ms, over " << runs.size() - first << " runs of the reader";
        // Once the status said reading, it said so up to the window's end.
        const auto saidReading =
            std::find_if(looks.begin(), looks.end(), [](const StatusLook& look) { return look.reading; });
        ASSERT_NE(saidReading, looks.end()) << "the status never said reading";
        for (auto look = saidReading; look != looks.end() && look->answered < closed; ++look) {
            EXPECT_TRUE(look->reading) << "the status said idle "
                                       << std::chrono::duration_cast<milliseconds>(look->asked - opened).count()
                                       << " ms into the window";
        }
    }
    // One window, one pair of events; the next start opens the next.
    type("*d");
    EXPECT_TRUE(readsFlow());
    EXPECT_TRUE(eventually([&] { return windowTexts->seen().size() >= 3; }, test_support::kHangBoundMs));
    EXPECT_EQ(joined(windowTexts->seen()), joined({"<START>", "<STOP>", "<START>"}))
        << "the status socket's window texts";
    EXPECT_EQ(joined(eventsUntilActive(1)), joined({"IDLE", "ACTIVE"})) << "the cloud's reading events";
    ASSERT_NO_FATAL_FAILURE(stopReading());
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

INSTANTIATE_TEST_SUITE_P(DurationWindows, ProgramDurationWindowThroughChangesTest, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- ZAV OdodazUvez ----------------------------------------------------------------------
// A crossing, or the wait for one, with a change inside. The crossing sensors are the
// simulator's inputs (GPI 1 side A, GPI 2 side B, low while covered; GPI 4 high: the link is
// up); the crossing reads from side A's edge until the crossing time again divided by 1.4
// after side B's. The rows use `Case` thus: `before` READING is a crossing under way (side A
// covered, side B not yet), WAITING the portal ready with both sides clear; `change` is JSON
// for the web API, or, starting with '<', an element and the value an upload of the
// configuration in force gives it ("<portalplus_pause>1"); `namesTriggers`: the change is of
// the portal's own triggers. `triggers` is what the set-up posts besides.

const char* const kZavSetUp = R"({"data_output":{"reading_activity_messages":true},"data_filtering":{"lock_code_mode":0}})";

const Case kZavCases[] = {
    {"crossing_other_change", 5, kZavSetUp, Before::READING, kReaderName, false},
    {"crossing_other_change_by_upload", 5, kZavSetUp, Before::READING, "<reader_name>dock 7", false},
    {"waiting_other_change", 5, kZavSetUp, Before::WAITING, kReaderName, false},
    // The pause after a crossing and the time a crossing may take are the portal's triggers.
    {"crossing_pause_change", 5, kZavSetUp, Before::READING, "<portalplus_pause>1", true},
    {"crossing_no_exit_timeout_change", 5, kZavSetUp, Before::READING, "<portalplus_no_exit_timeout>8000", true},
};

bool isEpc(const std::string& line) {
    return line.size() == 24 && line.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ProgramZavThroughChangesTest : public ProgramReadingThroughChangesTest {
protected:
    void TearDown() override {
        rawReading = false;
        if (rawThread.joinable()) rawThread.join();
        ProgramReadingThroughChangesTest::TearDown();
    }
    // The raw TCP client's lines from now on, read on a thread of their own.
    void readRawLines() {
        rawThread = std::thread([this] {
            while (rawReading.load()) {
                const std::string chunk = raw->readSome(100);
                std::lock_guard<std::mutex> lock(rawMutex);
                rawLines.add(chunk);
            }
        });
    }
    std::vector<std::string> rawSeen() {
        std::lock_guard<std::mutex> lock(rawMutex);
        return rawLines.getLines();
    }
    // The GPO writes the reader received, in order: "1=0", "2=1", ...
    std::vector<std::string> gpoWrites() const {
        std::vector<std::string> out;
        for (const auto& bytes : reader->receivedFrames()) {
            LLRP::DecodeResult d = LLRP::decodeFrame(bytes, false);
            if (!d || d.message->getType() != LLRP::SET_READER_CONFIG) continue;
            for (const auto& g : static_cast<const LLRP::CSET_READER_CONFIG&>(*d.message).GPOWriteData) {
                out.push_back(std::to_string(g.GPOPortNumber) + "=" + (g.GPOData ? "1" : "0"));
            }
        }
        return out;
    }
    // The level last written to GPO `port` ('1', '0'; ' ' for none).
    char lastLevel(int port) const {
        const auto writes = gpoWrites();
        const std::string prefix = std::to_string(port) + "=";
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return it->back();
        }
        return ' ';
    }
    bool showsReady() { return lastLevel(1) == '1' && lastLevel(2) == '0'; }
    // The portal's outcome of a crossing that reached the far side and still covers it: GPO 1
    // off, 2 and 3 on, as the crossing's end and the pause after it write it.
    bool showsOutcome() {
        const auto writes = gpoWrites();
        const std::vector<std::string> outcome{"1=0", "2=1", "3=1", "1=0", "2=1", "3=1"};
        return writes.size() >= outcome.size() && std::equal(outcome.begin(), outcome.end(), writes.end() - 6);
    }
    // Where in the conversation since frame `from` the program first sent a frame of `type`
    // (the end when it sent none).
    std::size_t sentAt(std::uint16_t type, std::size_t from) const {
        const auto frames = reader->conversation();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const auto& bytes = frames[i].bytes;
            if (frames[i].fromClient && bytes.size() >= 2 && (((bytes[0] & 0x03) << 8) | bytes[1]) == type) return i;
        }
        return frames.size();
    }
    std::string story() {
        std::string text = "GPO writes:";
        for (const auto& g : gpoWrites()) text += " " + g;
        text += "\nraw lines:";
        std::size_t epcs = 0;
        for (const auto& line : rawSeen()) {
            if (isEpc(line)) {
                ++epcs;
                continue;
            }
            if (epcs != 0) text += " (" + std::to_string(epcs) + " tags)";
            epcs = 0;
            text += " " + line;
        }
        if (epcs != 0) text += " (" + std::to_string(epcs) + " tags)";
        return text + "\nreader:" + e2e::conversationTypes(*reader) + "\nprogram:\n" + program->output();
    }
    // The change of `c`, by the web API or by an upload of the configuration in force, held
    // in the reader shell (its NTP step) while the status's "reading" is looked at, which
    // says `reading` then. Returns where the reader's conversation stood before it.
    std::size_t changeHeld(const Case& c, bool reading) {
        std::string xml;
        if (c.change[0] == '<') {
            const Answer download = request("GET", "/api/v1/config/download");
            EXPECT_EQ(download.status, 200) << download.body;
            xml = download.body;
            const char* value = std::strchr(c.change, '>') + 1;
            const std::string element(c.change + 1, value - 1);
            EXPECT_TRUE(e2e::setElement(xml, element, value)) << element;
        }
        shell->forgetCalls();
        EXPECT_TRUE(shell->hold("config network ntp"));
        const std::size_t from = reader->conversation().size();
        auto answered =
            std::async(std::launch::async, [&] { return xml.empty() ? postConfig(c.change) : upload(xml); });
        const auto heldThere = [&] {
            const auto commands = shell->commands();
            return std::any_of(commands.begin(), commands.end(),
                               [](const std::string& command) { return command.rfind("config network ntp", 0) == 0; });
        };
        EXPECT_TRUE(eventually(heldThere, test_support::kHangBoundMs)) << program->output();
        EXPECT_EQ(statusReading(), reading) << "while the change is applied: " << request("GET", "/api/v1/status").body;
        shell->release();
        const Answer answer = answered.get();
        EXPECT_EQ(answer.status, 201) << c.change << ": " << answer.body;
        return from;
    }
    // A whole crossing from side A to side B, `middle` done once reads flow: every read the
    // reader reported reaches the raw TCP client inside one window, framed by "<START>",
    // "<SIDE_A>" and "<STOP>"; the status socket says "<START>" and "<STOP>"; the portal
    // shows the outcome, then ready once side B is clear; the cloud heard ACTIVE (checked
    // here) and hears IDLE (left to the caller).
    // `beforeEdge` is done once the portal shows ready, just before side A is covered.
    void crossWith(const std::function<void()>& middle, const std::function<void()>& beforeEdge = {}) {
        ASSERT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();
        windowTexts->forget();
        const std::size_t rawFrom = rawSeen().size();
        const std::uint64_t readsFrom = reader->readsReported();
        if (beforeEdge) beforeEdge();
        if (HasFatalFailure()) return;
        reader->setGpi(1, false);
        ASSERT_TRUE(readsFlow()) << story();
        EXPECT_EQ(nextReadingEvent(), "ACTIVE");
        EXPECT_TRUE(statusReading());
        middle();
        if (HasFatalFailure()) return;
        reader->setGpi(1, true);
        reader->setGpi(2, false);
        const auto windowEnded = [&] {
            const auto lines = rawSeen();
            return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(rawFrom), lines.end(),
                               [](const std::string& line) { return line == "<STOP>" || line == "<ABORT>"; });
        };
        ASSERT_TRUE(eventually(windowEnded, test_support::kHangBoundMs)) << story();
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs)) << story();
        EXPECT_TRUE(eventually([&] { return showsOutcome(); }, test_support::kHangBoundMs)) << story();
        reader->setGpi(2, true);
        EXPECT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();

        // The reads are all out once the window's end is: they come before it.
        const auto lines = rawSeen();
        std::vector<std::string> markers;
        std::uint64_t epcs = 0;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(rawFrom); line != lines.end(); ++line) {
            if (isEpc(*line)) {
                ++epcs;
            } else if (*line != "<KEEPALIVE>") {
                markers.push_back(*line);
            }
        }
        EXPECT_EQ(joined(markers), "[<START> <SIDE_A> <STOP>]") << story();
        EXPECT_EQ(epcs, reader->readsReported() - readsFrom) << "reads lost or doubled\n" << story();
        EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";
        EXPECT_FALSE(statusReading());
    }

    // Both sides clear and the link up; then the portal, with the reading-activity lines on
    // and every read a line, and the longest time a crossing may take (10 s), so that the far
    // side, not that time, ends a crossing with a change inside. The portal waits, ready.
    void setUpPortal(const char* settings = kZavSetUp) {
        readRawLines();
        for (const std::uint16_t port : {1, 2, 4}) reader->setGpi(port, true);
        ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=5").status, 200);
        ASSERT_NO_FATAL_FAILURE(change(settings));
        std::string xml = request("GET", "/api/v1/config/download").body;
        ASSERT_TRUE(e2e::setElement(xml, "portalplus_no_exit_timeout", "10000")) << xml;
        const std::size_t from = reader->conversation().size();
        ASSERT_EQ(upload(xml).status, 201);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        ASSERT_TRUE(e2e::readerIdle(*reader)) << story();
        ASSERT_TRUE(eventually([&] { return showsReady(); }, test_support::kHangBoundMs)) << story();
        ASSERT_FALSE(statusReading());
        windowTexts->forget();
    }

    std::atomic<bool> rawReading{true};
    std::mutex rawMutex;
    e2e::LineCounter rawLines;
    std::thread rawThread;
};

TEST_P(ProgramZavThroughChangesTest, ACrossingEndsAsItWouldAndWhatIsSaidIsWhatThePortalDoes) {
    const Case& c = GetParam();
    ASSERT_EQ(c.mode, 5);
    ASSERT_NO_FATAL_FAILURE(setUpPortal(c.triggers));
    std::size_t from = 0;

    if (c.before == Before::WAITING) {
        // A change while the portal waits leaves it waiting: nothing reads, nothing is said.
        from = changeHeld(c, false);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        EXPECT_TRUE(e2e::readerIdle(*reader)) << story();
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), 0u) << "the program started reading after the change";
        EXPECT_FALSE(statusReading());
        EXPECT_EQ(joined(windowTexts->seen()), "[]");
    } else if (!c.namesTriggers) {
        // The change comes while the person is in the portal; reading goes on through it.
        ASSERT_NO_FATAL_FAILURE(crossWith([&] {
            const std::size_t writesBefore = gpoWrites().size();
            from = changeHeld(c, true);
            ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
            EXPECT_TRUE(readsFlow()) << "reading did not go on after the change\n" << story();
            EXPECT_TRUE(statusReading());
            // The portal never showed ready (GPO 1 on) with a person in it.
            const auto writes = gpoWrites();
            EXPECT_EQ(std::count(writes.begin() + static_cast<std::ptrdiff_t>(writesBefore), writes.end(), "1=1"), 0)
                << story();
            // The cloud's reading state, said again on asking, is still ACTIVE, and was all
            // through: the reading events come in order.
            ASSERT_NE(cloudCommand("START_LIVEREAD", "{}").find("\"success\":true"), std::string::npos);
            EXPECT_EQ(nextReadingEvent(), "ACTIVE") << "the cloud heard reading stop during the crossing";
        }));
        EXPECT_EQ(nextReadingEvent(), "IDLE");
    } else {
        // A change of the portal's triggers ends the crossing under way: reading stops and its
        // window ends, said so everywhere.
        windowTexts->forget();
        const std::size_t rawFrom = rawSeen().size();
        reader->setGpi(1, false);
        ASSERT_TRUE(readsFlow()) << story();
        EXPECT_EQ(nextReadingEvent(), "ACTIVE");
        from = changeHeld(c, true);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs)) << story();
        EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, sentAt(LLRP::ADD_ROSPEC, from)), 0u)
            << "the program started reading again";
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        EXPECT_EQ(nextReadingEvent(), "IDLE");
        EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";
        const auto lines = rawSeen();
        std::vector<std::string> markers;
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(rawFrom); line != lines.end(); ++line) {
            if (!isEpc(*line) && *line != "<KEEPALIVE>") markers.push_back(*line);
        }
        EXPECT_EQ(joined(markers), "[<START> <SIDE_A> <STOP>]") << story();
        // The person leaves by side A again; the portal is ready.
        reader->setGpi(1, true);
    }
    // The next crossing is whole, and up to its start the cloud heard nothing more.
    ASSERT_NO_FATAL_FAILURE(crossWith([] {}));
    EXPECT_EQ(nextReadingEvent(), "IDLE");
    if (HasFailure()) std::fprintf(stderr, "%s\n", story().c_str());
}

// The portal shows ready while a change is configured; a crossing that begins then, before
// the reader answered the new ROSpec, is taken as one a moment later would be. The reader
// answers each request 300 ms late, so the side's edge comes while the answer is due.
class ProgramZavEdgeWhileConfiguringTest : public ProgramZavThroughChangesTest {};

TEST_F(ProgramZavEdgeWhileConfiguringTest, ACrossingBegunWhileAChangeIsConfiguredIsTaken) {
    ASSERT_NO_FATAL_FAILURE(setUpPortal());
    std::future<Answer> answered;
    ASSERT_NO_FATAL_FAILURE(crossWith(
        [&] {
            ASSERT_EQ(answered.get().status, 201);
            reader->setResponseDelay(0);
        },
        [&] {
            reader->setResponseDelay(300);
            const std::size_t from = reader->conversation().size();
            answered = std::async(std::launch::async, [&] { return postConfig(kReaderName); });
            ASSERT_TRUE(eventually([&] { return sentByProgram(LLRP::ADD_ROSPEC, from) > 0; },
                                   test_support::kHangBoundMs))
                << story();
            EXPECT_TRUE(showsReady());
        }));
    EXPECT_EQ(nextReadingEvent(), "IDLE");
    if (HasFailure()) std::fprintf(stderr, "%s\n", story().c_str());
}

INSTANTIATE_TEST_SUITE_P(ZavOdodazUvez, ProgramZavThroughChangesTest, ::testing::ValuesIn(kZavCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
