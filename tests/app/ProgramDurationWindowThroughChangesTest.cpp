// A window bounded by a duration keeps its end through a change: it goes on for what is
// left of its duration, measured by the reader's own times, a slow reader included.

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

}  // namespace
}  // namespace through_changes
