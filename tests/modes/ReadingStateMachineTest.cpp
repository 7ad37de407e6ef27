#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/CommandsRLLM.h"
#include "core/ReadingWindow.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"
#include "tests/modes/ModesTestSupport.h"

namespace {

using modes_test::BusLog;
using modes_test::ModeContext;
using modes_test::nameOf;
using modes_test::RecordingManager;
using Lines = std::vector<std::string>;

enum State { INIT, CONFIGURE, IDLE, REQUEST_READING, READING, REQUEST_STOP };
const char* const STATE_NAMES[] = {"Init", "Configure", "Idle", "RequestReading", "Reading", "RequestStopReading"};

enum Event {
    START,
    INITIALIZE,
    CONFIGURE_EVENT,
    CONFIGURED,
    START_READING,
    READING_STARTED,
    STOP_READING,
    READING_STOPPED,
    DELETE_CONFIGURATION
};
const char* const EVENT_NAMES[] = {"start",        "initialize",     "configure",     "configured",
                                   "startReading", "readingStarted", "stopReading",   "readingStopped",
                                   "deleteConfiguration"};

void putInState(INTERFACES::IContext& context, State state) {
    switch (state) {
        case INIT: context.setStateInit(); break;
        case CONFIGURE: context.setStateConfigure(); break;
        case IDLE: context.setStateIdle(); break;
        case REQUEST_READING: context.setStateRequestReading(); break;
        case READING: context.setStateReading(); break;
        case REQUEST_STOP: context.setStateRequestStopReading(); break;
    }
}

// The one state the context reports; fails the test when it reports none or several.
State stateOf(INTERFACES::IContext& context) {
    const bool flags[] = {context.isStateInit(),    context.isStateConfigure(), context.isStateIdle(),
                          context.isStateRequestReading(), context.isStateReading(),
                          context.isStateRequestStopReading()};
    int found = -1;
    int count = 0;
    for (int i = 0; i < 6; ++i) {
        if (flags[i]) {
            found = i;
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << "exactly one state query must answer true";
    return static_cast<State>(found < 0 ? 0 : found);
}

void fire(INTERFACES::IContext& context, Event event) {
    switch (event) {
        case START: context.start(); break;
        case INITIALIZE: context.initialize(); break;
        case CONFIGURE_EVENT: context.configure(); break;
        case CONFIGURED: context.configured(); break;
        case START_READING: context.startReading(); break;
        case READING_STARTED: context.readingStarted(); break;
        case STOP_READING: context.stopReading(); break;
        case READING_STOPPED: context.readingStopped(); break;
        case DELETE_CONFIGURATION: context.deleteConfiguration(); break;
    }
}

// What one send looks like on the bus: the send as the manager saw it, then the deliveries.
Lines directed(const std::string& target, const std::string& message) {
    if (message.empty()) return {};
    return {"send " + message + " to " + target + " directed", target + " got " + message};
}
Lines toReader(const std::string& message) { return directed("LLRPM", message); }

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The commands of each operation mode, as the reader expects them.
struct ModeRow {
    int mode;
    std::string configure;
    std::string start;
    std::string stop;
    bool startNeedsGpi2;
};

const std::vector<ModeRow>& modeRows() {
    using namespace GLOBAL;
    static const std::vector<ModeRow> rows = {
        {0, nameOf<CommandDisconnectReader>(), "", "", false},
        {1, nameOf<CommandConfigureExpert>(), nameOf<CommandStartReadingExpert>(), nameOf<CommandStopReadingExpert>(),
         false},
        {2, nameOf<CommandConfigureLiteCab>(), nameOf<CommandStartReadingLiteCab>(),
         nameOf<CommandStopReadingLiteCab>(), true},
        {3, nameOf<CommandConfigureCab>(), nameOf<CommandStartReadingCab>(), nameOf<CommandStopReadingCab>(), true},
        {4, nameOf<CommandConfigurePortal>(), nameOf<CommandStartReadingPortal>(), nameOf<CommandStopReadingPortal>(),
         false},
        {5, nameOf<CommandConfigurePortalPlus>(), nameOf<CommandStartReadingPortalPlus>(),
         nameOf<CommandStopReadingPortalPlus>(), false},
        {6, nameOf<CommandConfigureTabletop>(), "", nameOf<CommandStopReadingTabletop>(), false},
        {7, nameOf<CommandConfigureArch>(), nameOf<CommandStartReadingArch>(), nameOf<CommandStopReadingArch>(), false},
        {8, nameOf<CommandConfigureRof>(), nameOf<CommandStartReadingRof>(), nameOf<CommandStopReadingRof>(), false},
        {9, nameOf<CommandConfigureTunnel2>(), nameOf<CommandStartReadingTunnel2>(),
         nameOf<CommandStopReadingTunnel2>(), false},
        {10, nameOf<CommandConfigurePortal201>(), nameOf<CommandStartReadingPortal201>(),
         nameOf<CommandStopReadingPortal201>(), false},
        // Numbers that are no operation mode get no mode command at all.
        {11, "", "", "", false},
        {-1, "", "", "", false},
    };
    return rows;
}

struct Outcome {
    State next;
    Lines bus;
    bool windowReset;
};

Lines configureSteps(const ModeRow& row) {
    return directed("RLLM", nameOf<GLOBAL::CommandRShellSyslogConfig>()) +
           directed("DM", nameOf<GLOBAL::ResponseCommunicationStatus>() + "(OK)") + toReader(row.configure);
}

Lines deleteSteps() { return toReader(nameOf<GLOBAL::CommandDeleteAllRospecs>()); }

Lines startSteps(const ModeRow& row) {
    const std::string enableExtensions = nameOf<GLOBAL::CommandEnableImpinjExtensions>();
    if (row.mode != 0) return toReader(nameOf<GLOBAL::CommandReconnectReader>());
    return toReader(nameOf<GLOBAL::CommandDeleteAllRospecs>()) +
           Lines{"send " + enableExtensions + " to CIM undirected", "RLLM got " + enableExtensions,
                 "LLRPM got " + enableExtensions, "DM got " + enableExtensions} +
           toReader(nameOf<GLOBAL::CommandGetCapabilities>());
}

Lines startReadingSteps(const ModeRow& row, bool gpi2High) {
    if (row.startNeedsGpi2 && !gpi2High) return {};
    return toReader(row.start);
}

// The transition table of the reading state machine; every pair not named leaves the state
// as it is and sends nothing.
Outcome expected(State state, Event event, const ModeRow& row, bool gpi2High) {
    switch (state) {
        case INIT:
            if (event == START) return {INIT, startSteps(row), false};
            if (event == INITIALIZE) return {CONFIGURE, configureSteps(row), false};
            break;
        case CONFIGURE:
            if (event == CONFIGURE_EVENT) return {CONFIGURE, configureSteps(row), false};
            if (event == CONFIGURED) return {IDLE, {}, false};
            if (event == DELETE_CONFIGURATION) return {CONFIGURE, deleteSteps(), true};
            break;
        case IDLE:
            if (event == START_READING) return {REQUEST_READING, startReadingSteps(row, gpi2High), false};
            if (event == READING_STARTED) return {READING, {}, false};
            if (event == DELETE_CONFIGURATION) return {CONFIGURE, deleteSteps(), true};
            break;
        case REQUEST_READING:
            if (event == START_READING) return {REQUEST_READING, startReadingSteps(row, gpi2High), false};
            if (event == READING_STARTED) return {READING, {}, false};
            if (event == DELETE_CONFIGURATION) return {CONFIGURE, deleteSteps(), true};
            break;
        case READING:
            if (event == STOP_READING) return {REQUEST_STOP, toReader(row.stop), false};
            if (event == READING_STOPPED) return {IDLE, {}, false};
            if (event == DELETE_CONFIGURATION) return {CONFIGURE, deleteSteps(), true};
            break;
        case REQUEST_STOP:
            if (event == STOP_READING) return {REQUEST_STOP, toReader(row.stop), false};
            if (event == READING_STOPPED) return {IDLE, {}, false};
            if (event == DELETE_CONFIGURATION) return {CONFIGURE, deleteSteps(), true};
            break;
    }
    return {state, {}, false};
}

constexpr std::uint64_t SOME_WINDOW = 42;

TEST(ReadingStateMachine, EveryEventInEveryStateOfEveryMode) {
    for (const ModeRow& row : modeRows()) {
        for (bool gpi2High : {false, true}) {
            for (int s = INIT; s <= REQUEST_STOP; ++s) {
                for (int e = START; e <= DELETE_CONFIGURATION; ++e) {
                    const State state = static_cast<State>(s);
                    const Event event = static_cast<Event>(e);
                    SCOPED_TRACE(std::string("mode ") + std::to_string(row.mode) + ", GPI 2 " +
                                 (gpi2High ? "high" : "low") + ", " + STATE_NAMES[s] + " + " + EVENT_NAMES[e]);
                    BusLog log;
                    RecordingManager manager(log);
                    ModeContext context(row.mode);
                    context.setDispatcher(&manager);
                    context.setGpi2State(gpi2High);
                    putInState(context, state);
                    GLOBAL::readingWindowCounter = SOME_WINDOW;

                    fire(context, event);

                    const Outcome want = expected(state, event, row, gpi2High);
                    EXPECT_EQ(log.take(), want.bus);
                    EXPECT_EQ(STATE_NAMES[stateOf(context)], std::string(STATE_NAMES[want.next]));
                    EXPECT_EQ(GLOBAL::readingWindowCounter.load(), want.windowReset ? 0u : SOME_WINDOW);
                }
            }
        }
    }
}

// start and configure act only for the reader manager; the other events use whatever
// dispatcher the context has.
TEST(ReadingStateMachine, StartAndConfigureNeedTheReaderManager) {
    // A bus that is not the reader manager; it records what is sent on it.
    class OtherBus : public INTERFACES::Dispatcher {
    public:
        explicit OtherBus(BusLog& log) : log(log) {}
        void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
            log.add("send " + nameOf(*message) + " to " + modes_test::targetName(target) +
                    (directed ? " directed" : " undirected"));
        }

    private:
        BusLog& log;
    };
    BusLog log;
    OtherBus otherBus(log);

    for (int mode : {0, 4}) {
        ModeContext context(mode);
        context.setDispatcher(&otherBus);
        context.start();
        EXPECT_TRUE(context.isStateInit());
        context.initialize();
        EXPECT_TRUE(context.isStateConfigure()) << "initialize still moves on";
        context.configure();
        EXPECT_TRUE(log.take().empty()) << "mode " << mode;
    }

    ModeContext context(GLOBAL::EXPERT);
    context.setDispatcher(&otherBus);
    context.setStateReading();
    context.stopReading();
    EXPECT_TRUE(context.isStateRequestStopReading());
    EXPECT_EQ(log.take(), Lines{"send " + nameOf<GLOBAL::CommandStopReadingExpert>() + " to LLRPM directed"});
}

TEST(ReadingStateMachine, WithoutDispatcherEventsStillMoveTheState) {
    ModeContext context(1);
    context.start();
    context.initialize();
    EXPECT_TRUE(context.isStateConfigure());
    context.configured();
    context.startReading();
    EXPECT_TRUE(context.isStateRequestReading());
    context.readingStarted();
    context.stopReading();
    EXPECT_TRUE(context.isStateRequestStopReading());
    GLOBAL::readingWindowCounter = 5;
    context.deleteConfiguration();
    EXPECT_TRUE(context.isStateConfigure());
    EXPECT_EQ(GLOBAL::readingWindowCounter.load(), 0u);
}

// A whole reading in a cabinet: the start waits in RequestReading until the door input is
// high at a start request, and a stop request while the start is pending is dropped.
TEST(ReadingStateMachine, CabinetReadingWaitsForGpi2) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::UHF_LITE_CAB);
    context.setDispatcher(&manager);
    const std::string start = nameOf<GLOBAL::CommandStartReadingLiteCab>();
    const std::string stop = nameOf<GLOBAL::CommandStopReadingLiteCab>();

