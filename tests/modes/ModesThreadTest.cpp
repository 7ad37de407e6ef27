// Contexts and capabilities used from several threads at once, as the reader manager, the
// LLRP manager's threads, data processing and the web server do. Run under ThreadSanitizer
// in CI; without it these tests still check that nothing is lost or torn.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "modes/ContextFactory.h"
#include "modes/ContextUHFPortalPlus.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/OperationMode.h"
#include "tests/modes/ContextTestSupport.h"
#include "tests/modes/ModesTestSupport.h"

namespace {

using modes_test::BusLog;
using modes_test::ModeContext;
using modes_test::RecordingManager;

constexpr int ROUNDS = 2000;

// Runs each body on its own thread, all started together.
void runTogether(const std::vector<std::function<void()>>& bodies) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& body : bodies) {
        threads.emplace_back([&go, body] {
            while (!go.load()) std::this_thread::yield();
            body();
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
}

TEST(ModesThreads, ContextGettersSettersAndCopies) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::EXPERT);
    context.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    context.setSystemSettings(std::make_shared<GLOBAL::BasicSystemSettings>());
    std::atomic<int> emptySeen{0};

    runTogether({
        // The reader manager applies new sections and its dispatcher.
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                context.setComboSettings(std::make_shared<GLOBAL::BasicComboSettings>());
                context.setGPOSettings(std::make_shared<GLOBAL::BasicGPOSettings>());
                context.setNetworkSettings(std::make_shared<GLOBAL::BasicNetworkSettings>());
                context.setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
                context.setDispatcher(i % 2 ? &manager : nullptr);
            }
        },
        // The LLRP manager reports GPI levels and antennas.
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                context.setGpi1State(i % 2 == 0);
                context.setGpi2State(i % 3 == 0);
                context.setGpi3State(i % 5 == 0);
                context.setGpi4State(i % 7 == 0);
                context.addConnectedAntenna(i % 4 + 1);
            }
        },
        // Web workers and the cloud connection read the sections and clone the context.
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                if (!context.getDataOutputSettings() || !context.getSystemSettings()) ++emptySeen;
                context.getComboSettings();
                context.getGPOSettings();
                context.getNetworkSettings();
                context.getDispatcher();
                context.getGpi1State();
                context.getGpi2State();
                context.getGpi3State();
                context.getGpi4State();
                context.getConnectedAntennas();
                if (i % 20 == 0) {
                    auto copy = context.clone();
                    if (!copy->isStateConfigure()) ++emptySeen;
                    copy->toXML();
                }
            }
        },
    });

    EXPECT_EQ(emptySeen.load(), 0) << "a section pointer was seen half-replaced or a copy was not in Configure";
    EXPECT_EQ(context.getConnectedAntennas().size(), static_cast<std::size_t>(ROUNDS)) << "no antenna lost";
    EXPECT_TRUE(context.getGpi4State() == ((ROUNDS - 1) % 7 == 0));
}

// Events arrive on different threads; each switch of the state is whole, the context ends
// in one of its six states, and every command reaches the bus.
TEST(ModesThreads, EventsFromSeveralThreads) {
    BusLog log;
    RecordingManager manager(log);
    ModeContext context(GLOBAL::UHF_PORTAL);
    context.setDispatcher(&manager);
    context.initialize();
    context.configured();

    runTogether({
        [&] {
            for (int i = 0; i < ROUNDS; ++i) context.startReading();
        },
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                context.readingStarted();
                context.readingStopped();
            }
        },
        [&] {
            for (int i = 0; i < ROUNDS; ++i) context.stopReading();
        },
        // The LLRP manager asks for the state while the others switch it; six separate
        // questions may see two different states, so only the final state is checked.
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                context.isStateInit();
                context.isStateReading();
                context.isStateRequestReading();
            }
        },
    });

    const int states = context.isStateInit() + context.isStateConfigure() + context.isStateIdle() +
                       context.isStateRequestReading() + context.isStateReading() +
                       context.isStateRequestStopReading();
    EXPECT_EQ(states, 1);
    for (const std::string& line : log.take()) {
        EXPECT_TRUE(line.find("StartReadingPortal") != std::string::npos ||
                    line.find("StopReadingPortal") != std::string::npos ||
                    line.find("ConfigurePortal") != std::string::npos ||
                    line.find("ResponseCommunicationStatus") != std::string::npos ||
                    line.find("SyslogConfig") != std::string::npos)
            << line;
    }
}

