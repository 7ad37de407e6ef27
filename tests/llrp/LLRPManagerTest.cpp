// The LLRP manager on the simulated reader over TCP: start-up, configuration of every
// mode, reading start and stop, ROSpec events, GPI triggers and periodic reading (the
// communication error, the lost link and the stop: LLRPManagerErrorsTest.cpp).

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ReadingWindow.h"
#include "llrp/LLRPControlMessages.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "tests/support/LogRecorder.h"
#include "settings/IGPOSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "tests/llrp/ManagerTestSupport.h"
#include "tests/support/LogRecorder.h"

namespace {

using namespace ManagerTest;
using Texts = std::vector<std::string>;

LLRP::CREADER_EVENT_NOTIFICATION rospecEvent(int type, std::uint64_t time = 1700000000000000ull) {
    LLRP::CREADER_EVENT_NOTIFICATION n;
    n.ReaderEventNotificationData.emplace();
    n.ReaderEventNotificationData->UTCTimestamp = LLRP::CUTCTimestamp{time};
    n.ReaderEventNotificationData->ROSpecEvent = LLRP::CROSpecEvent{static_cast<std::uint8_t>(type), 0, 0};
    return n;
}

// Entries of an expectation that are reader frames rather than bus messages.
std::size_t framesIn(const Texts& expected) {
    std::size_t n = 0;
    for (const auto& t : expected) n += (t.rfind("DM ", 0) == 0 || t.rfind("all ", 0) == 0 || t.rfind("RORA ", 0) == 0) ? 0 : 1;
    return n;
}

// ---- start-up ----------------------------------------------------------------------------

TEST_F(LinkedManager, StartUpAnswersGiveOneCapabilitiesMessageToTheReaderManager) {
    auto context = GLOBAL::createContext(readerCapabilities(), GLOBAL::UHF_LITE_CAB);
    context->setDispatcher(bus.get());
    manager->update(context);  // StateInit
    manager->getCapabilities();
    ASSERT_TRUE(eventually([&] { return manager->count("RORA capabilities") == 1; }))
        << ::testing::PrintToString(manager->names()) << ::testing::PrintToString(textsReceivedBy(*sim));
    auto caps = manager->getCapabilitiesObject();
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->getModelNumber(), 2001002);
    EXPECT_EQ(caps->getRegion(), 7);
    EXPECT_EQ(context->getConnectedAntennas().size(), 4u);

    // Configuring now numbers every message, the GPI query included.
    context->setStateConfigure();
    manager->update(context);
    manager->configureLiteCab();
    ASSERT_TRUE(waitReceived("ENABLE_ROSPEC 104"));
    const auto frames = receivedBy(*sim);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].text, "GET_READER_CAPABILITIES");
    EXPECT_EQ(frames[1].text, "GET_READER_CONFIG 0");
    // Priority messages (GPO writes) may overtake queued ones on the wire, so the ids are
    // checked as a set: consecutive from the first, none repeated.
    std::vector<std::uint32_t> ids;
    for (const auto& f : frames) {
        ids.push_back(f.messageId);
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], frames[0].messageId + i);
    // A configuration answer outside StateInit sends nothing more.
    manager->getImpinjHubConfig();
    ASSERT_TRUE(eventually([&] {
        auto texts = textsReceivedBy(*sim);
        return std::count(texts.begin(), texts.end(), "GET_READER_CONFIG 0") == 2;
    }));
    // Its answer moves the Cab's lamp (GPO 1 = not GPI 2) as every configuration answer does.
    ASSERT_TRUE(eventually([&] {
        auto texts = textsReceivedBy(*sim);
        return texts.back() == "gpo 1=1";
    }));
    EXPECT_EQ(manager->count("RORA capabilities"), 1);
}

