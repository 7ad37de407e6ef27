// A mode whose ROSpec starts itself (an immediate start, a start at the first enabling,
// Tunnel2, UHF Portal201's preset) reads as the reader was told through changes that come
// close together: a mode switch followed at once by a change of the new mode's settings, a
// change to triggers that start by themselves followed at once by another change, and two
// changes back to back while it reads; by the web API and the cloud, with the reader
// answering at once and 300 ms late. The reader holds the first change's ENABLE_ROSPEC until
// the second change has been taken, so the second one always comes before the reader has
// started the first one's ROSpec. What is said (the status, the window texts, the cloud's
// reading events) and the GPO levels follow what the reader does, and no START_ROSPEC goes
// to a ROSpec already running.

#include "tests/app/ReadingThroughChanges.h"

namespace through_changes {
namespace {

enum class Way { WEB, CLOUD };

enum class Sequence {
    SWITCH_THEN_CHANGE,    // from Expert, idle: a switch to the mode, then a change
    TRIGGERS_THEN_CHANGE,  // the mode idle: a change to triggers that start by themselves, then another
    BACK_TO_BACK,          // the mode reading by itself: two changes
};

struct SelfStartCase {
    const char* name;
    int mode;
    Sequence sequence;
    // The triggers that start the mode by itself (none: those its switch gives it).
    const char* selfStart;
    Way way;
    int answerDelayMs;
    // TRIGGERS_THEN_CHANGE: the triggers the mode waits with before.
    const char* idleTriggers = nullptr;
    // The start is the program's START_ROSPEC (a start at the first enabling).
    bool programStarts = false;
};

constexpr int kExpert = 1, kPortal = 4, kArch = 7, kTunnel2 = 9, kPortal201 = 10;
const char* const kExpertImmediate = R"({"rfid_settings":{"expert":{"start_condition1":1,"start_condition2":0}}})";
const char* const kExpertFirstEnabling = R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":1}}})";
const char* const kExpertIdle = R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":0}}})";
// UHF Arch keeps the start/stop values a switch from Expert finds, so a change starts it at once.
const char* const kArchImmediate = R"({"rfid_settings":{"arch":{"start_condition1":1}}})";
const char* const kArchIdle = R"({"rfid_settings":{"arch":{"start_condition1":0}}})";
const char* const kPortalImmediate = R"({"rfid_settings":{"portal":{"start_condition":1,"stop_condition":3}}})";
const char* const kPortalIdle = R"({"rfid_settings":{"portal":{"start_condition":0,"stop_condition":3}}})";
// The second change of every case.
const char* const kOtherReaderName = R"({"data_output":{"reader_name":"dock 9"}})";

const SelfStartCase kCases[] = {
    {"portal201_switch_then_change_web_late", kPortal201, Sequence::SWITCH_THEN_CHANGE, nullptr, Way::WEB, 300},
    {"portal201_switch_then_change_cloud", kPortal201, Sequence::SWITCH_THEN_CHANGE, nullptr, Way::CLOUD, 0},
    {"tunnel2_switch_then_change_web", kTunnel2, Sequence::SWITCH_THEN_CHANGE, nullptr, Way::WEB, 0},
    {"tunnel2_switch_then_change_cloud_late", kTunnel2, Sequence::SWITCH_THEN_CHANGE, nullptr, Way::CLOUD, 300},
    {"expert_immediate_triggers_then_change_web", kExpert, Sequence::TRIGGERS_THEN_CHANGE, kExpertImmediate, Way::WEB,
     0, kExpertIdle},
    {"expert_first_enabling_triggers_then_change_web_late", kExpert, Sequence::TRIGGERS_THEN_CHANGE,
     kExpertFirstEnabling, Way::WEB, 300, kExpertIdle, true},
    {"expert_first_enabling_triggers_then_change_cloud", kExpert, Sequence::TRIGGERS_THEN_CHANGE, kExpertFirstEnabling,
     Way::CLOUD, 0, kExpertIdle, true},
    {"arch_immediate_triggers_then_change_web", kArch, Sequence::TRIGGERS_THEN_CHANGE, kArchImmediate, Way::WEB, 0,
     kArchIdle},
    {"arch_immediate_triggers_then_change_cloud_late", kArch, Sequence::TRIGGERS_THEN_CHANGE, kArchImmediate,
     Way::CLOUD, 300, kArchIdle},
    {"portal_immediate_triggers_then_change_cloud_late", kPortal, Sequence::TRIGGERS_THEN_CHANGE, kPortalImmediate,
     Way::CLOUD, 300, kPortalIdle},
    {"expert_immediate_back_to_back_web_late", kExpert, Sequence::BACK_TO_BACK, kExpertImmediate, Way::WEB, 300},
    {"arch_immediate_back_to_back_cloud", kArch, Sequence::BACK_TO_BACK, kArchImmediate, Way::CLOUD, 0},
    {"portal_immediate_back_to_back_web", kPortal, Sequence::BACK_TO_BACK, kPortalImmediate, Way::WEB, 0},
    {"portal201_back_to_back_web_late", kPortal201, Sequence::BACK_TO_BACK, nullptr, Way::WEB, 300},
    {"portal201_back_to_back_cloud", kPortal201, Sequence::BACK_TO_BACK, nullptr, Way::CLOUD, 0},
    {"tunnel2_back_to_back_web_late", kTunnel2, Sequence::BACK_TO_BACK, nullptr, Way::WEB, 300},
    {"tunnel2_back_to_back_cloud", kTunnel2, Sequence::BACK_TO_BACK, nullptr, Way::CLOUD, 0},
};

class ProgramSelfStartingThroughChangesTest : public ReadingThroughChangesFixture,
                                              public ::testing::WithParamInterface<SelfStartCase> {
protected:
    // The levels last written to GPO 1 and 2, as "10" for 1 on and 2 off.
    std::string levels() const { return std::string() + lastLevel(1) + lastLevel(2); }
    void switchTo(Way way, int mode) {
        if (way == Way::WEB) {
            ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(mode)).status, 200);
        } else {
            const std::string ack = cloudCommand("CHANGE_OPERATING_MODE", "{\"mode\":" + std::to_string(mode) + "}");
            ASSERT_NE(ack.find("\"success\":true"), std::string::npos) << ack;
        }
    }
    void changeBy(Way way, const char* json) {
        if (way == Way::WEB) {
            ASSERT_NO_FATAL_FAILURE(change(json));
        } else {
            const std::string ack = cloudConfigure(json);
            ASSERT_NE(ack.find("\"success\":true"), std::string::npos) << json << ": " << ack;
        }
    }
    // The mode reading by itself, what its set-up said of reading taken away. The reader's
    // runs so far each made a window and a pair of events, but the last, which reads on.
    void readingByItself(const SelfStartCase& c) {
        const std::uint64_t startsBefore = reader->rospecStarts();
        std::size_t from = reader->conversation().size();
        ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=" + std::to_string(c.mode)).status, 200);
        ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        if (c.selfStart != nullptr) {
            from = reader->conversation().size();
            ASSERT_NO_FATAL_FAILURE(change(c.selfStart));
            ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
        }
        ASSERT_TRUE(readsFlow()) << e2e::conversationTypes(*reader);
        ASSERT_TRUE(eventually([&] { return statusReading(); }, test_support::kHangBoundMs));
        if (c.mode == kPortal201) {
            // Its preset start shows on the outputs as a command start would.
            EXPECT_TRUE(eventually([&] { return levels() == "10"; }, test_support::kHangBoundMs))
                << "GPO 1 and 2 after the set-up: " << levels();
        }
        if (c.mode == kTunnel2) return;  // its classifier frames packs, not the reader's runs
        const std::uint64_t runs = reader->rospecStarts() - startsBefore;
        ASSERT_EQ(windowTextsOnceThere(2 * runs - 1).size(), 2 * runs - 1) << joined(windowTexts->seen());
        for (std::uint64_t event = 0; event < 2 * runs - 1; ++event) ASSERT_FALSE(nextReadingEvent().empty());
        windowTexts->forget();
    }
};