    context.initialize();
    context.configured();
    log.take();

    context.startReading();
    EXPECT_TRUE(context.isStateRequestReading());
    context.stopReading();
    EXPECT_TRUE(context.isStateRequestReading());
    EXPECT_TRUE(log.take().empty());

    context.setGpi2State(true);
    context.startReading();
    EXPECT_EQ(log.take(), toReader(start));
    context.readingStarted();
    context.startReading();
    EXPECT_TRUE(context.isStateReading());
    context.stopReading();
    context.readingStopped();
    EXPECT_TRUE(context.isStateIdle());
    EXPECT_EQ(log.take(), toReader(stop));
}

// A start or stop that arrives while the reader carries out a transition waits for it and
// then runs; only the last one counts, and the reader is asked once per transition.
TEST(ReadingStateMachine, RequestsDuringATransitionRunAfterItLastOneWinning) {
    const std::string start = nameOf<GLOBAL::CommandStartReadingExpert>();
    const std::string stop = nameOf<GLOBAL::CommandStopReadingExpert>();
    struct Step {
        Event event;
        Lines bus;  // what the event sends
    };
    struct Case {
        const char* name;
        State from;
        std::vector<Step> steps;
        State end;
    };
    const Case cases[] = {
        {"a start during a stop runs when the reader has stopped",
         READING,
         {{STOP_READING, toReader(stop)}, {START_READING, {}}, {READING_STOPPED, toReader(start)}},
         REQUEST_READING},
        {"a stop during a start runs when reading has started",
         IDLE,
         {{START_READING, toReader(start)}, {STOP_READING, {}}, {READING_STARTED, toReader(stop)}},
         REQUEST_STOP},
        {"a start during the configuration runs once it is in",
         CONFIGURE,
         {{START_READING, {}}, {CONFIGURED, toReader(start)}},
         REQUEST_READING},
        {"a stop withdraws the start held during the configuration",
         CONFIGURE,
         {{START_READING, {}}, {STOP_READING, {}}, {CONFIGURED, {}}},
         IDLE},
        {"a start and a stop during a stop leave the stop alone",
         READING,
         {{STOP_READING, toReader(stop)}, {START_READING, {}}, {STOP_READING, {}}, {READING_STOPPED, {}}},
         IDLE},
        {"a stop and a start during a start leave the start alone",
         IDLE,
         {{START_READING, toReader(start)}, {STOP_READING, {}}, {START_READING, {}}, {READING_STARTED, {}}},
         READING},
        {"a burst during a stop ends in its last request",
         READING,
         {{STOP_READING, toReader(stop)},
          {START_READING, {}},
          {STOP_READING, {}},
          {START_READING, {}},
          {STOP_READING, {}},
          {START_READING, {}},
          {READING_STOPPED, toReader(start)},
          {STOP_READING, {}},
          {READING_STARTED, toReader(stop)}},
         REQUEST_STOP},
        {"a start held during a stop outlasts a deleted configuration",
         READING,
         {{STOP_READING, toReader(stop)}, {START_READING, {}}, {DELETE_CONFIGURATION, deleteSteps()},
          {CONFIGURED, toReader(start)}},
         REQUEST_READING},
        {"a repeated stop with nothing held asks again",
         READING,
         {{STOP_READING, toReader(stop)}, {STOP_READING, toReader(stop)}},
         REQUEST_STOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusLog log;
        RecordingManager manager(log);
        ModeContext context(GLOBAL::EXPERT);
        context.setDispatcher(&manager);
        putInState(context, c.from);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + EVENT_NAMES[c.steps[i].event]);
            fire(context, c.steps[i].event);
            EXPECT_EQ(log.take(), c.steps[i].bus);
        }
        EXPECT_EQ(STATE_NAMES[stateOf(context)], std::string(STATE_NAMES[c.end]));
    }
}