// A reader whose capabilities answer cannot be imported whole is asked again, a few times,
// and its answer is never taken as a reader without tables.
TEST_F(LinkedManager, AFailedCapabilitiesImportIsLoggedAndAskedAgainNeverUsed) {
    LogRecorder log;
    sim->setResponseStatus(LLRP::GET_READER_CAPABILITIES, LLRP::R_DeviceError);
    auto context = GLOBAL::createContext(readerCapabilities(), GLOBAL::EXPERT);
    context->setDispatcher(bus.get());
    manager->update(context);  // StateInit
    manager->getCapabilities();
    ASSERT_TRUE(log.waitFor("LLRP: reader capabilities not usable", GLOBAL::ERROR, 5000));
    EXPECT_EQ(log.count("LLRP: reader capabilities not usable", GLOBAL::WARNING), 4);
    const auto texts = textsReceivedBy(*sim);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "GET_READER_CAPABILITIES"), 5);
    EXPECT_EQ(manager->count("RORA capabilities"), 0);
    EXPECT_EQ(manager->getCapabilitiesObject(), nullptr);

    // Once the reader answers whole, its capabilities are used.
    sim->setResponseStatus(LLRP::GET_READER_CAPABILITIES, 0);
    manager->getCapabilities();
    ASSERT_TRUE(eventually([&] { return manager->count("RORA capabilities") == 1; }));
    ASSERT_NE(manager->getCapabilitiesObject(), nullptr);
    EXPECT_TRUE(manager->getCapabilitiesObject()->isImportComplete());
    EXPECT_EQ(manager->getCapabilitiesObject()->getModelNumber(), 2001002);
}

// ---- configuration of every mode ------------------------------------------------------------

struct ConfigureCase {
    int mode;
    std::function<void(INTERFACES::IContext&)> adjust;
    std::function<void(LLRPM_Subsystem::LLRPM_Dispatcher&)> configure;
    Texts expected;
};

TEST_F(LinkedManager, EveryModesConfigurationReachesTheReaderInOrder) {
    using M = LLRPM_Subsystem::LLRPM_Dispatcher;
    const auto gpiStatusOn = [](INTERFACES::IContext& c) { c.getDataOutputSettings()->setEnableGpiStatusMessage(true); };
    const std::vector<ConfigureCase> cases = {
        {GLOBAL::EXPERT,
         [](INTERFACES::IContext& c) {
             auto s = startStop(c);
             s->setStartCondition(3);
             s->setStartGpiPort(2);
             s->setStartGpiDebounce(50);
             s->setStopCondition1(2);
             s->setStopGpiPort(3);
             s->setStopGpiDebounce(100);
             setGPOItems(c, {});
         },
         &M::configureExpert,
         {"events ROSpec", "events GPI; gpi 2 debounce 50", "events GPI; gpi 3 debounce 100", "DELETE_ROSPEC 103", "ADD_ROSPEC 103",
          "ENABLE_ROSPEC 103"}},
        {GLOBAL::EXPERT,
         [&](INTERFACES::IContext& c) {
             gpiStatusOn(c);
             setGPOItems(c, {});
         },
         &M::configureExpert,
         {"events ROSpec", "GET_READER_CONFIG 9", "events GPI; gpi-enable 1,2,3,4", "DELETE_ROSPEC 103", "ADD_ROSPEC 103",
          "ENABLE_ROSPEC 103"}},
        {GLOBAL::UHF_LITE_CAB, {}, &M::configureLiteCab,
         {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 80", "events GPI; gpi 2 debounce 80",
          "gpo 2=1", "DELETE_ROSPEC 104", "ADD_ROSPEC 104", "ENABLE_ROSPEC 104", "gpo 1=1"}},
        // A configuration sets the reader up in full with toggle_session on as well; only a
        // session change at a window end replaces the ROSpec alone.
        {GLOBAL::UHF_LITE_CAB,
         [](INTERFACES::IContext& c) {
             c.getRFIDSettings()->getReaderSettings()->setToggleSession(true);
             c.setFirstStart(false);
         },
         &M::configureLiteCab,
         {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 80", "events GPI; gpi 2 debounce 80",
          "gpo 2=1", "DELETE_ROSPEC 104", "ADD_ROSPEC 104", "ENABLE_ROSPEC 104", "gpo 1=1"}},
        {GLOBAL::UHF_CAB, {}, &M::configureCab,
         {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 80", "events GPI; gpi 2 debounce 80",
          "gpo 2=1", "DELETE_ROSPEC 105", "ADD_ROSPEC 105", "ENABLE_ROSPEC 105", "gpo 1=1"}},
        {GLOBAL::UHF_PORTAL, {}, &M::configurePortal,
         {"events ROSpec", "GET_READER_CONFIG 9", "events GPI; gpi 1 debounce 100", "gpo 1=0", "gpo 2=1",
          "DELETE_ROSPEC 106", "ADD_ROSPEC 106", "ENABLE_ROSPEC 106"}},
        // Portal201 sends its GPI and GPO set-up with toggle_session on too; its preset starts
        // the ROSpec once enabled, and the portal then shows that it reads.
        {GLOBAL::UHF_PORTAL_201,
         [](INTERFACES::IContext& c) { c.getRFIDSettings()->getReaderSettings()->setToggleSession(true); },
         &M::configurePortal201,
         {"events ROSpec", "GET_READER_CONFIG 9", "events GPI; gpi 1 debounce 100", "gpo 1=0", "gpo 2=1",
          "DELETE_ROSPEC 107", "ADD_ROSPEC 107", "ENABLE_ROSPEC 107", "gpo 1=1", "gpo 2=0"}},
        {GLOBAL::UHF_PORTAL_PLUS, {}, &M::configurePortalPlus,
         {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 200", "events GPI; gpi 2 debounce 200",
          "events GPI; gpi 4 debounce 20", "netstatus 4", "gpo 1=1", "gpo 2=0", "gpo 3=1", "DELETE_ROSPEC 108", "ADD_ROSPEC 108",
          "ENABLE_ROSPEC 108", "gpo 1=0", "gpo 2=1", "gpo 3=1"}},
        {GLOBAL::TABLETOP,
         [&](INTERFACES::IContext& c) {
             gpiStatusOn(c);
             setGPOItems(c, {});
         },
         &M::configureTabletop,
         {"events ROSpec", "GET_READER_CONFIG 9", "events GPI; gpi-enable 1,2,3,4", "DELETE_ROSPEC 109", "ADD_ROSPEC 109",
          "ENABLE_ROSPEC 109"}},
        {GLOBAL::UHF_ARCH, [](INTERFACES::IContext& c) { setGPOItems(c, {}); }, &M::configureArch,
         {"events ROSpec", "DELETE_ROSPEC 110", "ADD_ROSPEC 110", "ENABLE_ROSPEC 110"}},
        {GLOBAL::TUNNEL2, [](INTERFACES::IContext& c) { setGPOItems(c, {}); }, &M::configureTunnel2,
         {"events ROSpec", "GET_READER_CONFIG 9", "events GPI; gpi 1 debounce 180", "events GPI; gpi 2 debounce 20",
          "DELETE_ROSPEC 112", "ADD_ROSPEC 112", "ENABLE_ROSPEC 112"}},
    };
    // What the GPI query's answer makes the manager write (the Cabs' lamp, the ZAV
    // OdodazUvez error outputs) follows the whole configuration, however soon the answer
    // comes: the reader answers at once here, often while the configuration is still being
    // queued.
    for (const auto& c : cases) {
        const std::size_t from = framesSoFar();
        useContext(c.mode, c.adjust);
        c.configure(*manager);
        EXPECT_EQ(receivedCount(c.expected.size(), from), c.expected) << "mode " << c.mode;
    }
}

