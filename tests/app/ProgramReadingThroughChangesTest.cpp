// In each mode with triggers of its own, a change of something else keeps reading, and idle,
// as it was, and a change of the mode's triggers starts idle; what is said about reading is
// what the reader does all through, while the change is applied included.

#include "sim/TagSchedule.h"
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

// ---- ROF: the acquisition goes on through a change ----------------------------------------
// Items pass the main antenna 3 m before the stop point on a conveyor at 1 m/s, so a stop
// edge looks back at the reads 3.3 s to 2.7 s before it. The reader's tag schedule plays an
// item in that span, then a change of something else comes, then the stop edge: the item's
// reads, from before the change, are what the acquisition reports.

const std::string kRofItemA = "300833b2ddd90140000000a1";
const std::string kRofItemB = "300833b2ddd90140000000b2";

class ProgramRofThroughChangesTest : public ReadingThroughChangesFixture {};

TEST_F(ProgramRofThroughChangesTest, AnAcquisitionKeepsItsReadsThroughAChangeOfSomethingElse) {
    // Started by "*d", every acquisition ended by a rising edge on GPI 1, every candidate
    // reported, best score first.
    const Case rof{"rof", 8,
                   R"({"rfid_settings":{"rof":{"start_condition":0,"stop_condition":2,"stop_gpi":{"port":1,)"
                   R"("active_edge":1,"debounce":0,"delay":0},"output_condition":4,"main_antenna":[1],)"
                   R"("sniff_antenna":[],"main_distance":3.0,"conveyor_speed":1.0}},)"
                   R"("data_output":{"reading_activity_messages":true}})",
                   Before::READING, kReaderName, false, 1, true};
    ASSERT_NO_FATAL_FAILURE(enterCaseMode(rof));
    reader->setTags({});  // the conveyor's items are all there is
    e2e::LineCounter lines;
    const auto seen = [&] {
        lines.add(raw->readSome(50));
        std::vector<std::string> out;
        for (const auto& line : lines.getLines()) {
            if (line.rfind("<GPI", 0) != 0 && line != "<KEEPALIVE>") out.push_back(line);
        }
        return out;
    };
    type("*d");
    ASSERT_TRUE(eventually([&] { return !seen().empty(); }, test_support::kHangBoundMs)) << program->output();
    ASSERT_EQ(joined(seen()), "[<START>]");
    EXPECT_EQ(nextReadingEvent(), "ACTIVE");

    // Steps of 100 ms: a tag of the item before at 1.0 s, item A and B at 2.8 s to 3.2 s, a
    // tag of the item after at 4.0 s, the stop edge at 6.0 s.
    std::string text = "step_ms = 100\n";
    for (int step = 10; step <= 14; ++step) text += std::to_string(step) + " 1 300833b2ddd9014000000011:-52\n";
    const int a[] = {-60, -55, -50, -55, -60};
    for (int i = 0; i < 5; ++i) text += std::to_string(28 + i) + " 1 " + kRofItemA + ":" + std::to_string(a[i]) + "\n";
    const int b[] = {-62, -58, -61};
    for (int i = 0; i < 3; ++i) text += std::to_string(29 + i) + " 1 " + kRofItemB + ":" + std::to_string(b[i]) + "\n";
    for (int step = 40; step <= 44; ++step) text += std::to_string(step) + " 1 300833b2ddd9014000000022:-50\n";
    text += "59 gpi 1 0\n60 gpi 1 1\n";
    SIM::TagSchedule schedule;
    std::string error;
    ASSERT_TRUE(SIM::parseSchedule(text, schedule, error)) << error;
    const std::uint64_t readsBefore = reader->readsMade();
    const auto loaded = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader->setSchedule(schedule, error)) << error;

    // The change, once the item is read (the tag before, A and B: 13 reads) and before the
    // stop edge.
    ASSERT_TRUE(eventually([&] { return reader->readsMade() >= readsBefore + 13; }, test_support::kHangBoundMs));
    const std::size_t from = reader->conversation().size();
    ASSERT_NO_FATAL_FAILURE(change(kReaderName));
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    ASSERT_LT(std::chrono::steady_clock::now(), loaded + std::chrono::milliseconds(5800))
        << "the change was still being applied at the stop edge";
    EXPECT_TRUE(statusReading());

    ASSERT_TRUE(eventually([&] { return seen().size() >= 2 && seen().back() == "<STOP>"; }, 15000))
        << joined(seen()) << program->output();
    EXPECT_EQ(joined(seen()), joined({"<START>", kRofItemA, kRofItemB, "<STOP>"})) << program->output();
    EXPECT_EQ(nextReadingEvent(), "IDLE");
    EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";
}