// The opposite request delivered at each moment of a start (and of a stop), then the
// context leaves that moment by each way it can: the reader's answer, a new configuration
// (deleted, configured again), a fresh start-up, a link that came back. The last request
// always happens: the reader ends stopped after a final stop and reading after a final
// start, in every mode with start and stop commands.
class TransitionMoments : public ::testing::Test {
protected:
    enum Moment {
        CONFIGURING,     // Configure, the request held until the configuration is in
        START_ASKED,     // RequestReading, the start gone to the reader
        STOP_ASKED,      // RequestStopReading, the stop gone to the reader
    };
    enum Exit {
        READER_ANSWERS,  // configured / readingStarted / readingStopped
        RECONFIGURED,    // deleteConfiguration, configure, configured
        STARTED_UP,      // setStateInit, initialize, configured
        LINK_BACK,       // configureAgain, configure, configured
    };
    static constexpr const char* MOMENT_NAMES[] = {"configuring", "start asked", "stop asked"};
    static constexpr const char* EXIT_NAMES[] = {"the reader answers", "a new configuration", "a fresh start-up",
                                                 "the link comes back"};

    // Whether the reader reads after everything it was sent, in order: a start begins
    // reading; a stop, the deletion of every ROSpec or a configuration (which replaces the
    // mode's ROSpec) ends it.
    static bool readerReads(const Lines& bus, const ModeRow& row) {
        bool reads = false;
        for (const std::string& line : bus) {
            if (line == "LLRPM got " + row.start) reads = true;
            if (line == "LLRPM got " + row.stop || line == "LLRPM got " + row.configure) reads = false;
            if (line == "LLRPM got " + nameOf<GLOBAL::CommandDeleteAllRospecs>()) reads = false;
        }
        return reads;
    }

