// The reader manager's routing by kind and the operations of its own commands, on a
// manager whose components are not created: what it sends is recorded by its seam.

#include "tests/manager/ReaderManagerTestSupport.h"

#include "core/CommandString.h"
#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "settings/BasicGPOItem.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/IGPOSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"

using namespace ReaderManagerTest;

namespace {

// Fixture that drives the manager from the test's own thread: a message is handed to update() or a
// method is called directly, and the test then reads what the recorder noted and what state the
// context is in. There is no waiting in between, so routing and state changes have to be finished
// when the call returns.
class UnstartedManager : public ::testing::Test {
protected:
    UnstartedManager() : manager("127.0.0.1", recorder.options(0, folder.path)) {}

    // Makes a context of `mode` for the simulated reader the current one, in the idle state.
    std::shared_ptr<INTERFACES::IContext> useContext(int mode,
                                                     const std::function<void(INTERFACES::IContext&)>& adjust = {}) {
        // The capabilities for the mode go in as a message before the context is applied. The
        // adjustment is made on a clone ahead of applyNewContext, so the manager meets the context
        // with its final settings.
        manager.update(simulatedReaderAs(mode));
        auto context = GLOBAL::createContext(simulatedReader(), mode)->clone();
        if (adjust) adjust(*context);
        manager.applyNewContext(context);
        // Set after applying, so that a test starts from idle whatever applying did to the state.
        // Clearing the recorder last keeps the setup's own messages out of the test's counts. The
        // returned pointer is the context the manager works on, which is how tests set and read
        // its state.
        context->setStateIdle();
        recorder.clearSent();
        return context;
    }
    std::shared_ptr<GLOBAL::ContextCapabilities> simulatedReaderAs(int mode) {
        return GLOBAL::makeCapabilitiesForMode(simulatedReader(), mode);
    }