TEST_P(ProgramSelfStartingThroughChangesTest, ItReadsAsTheReaderWasToldAndSaysSo) {
    const SelfStartCase& c = GetParam();
    const bool saysWindows = c.mode != kTunnel2;
    const bool commandStops = c.mode != kTunnel2;
    switch (c.sequence) {
        case Sequence::SWITCH_THEN_CHANGE:
            break;  // Expert, as the program started: idle
        case Sequence::TRIGGERS_THEN_CHANGE:
            ASSERT_NO_FATAL_FAILURE(enterCaseMode({c.name, c.mode, c.idleTriggers, Before::IDLE_AFTER_STOP, "", false}));
            break;
        case Sequence::BACK_TO_BACK:
            ASSERT_NO_FATAL_FAILURE(readingByItself(c));
            break;
    }
    const bool wasReading = c.sequence == Sequence::BACK_TO_BACK;
    ASSERT_EQ(statusReading(), wasReading);

    // The first step, whose ROSpec the reader holds back; the second change comes meanwhile.
    reader->setResponseDelay(c.answerDelayMs);
    const std::size_t from = reader->conversation().size();
    const std::size_t writesBefore = gpoWrites().size();
    reader->holdNextRequest(LLRP::ENABLE_ROSPEC);
    switch (c.sequence) {
        case Sequence::SWITCH_THEN_CHANGE: ASSERT_NO_FATAL_FAILURE(switchTo(c.way, c.mode)); break;
        case Sequence::TRIGGERS_THEN_CHANGE: ASSERT_NO_FATAL_FAILURE(changeBy(c.way, c.selfStart)); break;
        case Sequence::BACK_TO_BACK: ASSERT_NO_FATAL_FAILURE(changeBy(c.way, kReaderName)); break;
    }
    ASSERT_TRUE(reader->waitForHeldRequest(test_support::kHangBoundMs)) << e2e::conversationTypes(*reader);
    ASSERT_NO_FATAL_FAILURE(changeBy(c.way, kOtherReaderName));
    reader->releaseRequest();
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from, 2));
    reader->setResponseDelay(0);

    // It reads, as its settings say.
    EXPECT_TRUE(readsFlow()) << "not reading after the second change:" << e2e::conversationTypes(*reader)
                             << program->output();
    EXPECT_TRUE(eventually([&] { return statusReading(); }, test_support::kHangBoundMs));
    EXPECT_EQ(reader->startsOfRunningRospecs(), 0u) << "a START_ROSPEC went to a ROSpec already running";
    EXPECT_EQ(sentByProgram(LLRP::START_ROSPEC, from), c.programStarts ? 1u : 0u)
        << (c.programStarts ? "the start at the first enabling" : "the ROSpec starts itself");
    if (c.mode == kPortal201) {
        EXPECT_TRUE(eventually([&] { return levels() == "10"; }, test_support::kHangBoundMs))
            << "GPO 1 and 2 while the portal reads: " << levels();
        if (wasReading) {
            // Reading went on through both changes: the idle levels were never shown.
            const auto writes = gpoWrites();
            EXPECT_EQ(std::count(writes.begin() + static_cast<std::ptrdiff_t>(writesBefore), writes.end(), "2=1"), 0);
        }
    }
    std::vector<std::string> said;
    std::vector<std::string> heard;
    if (!wasReading) {
        said.push_back("<START>");
        heard.push_back("ACTIVE");
    }
    // Once stopped, it is idle and says so.
    if (commandStops) {
        ASSERT_NO_FATAL_FAILURE(stopReading());
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        said.push_back("<STOP>");
        heard.push_back("IDLE");
        if (c.mode == kPortal201) {
            EXPECT_TRUE(eventually([&] { return levels() == "01"; }, test_support::kHangBoundMs))
                << "GPO 1 and 2 idle: " << levels();
        }
    }
    if (saysWindows) {
        EXPECT_EQ(joined(windowTextsOnceThere(said.size())), joined(said)) << "the status socket's window texts";
        std::vector<std::string> events;
        for (std::size_t i = 0; i < heard.size(); ++i) events.push_back(nextReadingEvent());
        EXPECT_EQ(joined(events), joined(heard)) << "the cloud's reading events";
    }
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