// The answer to a configuration's GPI query reacts for that configuration alone: one that
// comes only after another mode took over (a slow link, a busy machine) writes nothing for
// the new mode, whose own query's answer does that once.
TEST_F(LinkedManager, AGpiAnswerHeldPastAModeChangeWritesNothingForTheNewMode) {
    LogRecorder log;
    sim->holdLink(true);
    std::size_t from = framesSoFar();
    useContext(GLOBAL::UHF_PORTAL_201);
    manager->configurePortal201();
    ASSERT_EQ(receivedCount(8, from).size(), 8u);
    // Portal201's answers, its GPI query's among them, come only once Portal Plus is in force.
    from = framesSoFar();
    useContext(GLOBAL::UHF_PORTAL_PLUS);
    sim->holdLink(false);
    ASSERT_TRUE(log.waitFor("GET_READER_CONFIG_RESPONSE", GLOBAL::DEBUG));
    manager->configurePortalPlus();
    const Texts expected = {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 200",
                            "events GPI; gpi 2 debounce 200", "events GPI; gpi 4 debounce 20", "netstatus 4",
                            "gpo 1=1", "gpo 2=0", "gpo 3=1", "DELETE_ROSPEC 108", "ADD_ROSPEC 108",
                            "ENABLE_ROSPEC 108", "gpo 1=0", "gpo 2=1", "gpo 3=1"};
    EXPECT_EQ(receivedCount(expected.size(), from), expected);
}