    // The reader carries out what it was asked and reports it, until the context waits for
    // nothing more.
    static void readerAnswersEverything(INTERFACES::IContext& context) {
        for (int i = 0; i < 8; ++i) {
            if (context.isStateConfigure()) {
                context.configured();
            } else if (context.isStateRequestReading() && context.isTransitionAsked()) {
                context.readingStarted();
            } else if (context.isStateRequestStopReading()) {
                context.readingStopped();
            } else {
                return;
            }
        }
        ADD_FAILURE() << "the context never settled";
    }

    // Brings the context to `moment`, the request that began it being `first`.
    static void reach(INTERFACES::IContext& context, Moment moment, Event first) {
        switch (moment) {
            case CONFIGURING:
                context.setStateConfigure();
                fire(context, first);
                ASSERT_TRUE(context.isStateConfigure());
                break;
            case START_ASKED:
                context.setStateIdle();
                context.startReading();
                ASSERT_TRUE(context.isStateRequestReading());
                ASSERT_TRUE(context.isTransitionAsked());
                break;
            case STOP_ASKED:
                context.setStateReading();
                context.stopReading();
                ASSERT_TRUE(context.isStateRequestStopReading());
                ASSERT_TRUE(context.isTransitionAsked());
                break;
        }
    }

    static void leave(INTERFACES::IContext& context, Exit exit) {
        switch (exit) {
            case READER_ANSWERS: break;  // readerAnswersEverything does it
            case RECONFIGURED:
                context.deleteConfiguration();
                context.configure();
                break;
            case STARTED_UP:
                context.setStateInit();
                context.initialize();
                break;
            case LINK_BACK:
                // The LLRP manager configures the reader again from the start.
                context.configureAgain(false);
                context.configure();
                break;
        }
    }
};

