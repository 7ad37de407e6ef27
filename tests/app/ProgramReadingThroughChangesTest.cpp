// In each mode with triggers of its own, a change of something else keeps reading, and idle,
// as it was, and a change of the mode's triggers starts idle; what is said about reading is
// what the reader does all through, while the change is applied included.

#include "tests/app/ReadingThroughChanges.h"

namespace through_changes {
namespace {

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

TEST_P(ProgramReadingThroughChangesTest, ReadingAndWhatIsSaidOfItGoAsTheChangeSays) {
    const Case& c = GetParam();
    for (std::uint16_t port = 1; port <= 4; ++port) {
        if ((c.inputsHigh & (1u << (port - 1))) != 0) reader->setGpi(port, true);
    }
    // The mode and its triggers; whatever reading they start by themselves is stopped, the
    // program's own start at the first enabling included, which may still be on its way.
    ASSERT_NO_FATAL_FAILURE(enterCaseMode(c, SetUpStop::ALWAYS));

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
    const std::size_t from = reader->conversation().size();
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

}  // namespace
}  // namespace through_changes