// Each GPI query's answer is matched to its query by MessageID: a query the reader answers
// with an ERROR_MESSAGE instead leaves the next configuration's answer to that
// configuration, whose lamp then follows the door as without the error.
TEST_F(LinkedManager, AGpiQueryAnsweredWithAnErrorLeavesTheNextAnswerToItsOwnQuery) {
    LogRecorder log;
    sim->answerNextWithError(LLRP::GET_READER_CONFIG);
    std::size_t from = framesSoFar();
    useContext(GLOBAL::UHF_PORTAL_201);
    manager->configurePortal201();
    // Its configuration, then the reading levels its ROSpec's start shows.
    ASSERT_EQ(receivedCount(10, from).size(), 10u);
    ASSERT_TRUE(log.waitFor("LLRP: ERROR_MESSAGE for message id", GLOBAL::WARNING));
    from = framesSoFar();
    useContext(GLOBAL::UHF_CAB);
    manager->configureCab();
    const Texts expected = {"GET_READER_CONFIG 9", "events ROSpec", "events GPI; gpi 1 debounce 80",
                            "events GPI; gpi 2 debounce 80", "gpo 2=1", "DELETE_ROSPEC 105", "ADD_ROSPEC 105",
                            "ENABLE_ROSPEC 105", "gpo 1=1"};
    EXPECT_EQ(receivedCount(expected.size(), from), expected);
}

TEST_F(LinkedManager, ROFWithImmediateStartOpensTheAcquisitionAfterEnablingItsROSpec) {
    // The start is sent while configuring, so it is counted at once; the no-start case runs
    // first so that no answer of the other case can arrive late and be counted with it.
    for (int startCondition : {0, 1}) {
        manager->clear();
        useContext(GLOBAL::ROF, [&](INTERFACES::IContext& c) {
            startStop(c)->setStartCondition(startCondition);
            setGPOItems(c, {});
        });
        manager->configureRof();
        EXPECT_EQ(manager->count("DM start"), startCondition == 1 ? 1 : 0) << startCondition;
    }
}

TEST_F(LinkedManager, ASuccessfulAddROSpecAnswerMovesTheContextOn) {
    auto context = useContext(GLOBAL::UHF_PORTAL);
    manager->configurePortal();
    EXPECT_TRUE(eventually([&] { return context->isStateIdle(); }));
}

// The reader answers the previous mode's ADD_ROSPEC after the next context was handed over
// but before that context was configured: the answer is not the new context's, which must
// stay in the configuring state so that its own configuration still runs.
TEST_F(LinkedManager, ALateAddROSpecAnswerOfThePreviousModeLeavesTheNextContextToBeConfigured) {
    auto expert = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        startStop(c)->setStartCondition(0);
        setGPOItems(c, {});
    });
    manager->configureExpert();
    ASSERT_TRUE(eventually([&] { return expert->isStateIdle(); }));
    LLRP::CADD_ROSPEC_RESPONSE lateAnswer;
    lateAnswer.LLRPStatus.StatusCode = 0;

    // Disabled has no ROSpec of its own; its configuration closes the link.
    auto disabled = useContext(GLOBAL::DISABLED);
    manager->processMessage(lateAnswer);
    EXPECT_TRUE(disabled->isStateConfigure());

    // A mode with a ROSpec still moves on with the answer to its own.
    auto portal = useContext(GLOBAL::UHF_PORTAL);
    manager->processMessage(lateAnswer);
    EXPECT_TRUE(portal->isStateConfigure());
    manager->configurePortal();
    EXPECT_TRUE(eventually([&] { return portal->isStateIdle(); }));
}

// ---- reading start and stop -----------------------------------------------------------------

struct ReadingCase {
    int mode;
    std::function<void(LLRPM_Subsystem::LLRPM_Dispatcher&)> start;
    std::function<void(LLRPM_Subsystem::LLRPM_Dispatcher&)> stop;
    Texts startFrames;
    Texts stopFrames;
    Texts onStartEvent;  // bus messages and reader frames after Start_Of_ROSpec
    Texts onEndEvent;
};