TEST_F(TransitionMoments, TheLastRequestHappensWhicheverWayTheContextLeavesTheMoment) {
    struct Case {
        Moment moment;
        Event first;  // the request under way (only for CONFIGURING: the one held)
        Event last;   // the opposite request, delivered at the moment
    };
    const Case cases[] = {
        {CONFIGURING, START_READING, STOP_READING},
        {START_ASKED, START_READING, STOP_READING},
        {CONFIGURING, STOP_READING, START_READING},
        {STOP_ASKED, STOP_READING, START_READING},
    };
    for (const ModeRow& row : modeRows()) {
        if (row.start.empty() || row.stop.empty()) continue;  // no start and stop of its own
        for (const Case& c : cases) {
            for (int e = READER_ANSWERS; e <= LINK_BACK; ++e) {
                const Exit exit = static_cast<Exit>(e);
                SCOPED_TRACE(std::string("mode ") + std::to_string(row.mode) + ", " + EVENT_NAMES[c.last] +
                             " while " + MOMENT_NAMES[c.moment] + ", then " + EXIT_NAMES[e]);
                BusLog log;
                RecordingManager manager(log);
                ModeContext context(row.mode);
                context.setDispatcher(&manager);
                context.setGpi2State(true);  // the cabinet's door is closed
                ASSERT_NO_FATAL_FAILURE(reach(context, c.moment, c.first));
                const Lines before = log.take();

                fire(context, c.last);
                leave(context, exit);
                readerAnswersEverything(context);

                Lines bus = before;
                for (const std::string& line : log.take()) bus.push_back(line);
                const bool wantReading = c.last == START_READING;
                EXPECT_EQ(readerReads(bus, row), wantReading) << ::testing::PrintToString(bus);
                EXPECT_EQ(STATE_NAMES[stateOf(context)], std::string(STATE_NAMES[wantReading ? READING : IDLE]));
            }
        }
    }
}