// ROF with start condition 1 reads from its configuration on, its acquisition open. A change
// of its own triggers (the stop GPI's debounce) while an item is in its analysis window ends
// that item once: one analysis, its reads once, one "<STOP>", and the acquisition opens again
// as the new settings start it ("<START>"). A GPI status line said after the change marks
// where everything the old configuration had to say has been said.
class ProgramRofTriggerChangeTest : public ReadingThroughChangesFixture {};

TEST_F(ProgramRofTriggerChangeTest, AChangeOfItsTriggersEndsTheItemUnderWayOnce) {
    readRawLines();
    reader->setGpi(2, true);
    reader->setGpi(3, false);
    ASSERT_EQ(request("GET", "/api/v1/operating/mode?param=8").status, 200);
    std::size_t from = reader->conversation().size();
    ASSERT_NO_FATAL_FAILURE(change(
        R"({"data_output":{"reading_activity_messages":true,"gpi_status_messages":true},)"
        R"("rfid_settings":{"rof":{"start_condition":1,"stop_condition":2,)"
        R"("stop_gpi":{"port":2,"active_edge":0,"debounce":0,"delay":0}}}})"));
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    ASSERT_TRUE(readsFlow()) << e2e::conversationTypes(*reader);
    ASSERT_EQ(joined(windowTextsOnceThere(1)), "[<START>]");
    windowTexts->forget();
    const std::size_t rawFrom = rawSeen().size();

    from = reader->conversation().size();
    ASSERT_NO_FATAL_FAILURE(change(R"({"rfid_settings":{"rof":{"stop_gpi":{"debounce":50}}}})"));
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    reader->setGpi(3, true);
    const auto marked = [&] {
        const auto lines = rawSeen();
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(rawFrom), lines.end(),
                           [](const std::string& line) { return line.rfind("<GPI", 0) == 0; });
    };
    ASSERT_TRUE(eventually(marked, test_support::kHangBoundMs)) << program->output();

    std::vector<std::string> markers;
    std::vector<std::string> epcs;
    const auto lines = rawSeen();
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(rawFrom); line != lines.end(); ++line) {
        if (line->rfind("<GPI", 0) == 0) break;
        if (isEpc(*line)) {
            EXPECT_TRUE(markers.empty()) << *line << " after " << joined(markers);
            epcs.push_back(*line);
        } else if (*line != "<KEEPALIVE>") {
            markers.push_back(*line);
        }
    }
    EXPECT_EQ(joined(markers), "[<STOP> <START>]") << "the item's window, then the new acquisition";
    std::vector<std::string> distinct = epcs;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), epcs.size()) << "an item reported twice: " << joined(epcs);
    EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<STOP> <START>]") << "the status socket's window texts";
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

INSTANTIATE_TEST_SUITE_P(SelfStartingModes, ProgramSelfStartingThroughChangesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SelfStartCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace through_changes