TEST_F(LinkedManager, EachModeStartsAndStopsWithItsCommandsAndOutputs) {
    using M = LLRPM_Subsystem::LLRPM_Dispatcher;
    const std::vector<ReadingCase> cases = {
        {GLOBAL::EXPERT, &M::startReadingExpert, &M::stopReadingExpert, {"START_ROSPEC 103"}, {"STOP_ROSPEC 103"},
         {"DM start"}, {"DM stop"}},
        {GLOBAL::UHF_LITE_CAB, &M::startReadingLiteCab, &M::stopReadingLiteCab, {"gpo 2=0", "START_ROSPEC 104"},
         {"STOP_ROSPEC 104"}, {"DM start", "gpo 1=1", "gpo 2=0"}, {"DM abort", "gpo 1=1", "gpo 2=1"}},
        {GLOBAL::UHF_PORTAL, &M::startReadingPortal, &M::stopReadingPortal, {"gpo 1=1", "gpo 2=0", "START_ROSPEC 106"},
         {"STOP_ROSPEC 106"}, {"DM start", "gpo 1=1", "gpo 2=0"}, {"DM stop", "gpo 1=0", "gpo 2=1"}},
        {GLOBAL::UHF_PORTAL_201, &M::startReadingPortal201, &M::stopReadingPortal201,
         {"gpo 1=1", "gpo 2=0", "START_ROSPEC 107"}, {"STOP_ROSPEC 107"}, {"DM start", "gpo 1=1", "gpo 2=0"},
         {"DM stop", "gpo 1=0", "gpo 2=1"}},
        {GLOBAL::UHF_PORTAL_PLUS, &M::startReadingPortalPlus, &M::stopReadingPortalPlus,
         {"START_ROSPEC 108", "gpo 1=0", "gpo 2=0"}, {"STOP_ROSPEC 108", "gpo 1=1", "gpo 2=0"},
         {"DM start", "DM status <SIDE_A>\n\r"}, {}},
        {GLOBAL::TABLETOP, &M::startReadingTabletop, &M::stopReadingTabletop, {"START_ROSPEC 109"},
         {"STOP_ROSPEC 109"}, {"DM start"}, {"DM stop"}},
        {GLOBAL::UHF_ARCH, &M::startReadingArch, &M::stopReadingArch, {"START_ROSPEC 110"}, {"STOP_ROSPEC 110"},
         {"DM start"}, {"DM stop"}},
        {GLOBAL::ROF, &M::startReadingRof, &M::stopReadingRof, {"START_ROSPEC 111"}, {"STOP_ROSPEC 111"},
         {"DM start"}, {"DM stop"}},
        {GLOBAL::TUNNEL2, &M::startReadingTunnel2, &M::stopReadingTunnel2, {"START_ROSPEC 112"}, {"STOP_ROSPEC 112"},
         {"DM start"}, {"DM stop"}},
    };
    for (const auto& c : cases) {
        auto context = useContext(c.mode, [](INTERFACES::IContext& x) {
            if (x.getGPOSettings()) setGPOItems(x, {});
            startStop(x)->setStartCondition(0);
            startStop(x)->setStopCondition1(0);
        });
        context->setStateIdle();
        std::size_t from = framesSoFar();
        c.start(*manager);
        ASSERT_TRUE(waitReceived(c.startFrames.back(), from)) << c.mode;
        EXPECT_EQ(textsReceivedBy(*sim, from), c.startFrames) << c.mode;

        // The reader's Start_Of_ROSpec: the window opens and the outputs follow.
        manager->clear();
        from = framesSoFar();
        manager->processMessage(rospecEvent(0));
        EXPECT_TRUE(context->isStateReading()) << c.mode;
        Texts got = manager->names();
        for (const auto& t : receivedCount(framesIn(c.onStartEvent), from)) got.push_back(t);
        EXPECT_EQ(got, c.onStartEvent) << c.mode;

        from = framesSoFar();
        c.stop(*manager);
        ASSERT_TRUE(waitReceived(c.stopFrames.back(), from)) << c.mode;
        EXPECT_EQ(textsReceivedBy(*sim, from), c.stopFrames) << c.mode;

        if (c.mode == GLOBAL::UHF_PORTAL_PLUS) continue;  // its end belongs to the crossing sequence
        manager->clear();
        from = framesSoFar();
        manager->processMessage(rospecEvent(1));
        EXPECT_TRUE(context->isStateIdle()) << c.mode;
        got = manager->names();
        for (const auto& t : receivedCount(framesIn(c.onEndEvent), from)) got.push_back(t);
        EXPECT_EQ(got, c.onEndEvent) << c.mode;
    }
}