// The reader link sets the region of its capabilities object while other threads read it,
// copy it for their mode and ask which modes it offers.
// A start typed while the reader ends its ROSpec meets the end on another thread: however
// the two interleave, the start is held and run, or finds the stop over and runs at once,
// and the reader is asked to start exactly once.
TEST(ModesThreads, AStartMeetingTheEndOfAStopRunsExactlyOnce) {
    const std::string startLine = "send " + modes_test::nameOf<GLOBAL::CommandStartReadingExpert>() + " to LLRPM directed";
    for (int round = 0; round < 300; ++round) {
        BusLog log;
        RecordingManager manager(log);
        ModeContext context(GLOBAL::EXPERT);
        context.setDispatcher(&manager);
        context.setStateReading();
        context.stopReading();
        log.take();

        std::atomic<bool> go{false};
        std::thread reader([&] {
            while (!go.load()) {
            }
            context.readingStopped();
        });
        std::thread typist([&] {
            while (!go.load()) {
            }
            context.startReading();
        });
        go.store(true);
        reader.join();
        typist.join();

        const auto lines = log.take();
        ASSERT_EQ(std::count(lines.begin(), lines.end(), startLine), 1) << "round " << round;
        ASSERT_TRUE(context.isStateRequestReading()) << "round " << round;
    }
}

// The reverse request typed while the reader ends a transition that holds one: the typed
// request is the last word. Whatever the interleaving, the context either ends the
// transition with nothing more asked of the reader, or runs the held request and then holds
// the typed one for its end, so that once the reader answers, the reader does what was typed
// last. A request that ran in the state just switched to, before the held one had run,
// would be lost.
// The two directions are separate tests, so that they run side by side.
class ModesThreadsTyped : public ::testing::TestWithParam<bool> {};

TEST_P(ModesThreadsTyped, ARequestTypedWhileATransitionEndsIsTheLastWord) {
    const std::string startLine = "send " + modes_test::nameOf<GLOBAL::CommandStartReadingExpert>() + " to LLRPM directed";
    const std::string stopLine = "send " + modes_test::nameOf<GLOBAL::CommandStopReadingExpert>() + " to LLRPM directed";
    const bool lastIsStop = GetParam();
    for (int round = 0; round < 500; ++round) {
        BusLog log;
        RecordingManager manager(log);
        ModeContext context(GLOBAL::EXPERT);
        context.setDispatcher(&manager);
        if (lastIsStop) {
            // A stop under way with a start held behind it.
            context.setStateReading();
            context.stopReading();
            context.startReading();
        } else {
            // A start under way with a stop held behind it.
            context.setStateIdle();
            context.startReading();
            context.stopReading();
        }
        log.take();

        runTogether({[&] { lastIsStop ? context.readingStopped() : context.readingStarted(); },
                     [&] { lastIsStop ? context.stopReading() : context.startReading(); }});

        // Let the reader answer whatever is still under way.
        if (context.isStateRequestReading()) {
            context.readingStarted();
        } else if (context.isStateRequestStopReading()) {
            context.readingStopped();
        }
        if (context.isStateRequestReading()) {
            context.readingStarted();
        } else if (context.isStateRequestStopReading()) {
            context.readingStopped();
        }
        const auto lines = log.take();
        const auto starts = std::count(lines.begin(), lines.end(), startLine);
        const auto stops = std::count(lines.begin(), lines.end(), stopLine);
        if (lastIsStop) {
            ASSERT_TRUE(context.isStateIdle()) << "round " << round;
            ASSERT_EQ(starts, stops) << "round " << round;
        } else {
            ASSERT_TRUE(context.isStateReading()) << "round " << round;
            ASSERT_EQ(stops, starts) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModesThreads, ModesThreadsTyped, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "StopTypedWhileAStopEnds" : "StartTypedWhileAStartEnds");
                         });

