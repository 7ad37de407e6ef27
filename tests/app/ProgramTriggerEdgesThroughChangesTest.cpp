// An edge of a GPI trigger that comes while a change is being put in the reader counts as it
// would without the change: a start edge opens the window, a stop edge ends it. The reader
// holds a request of the change while the edge comes: the deletion of the old configuration,
// after the factory reset that stops the inputs' reports (the edge is never reported; it
// shows when the inputs are read again), or the enabling of the new ROSpec, whose inputs are
// set up and report the edge while no ROSpec takes it. The reader answers at once or 300 ms
// late, and one cannot say its inputs' levels (so only the edges it reports count).

#include "tests/app/ReadingThroughChanges.h"

namespace through_changes {
namespace {

struct EdgeCase {
    const char* name;
    int mode;
    const char* triggers;
    // Reading before the change (the edge is the stop trigger's), or waiting for the start
    // trigger's edge.
    bool reading;
    int port;
    bool level;  // the level the edge goes to
    std::uint16_t heldRequest;
    int answerDelayMs;
    bool inputsUnknown = false;  // the reader answers GPIPortCurrentState with State Unknown
};

const char* const kExpertGpiStart =
    R"({"rfid_settings":{"expert":{"start_condition1":3,"start_condition2":0,"stop_condition_group_a":0,)"
    R"("start_gpi":{"port":1,"active_edge":1,"debounce":0,"delay":0}}}})";
const char* const kExpertGpiStop =
    R"({"rfid_settings":{"expert":{"start_condition1":0,"start_condition2":0,"stop_condition_group_a":2,)"
    R"("stop_gpi":{"port":2,"active_edge":0,"debounce":0,"delay":0}}}})";
// The UHF Portal's light barrier pulls GPI 1 low when someone enters.
const char* const kPortalGpiStart = R"({"rfid_settings":{"portal":{"start_condition":3,"stop_condition":3}}})";

constexpr std::uint16_t kOldGone = LLRP::DELETE_ROSPEC;
constexpr std::uint16_t kNewNotEnabled = LLRP::ENABLE_ROSPEC;

const EdgeCase kCases[] = {
    {"expert_start_edge_while_the_old_configuration_goes", 1, kExpertGpiStart, false, 1, true, kOldGone, 0},
    {"expert_start_edge_while_the_old_configuration_goes_reader_late", 1, kExpertGpiStart, false, 1, true, kOldGone,
     300},
    {"expert_start_edge_before_the_new_rospec_is_enabled", 1, kExpertGpiStart, false, 1, true, kNewNotEnabled, 0},
    {"expert_start_edge_before_the_new_rospec_is_enabled_reader_cannot_say_inputs", 1, kExpertGpiStart, false, 1, true,
     kNewNotEnabled, 300, true},
    {"expert_stop_edge_while_the_old_configuration_goes_reader_late", 1, kExpertGpiStop, true, 2, false, kOldGone, 300},
    {"expert_stop_edge_before_the_new_rospec_is_enabled", 1, kExpertGpiStop, true, 2, false, kNewNotEnabled, 0},
    {"expert_stop_edge_before_the_new_rospec_is_enabled_reader_late", 1, kExpertGpiStop, true, 2, false,
     kNewNotEnabled, 300},
    {"portal_start_edge_while_the_old_configuration_goes", 4, kPortalGpiStart, false, 1, false, kOldGone, 0},
    {"portal_start_edge_before_the_new_rospec_is_enabled_reader_late", 4, kPortalGpiStart, false, 1, false,
     kNewNotEnabled, 300},
};

class ProgramTriggerEdgesThroughChangesTest : public ReadingThroughChangesFixture,
                                              public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ProgramTriggerEdgesThroughChangesTest, AnEdgeMetWhileAChangeIsPutInCountsAsWithoutTheChange) {
    const EdgeCase& c = GetParam();
    // The input at rest: the edge goes to `level`.
    reader->setGpi(static_cast<std::uint16_t>(c.port), !c.level);
    ASSERT_NO_FATAL_FAILURE(enterCaseMode({c.name, c.mode, c.triggers, Before::IDLE_AFTER_STOP, "", false}));
    std::vector<std::string> said;
    std::vector<std::string> heard;
    if (c.reading) {
        type("*d");
        ASSERT_TRUE(readsFlow()) << e2e::conversationTypes(*reader);
        said.push_back("<START>");
        heard.push_back("ACTIVE");
        ASSERT_EQ(nextReadingEvent(), "ACTIVE");
    }
    ASSERT_EQ(statusReading(), c.reading);

    reader->setGpiStatesUnknown(c.inputsUnknown);
    reader->setResponseDelay(c.answerDelayMs);
    const std::size_t from = reader->conversation().size();
    reader->holdNextRequest(c.heldRequest);
    auto answered = std::async(std::launch::async, [&] { return postConfig(kReaderName); });
    ASSERT_TRUE(reader->waitForHeldRequest(test_support::kHangBoundMs)) << e2e::conversationTypes(*reader);
    reader->setGpi(static_cast<std::uint16_t>(c.port), c.level);
    reader->releaseRequest();
    ASSERT_EQ(answered.get().status, 201);
    ASSERT_NO_FATAL_FAILURE(waitUntilConfigured(from));
    reader->setResponseDelay(0);

    if (c.reading) {
        // The stop edge ended the window: the reader stops, and says so everywhere.
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs))
            << "the stop edge left the reader reading:" << e2e::conversationTypes(*reader);
        EXPECT_TRUE(eventually([&] { return !statusReading(); }, test_support::kHangBoundMs));
        said.push_back("<STOP>");
        heard.push_back("IDLE");
    } else {
        // The start edge opened a window.
        EXPECT_TRUE(readsFlow()) << "the start edge opened no window:" << e2e::conversationTypes(*reader);
        EXPECT_TRUE(eventually([&] { return statusReading(); }, test_support::kHangBoundMs));
        EXPECT_EQ(reader->startsOfRunningRospecs(), 0u) << "a START_ROSPEC went to a ROSpec already running";
        ASSERT_NO_FATAL_FAILURE(stopReading());
        said.insert(said.end(), {"<START>", "<STOP>"});
        heard.insert(heard.end(), {"ACTIVE", "IDLE"});
    }
    EXPECT_EQ(joined(windowTextsOnceThere(said.size())), joined(said)) << "the status socket's window texts";
    std::vector<std::string> events;
    for (std::size_t i = c.reading ? 1 : 0; i < heard.size(); ++i) events.push_back(nextReadingEvent());
    EXPECT_EQ(joined(events), joined(std::vector<std::string>(heard.begin() + (c.reading ? 1 : 0), heard.end())))
        << "the cloud's reading events";

    // The trigger works on as before: the input back at rest, the next edge does what it does.
    reader->setGpiStatesUnknown(false);
    windowTexts->forget();
    reader->setGpi(static_cast<std::uint16_t>(c.port), !c.level);
    if (c.reading) type("*d");
    if (!c.reading) reader->setGpi(static_cast<std::uint16_t>(c.port), c.level);
    EXPECT_TRUE(readsFlow()) << e2e::conversationTypes(*reader);
    if (c.reading) {
        reader->setGpi(static_cast<std::uint16_t>(c.port), c.level);
        EXPECT_TRUE(eventually([&] { return e2e::readerDone(*reader); }, test_support::kHangBoundMs));
    } else {
        ASSERT_NO_FATAL_FAILURE(stopReading());
    }
    EXPECT_EQ(joined(windowTextsOnceThere(2)), "[<START> <STOP>]");
    if (HasFailure()) std::fprintf(stderr, "%s\n", program->output().c_str());
}

INSTANTIATE_TEST_SUITE_P(GpiTriggers, ProgramTriggerEdgesThroughChangesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace through_changes