TEST_F(LinkedManager, CabStartsOnlyWithItsDoorSensorHigh) {
    auto context = useContext(GLOBAL::UHF_CAB);
    std::size_t from = framesSoFar();
    context->setGpi1State(false);
    manager->startReadingCab();
    ASSERT_TRUE(waitReceived("gpo 1=1", from));
    EXPECT_TRUE(context->isFirstStart());
    context->setGpi1State(true);
    from = framesSoFar();
    manager->startReadingCab();
    ASSERT_TRUE(waitReceived("START_ROSPEC 105", from));
    EXPECT_EQ(textsReceivedBy(*sim, from), Texts{"START_ROSPEC 105"});
    EXPECT_FALSE(context->isFirstStart());
}

TEST_F(LinkedManager, AnEndOfROSpecBeforeConfigurationChangesNothing) {
    auto context = useContext(GLOBAL::UHF_LITE_CAB);
    context->setStateInit();
    const std::size_t from = framesSoFar();
    manager->clear();
    manager->processMessage(rospecEvent(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(manager->names().empty());
    EXPECT_TRUE(textsReceivedBy(*sim, from).empty());
    EXPECT_TRUE(context->isStateInit());
}

TEST_F(LinkedManager, SessionTogglesAtTheEndOfEachWindowOnceReadingHasStarted) {
    auto context = useContext(GLOBAL::UHF_LITE_CAB, [](INTERFACES::IContext& c) {
        c.getRFIDSettings()->getReaderSettings()->setToggleSession(true);
        c.getRFIDSettings()->getReaderSettings()->setSession(2);
    });
    context->setStateReading();
    manager->processMessage(rospecEvent(1));  // first start still ahead: no toggle
    EXPECT_EQ(manager->count("RORA context"), 0);
    context->setFirstStart(false);
    context->setStateReading();
    manager->clear();
    const std::size_t from = framesSoFar();
    const std::string configured = context->toXML();
    manager->processMessage(rospecEvent(1));
    // The reader reads with the other session, kept beside the configuration: the
    // configuration in force, what the web API shows and sends back, still says session 2,
    // and a copy of it (a change made on it) is the configuration as set.
    EXPECT_EQ(context->getSessionInUse(), 3);
    EXPECT_EQ(context->getRFIDSettings()->getReaderSettings()->getSession(), 2);
    EXPECT_EQ(context->toXML(), configured);
    EXPECT_EQ(context->clone()->getSessionInUse(), 2);
    // Only the ROSpec is replaced, with the other session: the configuration does not go
    // back to the reader manager (no save, no new data chain, no reset window counter, no
    // cleared error), nothing is set up again and no marker but the window's own is sent.
    ASSERT_TRUE(waitReceived("ENABLE_ROSPEC 104", from));
    Texts rospecFrames;
    for (const auto& text : textsReceivedBy(*sim, from)) {
        EXPECT_NE(text, "factory reset");
        if (text.find("ROSPEC") != std::string::npos) rospecFrames.push_back(text);
    }
    EXPECT_EQ(rospecFrames, (Texts{"DELETE_ROSPEC 104", "ADD_ROSPEC 104", "ENABLE_ROSPEC 104"}));
    EXPECT_EQ(manager->count("RORA context"), 0);
    for (const auto& name : manager->names()) EXPECT_EQ(name.find("<STOP>"), std::string::npos) << name;
    std::uint8_t session = 0;
    for (const auto& bytes : sim->receivedFrames()) {
        LLRP::DecodeResult d = LLRP::decodeFrame(bytes, false);
        if (!d || d.message->getType() != LLRP::ADD_ROSPEC) continue;
        const auto& spec = static_cast<const LLRP::CADD_ROSPEC&>(*d.message).ROSpec;
        const auto& command = spec.AISpec.at(0).InventoryParameterSpec.at(0).AntennaConfiguration.at(0).C1G2InventoryCommand.at(0);
        ASSERT_TRUE(command.C1G2SingulationControl);
        session = command.C1G2SingulationControl->Session;
    }
    EXPECT_EQ(session, 3);
    EXPECT_TRUE(eventually([&] { return sim->rospecStates().count(104) == 1 && sim->rospecStates().at(104) == 1; }));
}

TEST_F(LinkedManager, WindowCounterCountsROSpecStartsOnlyWithLockCodesByWindow) {
    for (int lockMode : {0, 1, 2}) {
        auto context = useContext(GLOBAL::EXPERT, [&](INTERFACES::IContext& c) {
            c.getDataFilterSettings()->setLockCodeMode(lockMode);
            setGPOItems(c, {});
        });
        // Configured: a start reported while a change is still configured is that of the
        // ROSpec the change removes, and counts no window.
        context->setStateIdle();
        GLOBAL::readingWindowCounter.store(5);
        manager->processMessage(rospecEvent(0));
        manager->startReadingSim();
        EXPECT_EQ(GLOBAL::readingWindowCounter.load(), lockMode == 2 ? 7u : 5u) << lockMode;
    }
    GLOBAL::readingWindowCounter.store(0);
}

// The window under way ends with the configuration (data processing closes it, and says so
// only when one was open), unless the configuration hands its reading on to the next one.
TEST_F(LinkedManager, DeletingROSpecsEndsTheWindowUnlessReadingIsHandedOn) {
    for (bool toggle : {false, true}) {
        for (bool handedOn : {false, true}) {
            SCOPED_TRACE(std::string(toggle ? "toggled session" : "one session") + (handedOn ? ", handed on" : ""));
            auto context = useContext(GLOBAL::UHF_PORTAL, [&](INTERFACES::IContext& c) {
                c.getRFIDSettings()->getReaderSettings()->setToggleSession(toggle);
                c.getDataOutputSettings()->setNewLine(1);
            });
            if (handedOn) context->handReadingOn();
            manager->clear();
            const std::size_t from = framesSoFar();
            manager->deleteAllRospecs();
            ASSERT_TRUE(waitReceived("DELETE_ROSPEC 0", from));
            const Texts expected = toggle ? Texts{"DELETE_ROSPEC 0"} : Texts{"factory reset", "DELETE_ROSPEC 0"};
            // Leaving out the reading of the inputs a change begins with.
            Texts received = textsReceivedBy(*sim, from);
            received.erase(std::remove(received.begin(), received.end(), "GET_READER_CONFIG 9"), received.end());
            EXPECT_EQ(received, expected);
            EXPECT_EQ(manager->names(), handedOn ? Texts{} : Texts{"DM stop"});
        }
    }
}

// ---- GPO items ------------------------------------------------------------------------------

TEST_F(LinkedManager, GPOItemsAreSetUpAtConfigurationAndPulsedOnReads) {
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        setGPOItems(c, {gpoItem(2, 1, true, 200), gpoItem(3, 2, true, 50, {1, 3}), gpoItem(4, 8, false),
                        gpoItem(1, 0, false)});
    });
    std::size_t from = framesSoFar();
    manager->applyGPOSettings();
    ASSERT_TRUE(waitReceived("normal 1", from));
    ASSERT_TRUE(waitReceived("pulse 3 50", from));
    const Texts configured{"normal 2", "gpo 2=0", "normal 3",    "gpo 3=0",     "normal 4",
                           "normal 1", "pulse 2 200", "pulse 3 50", "netstatus 4", "gpo 1=0"};
    EXPECT_EQ(receivedCount(configured.size(), from, 3000, 50), configured);

    context->setStateReading();
    struct Read {
        int antenna;
        Texts frames;
    };
    for (const Read& r : {Read{3, {"gpo 2=1", "gpo 3=1"}}, Read{2, {"gpo 2=1"}}}) {
        from = framesSoFar();
        manager->setGPO(r.antenna, 1);
        ASSERT_TRUE(waitReceived("gpo 2=1", from));
        EXPECT_EQ(receivedCount(r.frames.size(), from, 3000, 50), r.frames) << r.antenna;
    }
    // Outside configuration only the always-active kinds are written.
    from = framesSoFar();
    manager->applyGPOSettings();
    ASSERT_TRUE(waitReceived("netstatus 4", from));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(textsReceivedBy(*sim, from), Texts{"netstatus 4"});
}