    // Declared before the manager because its constructor already uses the folder and the
    // recorder; members are built in this order and destroyed in reverse, so both also outlive the
    // manager.
    test_support::TempFolder folder;
    LogRecorder log;
    Recorder recorder;
    RORA_Subsystem::RORA_Dispatcher manager;
};

// A factory rather than a finished message, so that the object is created when its case runs.
struct RouteCase {
    const char* name;
    std::function<std::shared_ptr<GLOBAL::Object>()> make;
    const char* target;  // "" when the manager drops it
};

TEST_F(UnstartedManager, RoutesEachKindToItsComponentOrDropsIt) {
    const std::vector<RouteCase> cases = {
        {"submitted context (1)",
         [] {
             auto c = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
             c->setType(GLOBAL::CONTEXT_SUBMITTED);
             return c;
         },
         ""},
        {"text command (3)", [] { return std::make_shared<GLOBAL::CommandString>(std::string("*d")); }, ""},
        {"reader command (4)", [] { return std::make_shared<GLOBAL::CommandGetImpinjHubConfig>(); }, "LLRPM"},
        {"data processing command (6)", [] { return std::make_shared<GLOBAL::CommandCommunicationClearanceDM>(); },
         "DM"},
        {"reader shell command (7)", [] { return std::make_shared<GLOBAL::CommandRShellGetMAC>(); }, "RLLM"},
        {"tag read (8)", [] { return std::make_shared<GLOBAL::ResponseEPC>(); }, ""},
        {"combo read (9)", [] { return std::make_shared<GLOBAL::ResponseComboEPC>(); }, "DM"},
        {"simulated read (10)", [] { return std::make_shared<GLOBAL::ResponseInputEPC>(); }, "DM"},
        {"GPI record (11)", [] { return std::make_shared<GLOBAL::ResponseGPI>(); }, ""},
        {"status (12)", [] { return std::make_shared<GLOBAL::ResponseStatus>("<START>"); }, "CIM"},
        {"marker line (13)", [] { return std::make_shared<GLOBAL::ResponseLogger>("line"); }, ""},
        {"error (14)", [] { return std::make_shared<GLOBAL::ResponseError>("Reader mode error"); }, ""},
        {"keep-alive (15)", [] { return std::make_shared<GLOBAL::ResponseKeepalive>(); }, ""},
        {"network (16)", [] { return std::make_shared<GLOBAL::ResponseNetwork>(); }, "CIM"},
        {"communication status (17)", [] { return std::make_shared<GLOBAL::ResponseCommunicationStatus>("OK"); }, ""},
        {"cloud status (19)", [] { return std::make_shared<GLOBAL::ResponseMQTTStatus>(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's record, so that the size check below counts this message
        // alone.
        recorder.clearSent();
        auto message = c.make();
        manager.update(message);
        const auto sent = recorder.allSent();
        if (std::string(c.target).empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            // Has to be an assertion that ends the test: with nothing sent, sent[0] would read
            // past the end.
            ASSERT_EQ(sent.size(), 1u);
            // Compares pointers: the manager must pass on the very object it was given, not a
            // copy.
            EXPECT_EQ(sent[0].message, message);
            EXPECT_EQ(sent[0].target, c.target);
        }
    }
}

// Sweeps 0 to 10 rather than just the three ignored modes, so a mode wrongly added to the set
// fails as well: 5 and 6 give true, 7 and 8 false, 9 true again.
TEST_F(UnstartedManager, TextStartAndStopAreIgnoredOnlyInTheirModes) {
    for (int mode = 0; mode <= 10; ++mode) {
        EXPECT_EQ(manager.isTextStartStopIgnored(mode), mode == 5 || mode == 6 || mode == 9) << "mode " << mode;
    }
}

// Returns an adjustment to be applied to a context later. The two values are captured by copy
// because the parameters are gone by the time it runs.
std::function<void(INTERFACES::IContext&)> rofConditions(int start, int stop) {
    return [start, stop](INTERFACES::IContext& c) {
        auto startStop = c.getRFIDSettings()->getStartStopSettings();
        startStop->setStartCondition(start);
        startStop->setStopCondition1(stop);
    };
}

// One row of the command test; acts holds for both the start and the stop command. An empty adjust
// is allowed, since useContext tests it before calling.
struct StartStopCase {
    int mode;
    std::function<void(INTERFACES::IContext&)> adjust;
    bool acts;
};

// The offered modes of the simulated reader, and ROF on a reader that offers it.
TEST_F(UnstartedManager, StartAndStopCommandsReachTheReadingStatesWhereAllowed) {
    const std::vector<StartStopCase> cases = {
        {GLOBAL::EXPERT, {}, true},
        {GLOBAL::UHF_ARCH, {}, true},
        {GLOBAL::UHF_CAB, {}, true},
        {GLOBAL::UHF_PORTAL_PLUS, {}, false},
        {GLOBAL::TABLETOP, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        auto context = useContext(c.mode, c.adjust);
        // Makes sure the context really has the wanted mode; otherwise a case could pass by the
        // rules of another one.
        ASSERT_EQ(context->getOperationMode(), c.mode);
        manager.update(std::make_shared<GLOBAL::CommandStartReadingEPC>());
        EXPECT_EQ(context->isStateRequestReading(), c.acts);
        // The reading state is set by hand, so the stop command is tried from the same state
        // whether or not the start command was acted on.
        context->setStateReading();
        manager.update(std::make_shared<GLOBAL::CommandStopReadingEPC>());
        EXPECT_EQ(context->isStateRequestStopReading(), c.acts);
    }
}

// Calls the two methods directly and checks that the state itself stays put: idle remains idle and
// reading remains reading. The test before it checks just that no request was raised.
TEST_F(UnstartedManager, StartAndStopInTheIgnoredModesChangeNothing) {
    for (int mode : {GLOBAL::UHF_PORTAL_PLUS, GLOBAL::TABLETOP, GLOBAL::TUNNEL2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto context = GLOBAL::createContext(simulatedReader(), GLOBAL::EXPERT);
        // The mode is reached by changing an expert context, without useContext, so the recorder
        // has to be cleared here after applying.
        context = GLOBAL::changeOperatingMode(context, mode)->clone();
        manager.applyNewContext(context);
        ASSERT_EQ(manager.getContext()->getOperationMode(), mode);
        context->setStateIdle();
        recorder.clearSent();
        manager.startReadingEPC();
        EXPECT_TRUE(context->isStateIdle());
        context->setStateReading();
        manager.stopReadingEPC();
        EXPECT_TRUE(context->isStateReading());
        EXPECT_TRUE(recorder.allSent().empty());
    }
}

struct RofCase {
    int startCondition;
    int stopCondition;
    bool starts;
    bool stops;
};

// Each condition gates its own command: with start 1 and stop 0 the start command is ignored but
// the stop command still acts, and with start 0 and stop 2 it is the other way round.
TEST_F(UnstartedManager, RofStartsAndStopsByCommandOnlyWithoutTriggers) {
    const std::vector<RofCase> cases = {
        {0, 0, true, true},
        {1, 0, false, true},
        {0, 2, true, false},
        {1, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.startCondition) + " stop " + std::to_string(c.stopCondition));
        auto context = GLOBAL::changeOperatingMode(GLOBAL::createContext(simulatedReader(), GLOBAL::EXPERT), GLOBAL::ROF);
        ASSERT_EQ(context->getOperationMode(), GLOBAL::ROF);
        context = context->clone();
        rofConditions(c.startCondition, c.stopCondition)(*context);
        manager.applyNewContext(context);
        context->setStateIdle();
        manager.startReadingEPC();
        EXPECT_EQ(context->isStateRequestReading(), c.starts);
        context->setStateReading();
        manager.stopReadingEPC();
        EXPECT_EQ(context->isStateRequestStopReading(), c.stops);
    }
}

TEST_F(UnstartedManager, SetupGPOHoldsEveryItemOfThePortAndConfiguresTheReaderAgain) {
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        std::vector<std::shared_ptr<INTERFACES::IGPOItem>> items;
        // Port 2 appears twice on purpose: stopping at the first match would leave the fourth item
        // unchanged. Every item starts in mode 1 with an inactive level, so a change shows in both
        // values.
        for (int port : {1, 2, 3, 2}) {
            auto item = std::make_shared<GLOBAL::BasicGPOItem>(port);
            item->setMode(1);
            item->setActiveLevel(false);
            items.push_back(item);
        }
        c.getGPOSettings()->setGPOItems(items);
    });
    const std::string savedBefore = readFile(manager.getConfigPath());
    context->setStateConfigure();
    manager.update(std::make_shared<GLOBAL::CommandSetupGPO>(2, true));

    // Held beside the configuration, which stays as it was set.
    for (const auto& item : context->getGPOSettingsInUse()->getGPOItems()) {
        // For the command (2, true), both items of port 2 must read active and mode 3, while ports
        // 1 and 3 keep inactive and mode 1.
        SCOPED_TRACE("port " + std::to_string(item->getPort()));
        EXPECT_EQ(item->getActiveLevel(), item->getPort() == 2);
        EXPECT_EQ(item->getMode(), item->getPort() == 2 ? 3 : 1);
    }
    for (const auto& item : context->getGPOSettings()->getGPOItems()) {
        EXPECT_FALSE(item->getActiveLevel());
        EXPECT_EQ(item->getMode(), 1);
    }
    // The context went to everyone but the output hub, and the reader is configured again.
    EXPECT_EQ(recorder.targetsOfKind(GLOBAL::CONTEXT), (std::vector<std::string>{"not CIM"}));
    // The configure command follows the context's mode: expert here, the arch one where a UHF_ARCH
    // context is taken in.
    EXPECT_EQ(recorder.sentOfClass<GLOBAL::CommandConfigureExpert>("LLRPM").size(), 1u);
    EXPECT_EQ(readFile(manager.getConfigPath()), savedBefore);
}

// No context has been applied in this test, so setupGPO has to cope with having none.
TEST_F(UnstartedManager, SetupGPOWithoutContextDoesNothing) {
    manager.setupGPO(2, true);
    EXPECT_TRUE(recorder.allSent().empty());
}

TEST_F(UnstartedManager, ConnectedAntennasAreLoggedInOrderAtStartUp) {
    auto context = useContext(GLOBAL::EXPERT);
    context->addConnectedAntenna(1);
    context->addConnectedAntenna(2);
    // Sending the capabilities again, now that the context in use lists two antennas, is what
    // brings out the log lines. The log also covers the setup, so the exact comparison below would
    // show a line written too early or twice.
    manager.update(simulatedReaderAs(GLOBAL::EXPERT));
    log.settle();
    std::vector<std::string> antennaLines;
    for (const auto& line : log.all()) {
        if (line.text.rfind("Antenna ", 0) == 0) {
            EXPECT_EQ(line.level, GLOBAL::INFO);
            antennaLines.push_back(line.text);
        }
    }
    EXPECT_EQ(antennaLines, (std::vector<std::string>{"Antenna 1 connected", "Antenna 2 connected"}));
    EXPECT_EQ(manager.getContext()->getConnectedAntennas(), (std::vector<int>{1, 2}));
    EXPECT_EQ(log.count("Reader mode error"), 0);
}

TEST_F(UnstartedManager, ANewContextKeepsTheMacAddressOfTheOneBefore) {
    auto first = useContext(GLOBAL::EXPERT);
    first->getSystemSettings()->setInformationMacAddress("00:16:25:12:34:56");
    // Built afresh rather than cloned from the first context, so the address it ends up with can
    // only have come from the manager.
    auto next = GLOBAL::createContext(simulatedReader(), GLOBAL::UHF_ARCH)->clone();
    manager.update(next);
    EXPECT_EQ(manager.getContext(), next);
    EXPECT_EQ(next->getSystemSettings()->getInformationMacAddress(), "00:16:25:12:34:56");
    // The address must be in the shadow file too, so it has to be carried over before that file is
    // written.
    EXPECT_NE(readFile(manager.getShadowPath()).find("00:16:25:12:34:56"), std::string::npos);
    EXPECT_EQ(recorder.sentOfClass<GLOBAL::CommandConfigureArch>("LLRPM").size(), 1u);
    EXPECT_EQ(recorder.targetsOfKind(GLOBAL::CONTEXT), (std::vector<std::string>{"all"}));
}

TEST_F(UnstartedManager, AMessageThatClaimsACommandKindWithoutBeingOneIsIgnored) {
    // Reports a command's kind but derives straight from Object, so a manager that trusted
    // getType() alone would treat it as a command class it is not.
    class Impostor : public GLOBAL::Object {
    public:
        int getType() const override { return GLOBAL::COMMAND_RORA; }
    };
    manager.update(std::make_shared<Impostor>());
    manager.update(nullptr);
    EXPECT_TRUE(recorder.allSent().empty());
}

}  // namespace