// A stop during a cabinet's start that still waits for its door withdraws the start: the
// reader is never asked to read, however the context goes on.
TEST_F(TransitionMoments, AStopWithdrawsACabinetStartThatWaitsForItsDoor) {
    for (int mode : {GLOBAL::UHF_LITE_CAB, GLOBAL::UHF_CAB}) {
        for (int e = READER_ANSWERS; e <= LINK_BACK; ++e) {
            SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", then " + EXIT_NAMES[e]);
            BusLog log;
            RecordingManager manager(log);
            ModeContext context(mode);
            context.setDispatcher(&manager);
            context.setStateIdle();
            context.startReading();
            ASSERT_TRUE(context.isStateRequestReading());
            context.stopReading();
            leave(context, static_cast<Exit>(e));
            context.setGpi2State(true);
            readerAnswersEverything(context);
            const ModeRow& row = modeRows()[static_cast<std::size_t>(mode)];
            EXPECT_FALSE(readerReads(log.take(), row));
            EXPECT_FALSE(context.isStateReading());
        }
    }
}

// A new configuration reads on where the one before was heading, unless it names the mode
// or how reading starts and stops: the manager has it hold a start for the end of its
// configuration, and the reader reads again once that is in.
TEST(ReadingStateMachine, ANewConfigurationReadsOnAsTheOneBeforeUnlessItNamesTheModeOrTheTriggers) {
    struct Case {
        const char* name;
        std::function<void(INTERFACES::IContext&)> before;  // where the one in force is
        std::function<void(INTERFACES::IStartStopSettings&)> triggers;  // what the change sets
        int mode;
        bool readsOn;
    };
    const auto none = [](INTERFACES::IStartStopSettings&) {};
    const auto reading = [](INTERFACES::IContext& c) { c.setStateReading(); };
    const Case cases[] = {
        {"reading", reading, none, GLOBAL::EXPERT, true},
        {"starting", [](INTERFACES::IContext& c) { c.setStateIdle(); c.startReading(); }, none, GLOBAL::EXPERT, true},
        {"configuring with a start held",
         [](INTERFACES::IContext& c) { c.setStateConfigure(); c.startReading(); }, none, GLOBAL::EXPERT, true},
        {"a start asked for during a stop",
         [](INTERFACES::IContext& c) { c.setStateReading(); c.stopReading(); c.startReading(); }, none,
         GLOBAL::EXPERT, true},
        {"idle", [](INTERFACES::IContext& c) { c.setStateIdle(); }, none, GLOBAL::EXPERT, false},
        {"stopping", [](INTERFACES::IContext& c) { c.setStateReading(); c.stopReading(); }, none, GLOBAL::EXPERT,
         false},
        {"reading, another mode", reading, none, GLOBAL::UHF_ARCH, false},
        {"reading, another stop trigger", reading, [](INTERFACES::IStartStopSettings& t) { t.setStopCondition1(1); },
         GLOBAL::EXPERT, false},
        {"reading, an immediate start", reading, [](INTERFACES::IStartStopSettings& t) { t.setStartCondition(1); },
         GLOBAL::EXPERT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusLog log;
        RecordingManager manager(log);
        ModeContext current(GLOBAL::EXPERT);
        current.setDispatcher(&manager);
        current.setRFIDSettings(std::make_shared<GLOBAL::BasicRFIDSettings>(GLOBAL::EXPERT));
        ModeContext next(c.mode);
        next.setDispatcher(&manager);
        next.setRFIDSettings(std::make_shared<GLOBAL::BasicRFIDSettings>(c.mode));
        c.triggers(*next.getRFIDSettings()->getStartStopSettings());
        c.before(current);
        next.setStateConfigure();

        // As the manager applies a change.
        const bool readsOn = current.readingGoesOnUnder(next);
        EXPECT_EQ(readsOn, c.readsOn);
        current.deleteConfiguration();
        if (readsOn) next.startReading();
        next.configure();
        log.take();
        next.configured();
        if (next.isStateRequestReading()) next.readingStarted();
        EXPECT_EQ(next.isStateReading(), c.readsOn);
    }
}

// Every mode's own triggers count, wherever the mode keeps them: a change of one of them hands
// the next start to the new triggers; a change of any other value of the same section lets
// reading go on. An immediate start of the Portal needs no start held.
TEST(ReadingStateMachine, EveryModesOwnTriggersCountWhereverTheModeKeepsThem) {
    using U = INTERFACES::IUHFSettings;
    struct Case {
        const char* name;
        int mode;
        std::function<void(U&)> change;
        bool readsOn;
    };
    const Case cases[] = {
        {"Portal start condition", GLOBAL::UHF_PORTAL, [](U& u) { u.setPortalStartCondition(3); }, false},
        {"Portal immediate start", GLOBAL::UHF_PORTAL, [](U& u) { u.setPortalStartCondition(1); }, false},
        {"Portal stop condition", GLOBAL::UHF_PORTAL, [](U& u) { u.setPortalStopCondition(3); }, false},
        {"Portal duration", GLOBAL::UHF_PORTAL, [](U& u) { u.setPortalDuration(2500); }, false},
        {"Portal power", GLOBAL::UHF_PORTAL, [](U& u) { u.setPortalTxPower(2900.0f); }, true},
        {"Cab reading time", GLOBAL::UHF_CAB, [](U& u) { u.setCabReadingTime(1500); }, false},
        {"Cab reading time mode", GLOBAL::UHF_CAB, [](U& u) { u.setCabReadingTimeMode(1); }, false},
        {"Cab, the LiteCab's reading time", GLOBAL::UHF_CAB, [](U& u) { u.setLitecabReadingTime(1500); }, true},
        {"LiteCab reading time", GLOBAL::UHF_LITE_CAB, [](U& u) { u.setLitecabReadingTime(1500); }, false},
        {"LiteCab reading time mode", GLOBAL::UHF_LITE_CAB, [](U& u) { u.setLitecabReadingTimeMode(1); }, false},
        {"Arch power", GLOBAL::UHF_ARCH, [](U& u) { u.setArchTxPower(2900.0f); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeContext current(c.mode);
        current.setRFIDSettings(std::make_shared<GLOBAL::BasicRFIDSettings>(c.mode));
        // Started by command, so that reading would go on by a held start.
        current.getRFIDSettings()->getUHFSettings()->setPortalStartCondition(0);
        current.getRFIDSettings()->getStartStopSettings()->setStartCondition(0);
        current.setStateReading();
        ModeContext next(c.mode);
        next.setRFIDSettings(current.getRFIDSettings()->clone());
        c.change(*next.getRFIDSettings()->getUHFSettings());
        EXPECT_EQ(current.readingGoesOnUnder(next), c.readsOn);
    }
}

// Tabletop: no start command; the reader starts the ROSpec itself and the context follows.
TEST(ReadingStateMachine, TabletopFollowsTheReadersOwnStart) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::TABLETOP);
    context.setDispatcher(&manager);
    context.setStateConfigure();
    context.configured();
    context.readingStarted();
    EXPECT_TRUE(context.isStateReading());
    context.stopReading();
    EXPECT_EQ(log.take(), toReader(nameOf<GLOBAL::CommandStopReadingTabletop>()));
}

// Disabled: configured never comes because the reader is disconnected; the context stays
// in Configure and start/stop requests go nowhere.
TEST(ReadingStateMachine, DisabledStaysInConfigure) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::DISABLED);
    context.setDispatcher(&manager);
    context.initialize();
    EXPECT_EQ(log.take(), configureSteps(modeRows()[0]));
    context.startReading();
    context.stopReading();
    EXPECT_TRUE(context.isStateConfigure());
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