// ---- GPI edges and triggers -----------------------------------------------------------------

TEST_F(LinkedManager, GPIEdgesFromTheReaderDriveADelayedStartTrigger) {
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        auto s = startStop(c);
        s->setStartCondition(3);
        s->setStartGpiPort(1);
        s->setStartActiveEdge(1);
        s->setStartGpiDelay(300);
        s->setStopCondition1(0);
        c.getDataOutputSettings()->setEnableGpiStatusMessage(true);
        c.getDataOutputSettings()->setNewLine(1);
        setGPOItems(c, {});
    });
    manager->configureExpert();
    ASSERT_TRUE(eventually([&] { return context->isStateIdle(); }));
    const std::size_t from = framesSoFar();
    const auto edge = Clock::now();
    sim->setGpi(1, true);
    ASSERT_TRUE(waitReceived("START_ROSPEC 103", from));
    EXPECT_GE(Clock::now() - edge, std::chrono::milliseconds(300));
    EXPECT_TRUE(context->getGpi1State());
    // The receive thread hands the edge to the trigger's thread and then sends the marker,
    // the status last: the delayed start does not wait for it.
    EXPECT_TRUE(eventually([&] { return manager->count("DM status <GPI1000>\n") >= 1; }, test_support::kHangBoundMs));
    EXPECT_EQ(manager->count("all logger <GPI1000>\n"), 1);
    EXPECT_EQ(manager->count("DM status <GPI1000>\n"), 1);
}