TEST(ModesThreads, RegionSetWhileOthersRead) {
    const auto caps = GLOBAL::makeCapabilities();
    caps->setModelNumber(2001002);
    caps->setCountryCode(76);
    caps->setSimulatedDefaults();
    caps->setCountryCode(76);
    std::atomic<int> unexpected{0};

    runTogether({
        [&] {
            for (int i = 0; i < ROUNDS; ++i) caps->setRegion(i % 2 ? 13 : 29);
        },
        [&] {
            for (int i = 0; i < ROUNDS; ++i) {
                const int region = caps->getRegion();
                if (region != 0 && region != 13 && region != 29) ++unexpected;
                const auto modes = caps->getOperationModes();
                // Region 13 (country 76) or 29 or 0: a whole list of one of them, never a mix.
                if (modes.empty() || modes.front() != 0) ++unexpected;
            }
        },
        [&] {
            for (int i = 0; i < ROUNDS / 10; ++i) {
                const auto portal = GLOBAL::makeCapabilitiesForMode(caps, GLOBAL::UHF_PORTAL_PLUS);
                const std::size_t powers = portal->getTransmitPowerTable().size();
                // The wide window holds 87 levels, the narrow one 79.
                if (powers != 87 && powers != 79) ++unexpected;
                const auto copy = caps->clone();
                copy->getRegion();
            }
        },
    });
    EXPECT_EQ(unexpected.load(), 0);
}

// The current context as the web server and the cloud connection see it: they clone it on
// their own threads while the LLRP side reads its reader values and events arrive.
constexpr int CLONE_ROUNDS = 300;

TEST(ContextThreads, ClonesAndConversionsWhileTheReaderSideReads) {
    const auto caps = context_test::reader();
    for (int mode : {GLOBAL::EXPERT, GLOBAL::UHF_PORTAL_PLUS, GLOBAL::UHF_PORTAL_201}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto current = GLOBAL::createContext(caps, mode);
        // The Expert clone's tag-report rule must find the current context already in line.
        current->getDataFilterSettings()->setPeakFilter(1);
        const auto applied = GLOBAL::changeOperatingMode(current, mode);
        std::atomic<int> wrongModes{0};
        std::atomic<int> tagReportSum{0};

        auto cloner = [&] {
            for (int i = 0; i < CLONE_ROUNDS; ++i) {
                if (applied->clone()->getOperationMode() != mode) wrongModes.fetch_add(1);
            }
        };
        runTogether({
            cloner,
            cloner,
            [&] {
                for (int i = 0; i < CLONE_ROUNDS; ++i) {
                    tagReportSum.fetch_add(applied->getRFIDSettings()->getReaderSettings()->getTagReportSize());
                    applied->setGpi2State(i % 2 == 0);
                    applied->addConnectedAntenna(1);
                }
            },
            [&] {
                auto portalPlus = std::dynamic_pointer_cast<GLOBAL::ContextUHFPortalPlus>(applied);
                for (int i = 0; i < CLONE_ROUNDS; ++i) {
                    applied->setFirstStart(false);
                    if (portalPlus) {
                        portalPlus->setPortalSide(1 + i % 2);
                        portalPlus->setCrossingDone(i % 2 == 1);
                    }
                }
            },
        });
        EXPECT_EQ(wrongModes.load(), 0);
        // Expert reads one report per tag while its peak filter is on; the others have 1.
        EXPECT_EQ(tagReportSum.load(), mode == GLOBAL::EXPERT ? 0 : CLONE_ROUNDS);
        EXPECT_EQ(applied->getConnectedAntennas().size(), static_cast<std::size_t>(CLONE_ROUNDS));
    }
}

}  // namespace
