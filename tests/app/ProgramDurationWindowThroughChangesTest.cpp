// A window bounded by a duration keeps its end through a change: it goes on for what is
// left of its duration, measured by the reader's own times, a slow reader included.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>

#include "tests/app/ReadingThroughChanges.h"

namespace through_changes {
namespace {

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
        ASSERT_NO_FATAL_FAILURE(expectReadingSaidUntil(looks, opened, closed));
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

// ---- What a window holds, and the windows after it -----------------------------------------
// Three windows bounded by a duration, then three more with a change inside the first: each
// lasts its duration by the reader's clock, and its lines are what the window's filter makes
// of what the reader reported in it, as in the run without the change.

constexpr int kHoldWindowMs = 3000;
constexpr int kHoldChangeAtMs = 700;
// The peak filter's row: the strongest tag leaves the field this far into the first window,
// before the change.
constexpr int kStrongLeavesAtMs = 300;

// What the window's stages hold of it until it ends.
enum class Holds {
    NOTHING,       // every read is a line at once
    PEAK,          // the strongest read, at the window's end (`enable_peak_filter`)
    COMBO,         // every read, at the window's end (`combo.mode` 2, RFID reads win)
    LOCK_WINDOWS,  // a tag once, then not in the next window (`lock_code_mode` 2)
};

struct HoldingCase {
    const char* name;
    int mode;
    // The duration stop and how a window starts, and what holds the window; applied after
    // the switch to the mode.
    const char* triggers;
    // Inside the first window of the second run.
    const char* change;
    Holds holds = Holds::NOTHING;
    // A rising edge on this input opens a window; 0: "*d".
    int gpiPort = 0;
};

// The change of a row that sets the first antenna's power (the reader's ROSpec changes).
const char* const kFirstAntennaPower = "the first antenna's power";

#define EXPERT_DURATION_BY_COMMAND \
    R"("rfid_settings":{"expert":{"start_condition1":0,"start_condition2":0,"stop_condition_group_a":1,"stop_duration":3000}})"
#define READING_LINES R"("data_output":{"reading_activity_messages":true})"

const HoldingCase kHoldingCases[] = {
    {"expert_gpi_start_reader_name", 1,
     R"({"rfid_settings":{"expert":{"start_condition1":3,"start_condition2":0,"start_gpi":{"port":1,"active_edge":1,)"
     R"("debounce":0,"delay":0},"stop_condition_group_a":1,"stop_duration":3000}},)" READING_LINES "}",
     kReaderName, Holds::NOTHING, 1},
    {"portal_duration_reader_name", 4,
     R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":4,"duration":3000}},)" READING_LINES "}",
     kReaderName},
    {"arch_duration_reader_name", 7,
     R"({"rfid_settings":{"arch":{"start_condition1":0,"stop_condition_group_a":1,"stop_duration":3000}},)" READING_LINES
     "}",
     kReaderName},
    {"portal201_duration_reader_name", 10,
     R"({"rfid_settings":{"portal201":{"start_condition1":0,"start_condition2":0,"stop_condition_group_a":1,)"
     R"("stop_duration":3000}},)" READING_LINES "}",
     kReaderName},
    {"expert_peak_filter_reader_name", 1,
     "{" EXPERT_DURATION_BY_COMMAND "," READING_LINES R"(,"data_filtering":{"enable_peak_filter":true}})", kReaderName,
     Holds::PEAK},
    {"expert_peak_filter_antenna_power", 1,
     "{" EXPERT_DURATION_BY_COMMAND "," READING_LINES R"(,"data_filtering":{"enable_peak_filter":true}})",
     kFirstAntennaPower, Holds::PEAK},
    {"expert_combo_analysis_reader_name", 1,
     "{" EXPERT_DURATION_BY_COMMAND "," READING_LINES R"(,"combo":{"mode":2,"policy":0,"codes_timeout":0}})",
     kReaderName, Holds::COMBO},
    {"expert_lock_codes_by_window_reader_name", 1,
     "{" EXPERT_DURATION_BY_COMMAND "," READING_LINES
     R"(,"data_filtering":{"lock_code_mode":2,"n_reading_windows":1}})",
     kReaderName, Holds::LOCK_WINDOWS},
};

#undef EXPERT_DURATION_BY_COMMAND
#undef READING_LINES

// Tags "...01" at -40 dBm, "...02" at -50 and "...03" at -60, each read five times a second.
SIM::SimTag holdingTag(int id) {
    SIM::SimTag tag = e2e::population(id + 1, 5.0).back();
    tag.rssi = static_cast<std::int8_t>(-30 - 10 * id);
    return tag;
}
std::string epcOf(int id) { return e2e::hex(holdingTag(id).epc); }

// The field of each window: the strongest tag only at the start of the peak filter's first
// window, and the lock codes' first tag away for one window.
std::vector<SIM::SimTag> fieldOf(Holds holds, int window) {
    switch (holds) {
        case Holds::PEAK: return window == 0 ? std::vector<SIM::SimTag>{holdingTag(1), holdingTag(2)}
                                             : std::vector<SIM::SimTag>{holdingTag(2), holdingTag(3)};
        case Holds::LOCK_WINDOWS: return window == 1 ? std::vector<SIM::SimTag>{holdingTag(2)}
                                                     : std::vector<SIM::SimTag>{holdingTag(1), holdingTag(2)};
        default: return {holdingTag(2), holdingTag(3)};
    }
}

// The lines three windows give for what the reader reported in each (EPCs in order).
std::vector<std::vector<std::string>> linesOf(Holds holds, const std::vector<std::vector<std::string>>& reported) {
    std::vector<std::vector<std::string>> lines(reported.size());
    std::map<std::string, std::size_t> lockedIn;  // a tag's lock: the window of its last read
    for (std::size_t w = 0; w < reported.size(); ++w) {
        switch (holds) {
            case Holds::NOTHING:
            case Holds::COMBO: lines[w] = reported[w]; break;
            case Holds::PEAK: {
                // The first of the strongest reads; a lower id is a stronger tag.
                const auto strongest = std::min_element(reported[w].begin(), reported[w].end());
                if (strongest != reported[w].end()) lines[w].push_back(*strongest);
                break;
            }
            case Holds::LOCK_WINDOWS:
                // Locked in its window and the next; every read of a tag renews its lock.
                for (const std::string& epc : reported[w]) {
                    const auto lock = lockedIn.find(epc);
                    if (lock == lockedIn.end() || w > lock->second + 1) lines[w].push_back(epc);
                    lockedIn[epc] = w;
                }
                break;
        }
    }
    return lines;
}

class ProgramWindowHoldingsThroughChangesTest : public ReadingThroughChangesFixture,
                                                public ::testing::WithParamInterface<HoldingCase> {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup = ReadingThroughChangesFixture::readerSetup();
        setup.tags.clear();
        setup.recordReports = true;  // what the reader reported in each window
        return setup;
    }
    std::size_t stopsSeen(std::size_t from) {
        const auto lines = rawSeen();
        return static_cast<std::size_t>(
            std::count(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                       std::string("<STOP>")));
    }
    // The tag lines of each window on the raw TCP output since line `from`, and the lines
    // outside a window, which there should be none of.
    std::vector<std::vector<std::string>> rawWindows(std::size_t from, std::vector<std::string>& outside) {
        std::vector<std::vector<std::string>> windows;
        bool open = false;
        const auto lines = rawSeen();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line == "<START>") {
                if (open) outside.push_back("<START> in a window");
                windows.emplace_back();
                open = true;
            } else if (line == "<STOP>") {
                if (!open) outside.push_back("<STOP> outside a window");
                open = false;
            } else if (line != "<KEEPALIVE>") {
                (open ? windows.back() : outside).push_back(line);
            }
        }
        return windows;
    }
    // What the reader reported in each ROSpec run it began since frame `from`: the EPCs of its
    // reads in order.
    std::vector<std::vector<std::string>> reportedByRun(std::size_t from) const {
        std::vector<std::vector<std::string>> runs;
        const auto frames = reader->conversation();
        for (std::size_t i = from; i < frames.size(); ++i) {
            if (frames[i].fromClient) continue;
            LLRP::DecodeResult decoded = LLRP::decodeFrame(frames[i].bytes, false);
            if (!decoded) continue;
            if (decoded.message->getType() == LLRP::READER_EVENT_NOTIFICATION) {
                const auto& data =
                    static_cast<const LLRP::CREADER_EVENT_NOTIFICATION&>(*decoded.message).ReaderEventNotificationData;
                if (data && data->ROSpecEvent && data->ROSpecEvent->EventType == LLRP::Start_Of_ROSpec) {
                    runs.emplace_back();
                }
            } else if (decoded.message->getType() == LLRP::RO_ACCESS_REPORT && !runs.empty()) {
                for (const auto& read : static_cast<const LLRP::CRO_ACCESS_REPORT&>(*decoded.message).TagReportData) {
                    if (read.EPC_96) runs.back().push_back(e2e::hex({read.EPC_96->begin(), read.EPC_96->end()}));
                }
            }
        }
        return runs;
    }
    // The change document of `change`: the first antenna's power is set in the whole list of
    // antennas in force, which goes by position.
    std::string changeDocument(const char* change) {
        if (std::string(change) != kFirstAntennaPower) return change;
        rapidjson::Document shown;
        shown.Parse(request("GET", "/api/v1/config").body.c_str());
        EXPECT_TRUE(shown.IsObject() && shown.HasMember("rfid_settings") && shown["rfid_settings"].HasMember("expert"));
        rapidjson::Value& antennas = shown["rfid_settings"]["expert"]["antenna"];
        antennas[0]["tx_power"].SetInt(antennas[0]["tx_power"].GetDouble() == 2500 ? 2400 : 2500);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        antennas.Accept(writer);
        return std::string(R"({"rfid_settings":{"expert":{"antenna":)") + text.GetString() + "}}}";
    }
    void openWindow(const HoldingCase& c) {
        if (c.gpiPort != 0) {
            reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), false);
            reader->setGpi(static_cast<std::uint16_t>(c.gpiPort), true);
        } else {
            type("*d");
        }
    }

    // Three windows, with `change` inside the first (none: nullptr); every check on what the
    // reader and the program did. `run` names the run in the messages.
    void threeWindows(const HoldingCase& c, const char* change, const char* run) {
        using std::chrono::milliseconds;
        SCOPED_TRACE(run);
        windowTexts->forget();
        const std::size_t rawFrom = rawSeen().size();
        const std::size_t framesFrom = reader->conversation().size();
        const std::size_t runsFrom = reader->rospecRuns().size();
        std::vector<std::size_t> opened;  // the first run of each window
        std::vector<StatusLook> looks;
        for (int window = 0; window < 3; ++window) {
            reader->setTags(fieldOf(c.holds, window));
            opened.push_back(reader->rospecRuns().size());
            openWindow(c);
            ASSERT_TRUE(eventually([&] { return reader->rospecRuns().size() > opened.back(); },
                                   test_support::kHangBoundMs))
                << "window " << window << " did not open" << e2e::conversationTypes(*reader);
            const auto began = reader->rospecRuns()[opened.back()].startedAt;
            const auto into = [&](int ms) { return std::chrono::steady_clock::now() >= began + milliseconds(ms); };
            EXPECT_EQ(nextReadingEvent(), "ACTIVE") << "window " << window;
            if (window == 0 && c.holds == Holds::PEAK) {
                // The strongest tag was read, and leaves. With the peak filter the reader reports
                // a run's reads at its end.
                ASSERT_TRUE(lookAtStatusUntil(
                    [&] { return into(kStrongLeavesAtMs) && reader->readsMadeOf(holdingTag(1).epc) > 0; }, looks));
                reader->changeField({holdingTag(2)});
            }
            if (window == 0 && change != nullptr) {
                const std::string document = changeDocument(change);
                ASSERT_TRUE(lookAtStatusUntil([&] { return into(kHoldChangeAtMs); }, looks));
                const std::size_t from = reader->conversation().size();
                auto answered = std::async(std::launch::async, [&] { return postConfig(document); });
                ASSERT_TRUE(lookAtStatusUntil(
                    [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, looks));
                const Answer answer = answered.get();
                ASSERT_EQ(answer.status, 201) << document << ": " << answer.body;
                ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
            }
            // Up to the window's end, and until the status and the outputs say so.
            ASSERT_TRUE(lookAtStatusUntil(
                [&] {
                    return reader->rospecRuns().back().ended && e2e::readerDone(*reader) && !looks.empty() &&
                           !looks.back().reading && stopsSeen(rawFrom) > static_cast<std::size_t>(window);
                },
                looks))
                << "window " << window << e2e::conversationTypes(*reader);
            EXPECT_EQ(nextReadingEvent(), "IDLE") << "window " << window;
            if (window == 0) {
                // Once the status said reading, it said so up to the window's end.
                ASSERT_NO_FATAL_FAILURE(expectReadingSaidUntil(looks, began, reader->rospecRuns().back().endedAt));
            }
        }
        opened.push_back(reader->rospecRuns().size());

        // Each window lasted its duration by the reader's clock, the ones after the change too.
        const auto runs = reader->rospecRuns();
        if (change != nullptr) {
            // Otherwise the row does not test what it says: the window had ended by itself.
            const auto untilChange =
                std::chrono::duration_cast<milliseconds>(runs[opened[0]].endedAt - runs[opened[0]].startedAt).count();
            ASSERT_LT(untilChange, kHoldWindowMs - kWindowSlackMs)
                << "the change reached the reader " << untilChange << " ms into the first window, after its end";
        }
        for (std::size_t w = 0; w < 3; ++w) {
            const auto lasted = std::chrono::duration_cast<milliseconds>(runs[opened[w + 1] - 1].endedAt -
                                                                         runs[opened[w]].startedAt)
                                    .count();
            EXPECT_NEAR(lasted, kHoldWindowMs, kWindowSlackMs)
                << "window " << w << " lasted " << lasted << " ms over " << opened[w + 1] - opened[w] << " runs";
        }
        // Its lines are what its stages make of what the reader reported in it.
        const auto byRun = reportedByRun(framesFrom);
        ASSERT_EQ(byRun.size(), runs.size() - runsFrom) << e2e::conversationTypes(*reader);
        std::vector<std::vector<std::string>> reported(3);
        for (std::size_t w = 0; w < 3; ++w) {
            for (std::size_t r = opened[w]; r < opened[w + 1]; ++r) {
                const auto& reads = byRun[r - runsFrom];
                reported[w].insert(reported[w].end(), reads.begin(), reads.end());
            }
            EXPECT_FALSE(reported[w].empty()) << "window " << w << ": the reader reported nothing";
        }
        if (c.holds == Holds::PEAK) {
            ASSERT_NE(std::find(reported[0].begin(), reported[0].end(), epcOf(1)), reported[0].end())
                << "the strongest tag was not read in the first window";
        }
        std::vector<std::string> outside;
        const auto lines = rawWindows(rawFrom, outside);
        EXPECT_EQ(joined(outside), "[]") << "raw TCP lines outside a window";
        ASSERT_EQ(lines.size(), 3u) << "raw TCP windows";
        const auto expected = linesOf(c.holds, reported);
        for (std::size_t w = 0; w < 3; ++w) {
            EXPECT_EQ(joined(lines[w]), joined(expected[w]))
                << "window " << w << "'s lines, for the reads " << joined(reported[w]);
        }
        EXPECT_EQ(joined(windowTextsOnceThere(6)), "[<START> <STOP> <START> <STOP> <START> <STOP>]")
            << "the status socket's window texts";
    }
};

TEST_P(ProgramWindowHoldingsThroughChangesTest, AWindowHoldsWhatItHeldThroughAChangeAndTheNextOnesAreAsConfigured) {
    const HoldingCase& c = GetParam();
    readRawLines();
    Case mode{c.name, c.mode, c.triggers, Before::READING, c.change, false, c.gpiPort, true};
    ASSERT_NO_FATAL_FAILURE(enterCaseMode(mode));
    ASSERT_NO_FATAL_FAILURE(threeWindows(c, nullptr, "without a change"));
    // Idle, a change starts the next windows afresh: no tag locked, the windows counted anew.
    const std::size_t from = reader->conversation().size();
    ASSERT_NO_FATAL_FAILURE(change(R"({"data_output":{"reader_name":"dock 1"}})"));
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    ASSERT_NO_FATAL_FAILURE(threeWindows(c, c.change, "with a change inside the first window"));
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

INSTANTIATE_TEST_SUITE_P(Holdings, ProgramWindowHoldingsThroughChangesTest, ::testing::ValuesIn(kHoldingCases),
                         [](const ::testing::TestParamInfo<HoldingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace through_changes