// ---- The cloud hears of reading while its own request is being applied -------------------
// Reading starts while a configuration from the cloud is being applied: the reader, told by
// a change made on the web to start its ROSpec as soon as it is enabled, holds that enabling
// until the cloud's configuration, which renames the reader, waits at the reader shell; then
// it starts. The cloud's reading events say so once its request has been answered: the start
// held while the request was applied, never dropped, before the stop that follows, and not
// again after the next request.

class ProgramCloudRequestBesideReadingTest : public ReadingThroughChangesFixture {};

TEST_F(ProgramCloudRequestBesideReadingTest, AStartWhileTheCloudsRequestIsAppliedReachesTheCloudAfterTheAnswer) {
    const std::size_t from = reader->conversation().size();
    reader->holdNextRequest(LLRP::ENABLE_ROSPEC);
    ASSERT_NO_FATAL_FAILURE(change(R"({"rfid_settings":{"expert":{"start_condition1":1,"start_condition2":0}}})"));
    ASSERT_TRUE(reader->waitForHeldRequest(test_support::kHangBoundMs)) << e2e::conversationTypes(*reader);

    ASSERT_TRUE(shell->hold("config network hostname"));
    auto answer = std::async(std::launch::async,
                             [this] { return cloudConfigure(R"({"network":{"hostname":"dock-a"}})"); });
    const auto asked = [&] {
        const auto commands = shell->commands();
        return std::any_of(commands.begin(), commands.end(), [](const std::string& command) {
            return command.rfind("config network hostname", 0) == 0;
        });
    };
    ASSERT_TRUE(eventually(asked, test_support::kHangBoundMs)) << program->output();
    reader->releaseRequest();
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    ASSERT_TRUE(readsFlow()) << e2e::conversationTypes(*reader);
    ASSERT_EQ(joined(windowTextsOnceThere(1)), "[<START>]");
    // The shell gives up on a step after 10 s; the start came well within them.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the request was answered before reading started";

    shell->release();
    const std::string ack = answer.get();
    EXPECT_NE(ack.find("\"success\":true"), std::string::npos) << ack;
    ASSERT_NO_FATAL_FAILURE(stopReading());
    const std::vector<std::string> events{nextReadingEvent(), nextReadingEvent()};
    EXPECT_EQ(joined(events), "[ACTIVE IDLE]") << "the cloud's reading events" << program->output();
    EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]") << "the status socket's window texts";

    // The next request, while it reads, holds nothing back and sends nothing again: what the
    // cloud hears after it is what the status socket said after it.
    windowTexts->forget();
    type("*d");
    ASSERT_EQ(nextReadingEvent(), "ACTIVE");
    ASSERT_EQ(joined(windowTextsOnceThere(1)), "[<START>]");
    windowTexts->forget();
    ASSERT_NE(cloudConfigure(R"({"data_output":{"reader_name":"dock 9"}})").find("\"success\":true"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(stopReading());
    ASSERT_TRUE(eventually([&] { return !windowTexts->seen().empty() && windowTexts->seen().back() == "<STOP>"; },
                           test_support::kHangBoundMs));
    std::vector<std::string> heard;
    std::vector<std::string> said;
    for (const auto& text : windowTexts->seen()) {
        said.push_back(text == "<START>" ? "ACTIVE" : "IDLE");
        heard.push_back(nextReadingEvent());
    }
    EXPECT_EQ(joined(heard), joined(said)) << "the cloud's reading events after the next request";
}

}  // namespace
}  // namespace through_changes