TEST_F(LinkedManager, EachROFStopCarriesTheTimeOfItsOwnEdge) {
    useContext(GLOBAL::ROF, [](INTERFACES::IContext& c) {
        auto s = startStop(c);
        s->setStartCondition(3);
        s->setStartGpiPort(1);
        s->setStartActiveEdge(1);
        s->setStartGpiDelay(200);
        s->setStopCondition1(2);
        s->setStopGpiPort(2);
        s->setStopActiveEdge(0);
    });
    // The start delay holds GPIThread while two stop edges arrive.
    manager->gpiSim(11, 1000);
    manager->gpiSim(20, 2000);
    manager->gpiSim(20, 3000);
    ASSERT_TRUE(eventually([&] { return manager->count("DM rofstop-gpi") == 2; }));
    std::vector<std::uint64_t> times;
    for (const auto& s : manager->all()) {
        if (auto stop = std::dynamic_pointer_cast<GLOBAL::CommandRofStopGPI>(s.message)) times.push_back(stop->getTime());
    }
    EXPECT_EQ(times, (std::vector<std::uint64_t>{2000, 3000}));
    EXPECT_TRUE(textsReceivedBy(*sim).end() ==
                std::find(textsReceivedBy(*sim).begin(), textsReceivedBy(*sim).end(), "STOP_ROSPEC 111"));
}

TEST_F(LinkedManager, GPIEdgesByMode) {
    struct Case {
        int mode;
        int code;
        Texts bus;
        Texts frames;
    };
    const std::vector<Case> cases = {
        {GLOBAL::UHF_LITE_CAB, 20, {}, {"gpo 1=1"}},
        {GLOBAL::UHF_LITE_CAB, 21, {}, {"gpo 1=0"}},
        {GLOBAL::TUNNEL2, 31, {"DM gpi 3 high"}, {}},
        {GLOBAL::UHF_PORTAL, 11, {}, {}},
        {GLOBAL::UHF_PORTAL, 12, {}, {}},
        {GLOBAL::UHF_PORTAL, 50, {}, {}},
    };
    for (const auto& c : cases) {
        auto context = useContext(c.mode);
        manager->clear();
        const std::size_t from = framesSoFar();
        manager->gpiSim(c.code, 77);
        // Waits for the frames the case expects, then long enough for one too many to show.
        EXPECT_EQ(receivedCount(c.frames.size(), from, 3000, 80), c.frames) << c.mode << " " << c.code;
        EXPECT_EQ(manager->names(), c.bus) << c.mode << " " << c.code;
        if (c.code == 11) {
            EXPECT_TRUE(context->getGpi1State());
        }
    }
}

// ---- periodic reading -----------------------------------------------------------------------

TEST_F(LinkedManager, PeriodicReadingStartsEveryPeriodAndStopsWithAnotherContext) {
    auto context = useContext(GLOBAL::EXPERT, [](INTERFACES::IContext& c) {
        startStop(c)->setStartCondition(0);
        startStop(c)->setStartCondition2(2);
        startStop(c)->setReadingPeriod(1);
        setGPOItems(c, {});
    });
    EXPECT_TRUE(manager->isPerThreadRunning());
    EXPECT_EQ(manager->getReadingPeriod(), 1);
    context->setStateIdle();
    const std::size_t from = framesSoFar();
    ASSERT_TRUE(waitReceived("START_ROSPEC 103", from, 2500));
    // Reading: the reader reports the start and the end; the next period starts again.
    manager->processMessage(rospecEvent(0));
    manager->processMessage(rospecEvent(1));
    const std::size_t again = framesSoFar();
    ASSERT_TRUE(waitReceived("START_ROSPEC 103", again, 2500));

    useContext(GLOBAL::UHF_PORTAL);
    EXPECT_FALSE(manager->isPerThreadRunning());
}

}  // namespace
