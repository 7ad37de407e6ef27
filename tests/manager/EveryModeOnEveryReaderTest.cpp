// For every reader the simulator can be and every mode that reader offers: a fresh context
// passes the check, configures the strict simulated reader (which refuses what a reader
// refuses), is saved, comes back equal after a restart through the real files, and reads
// tags when a user starts reading: "*d" on the raw TCP port, or the reader's inputs where
// they drive the mode (cabinet door, portal sensors, conveyor). Then the same for contexts made from random web API documents: those the
// check accepts must configure the reader too.

#include "tests/manager/ReaderManagerTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include <unistd.h>

#include <rapidjson/document.h>

#include "core/Constants.h"
#include "llrp/LLRPProtocol.h"
#include "llrp/ReaderChecker.h"
#include "modes/ModeTable.h"
#include "outputs/RawTCPOutput.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/IROFRFIDSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/OperationMode.h"
#include "sim/ConveyorRun.h"
#include "sim/TagSchedule.h"
#include "tests/dm/Tunnel2TestSupport.h"
#include "tests/support/Loopback.h"
#include "web/json/Configuration.h"
#include "web/json/ConfigurationMapping.h"

using namespace ReaderManagerTest;

namespace {

const char* const EPC_ONE = "300833b2ddd9014000000001";
const char* const EPC_TWO = "300833b2ddd9014000000002";

SIM::SimTag tagOf(const char* hex) {
    SIM::SimTag tag;
    std::string error;
    EXPECT_TRUE(SIM::parseTag(std::string(hex) + " rssi=-50 rate=100", tag, error)) << error;
    return tag;
}

const char* modeName(int mode) {
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(mode);
    return row != nullptr ? row->name : "?";
}

class EveryModeOnEveryReader : public StartedManager, public ::testing::WithParamInterface<std::string> {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        EXPECT_TRUE(SIM::namedProfile(GetParam(), setup.profile));
        setup.tags = {tagOf(EPC_ONE), tagOf(EPC_TWO)};
        return setup;
    }

    void SetUp() override {
        // Tunnel2 loads its model when its context is applied, before a pack runs: the model
        // is in place before any context, whatever other tests left or removed before.
        ASSERT_NO_FATAL_FAILURE(installAcceptingClassifiers());
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        rawPort = test_support::freePort();
    }

    // The raw TCP output on this test's own port, printing every tag.
    void printOnOwnPort(INTERFACES::IContext& context) const {
        context.getSystemSettings()->setEnabledRawTcpSocket(true);
        context.getSystemSettings()->setTcpPort(rawPort);
        context.getDataOutputSettings()->setEnableRawTcpEpcPrint(true);
    }

    bool rospecAdded(int mode) const {
        return sim->rospecStates().count(LLRP_Subsystem::rospecIdOf(mode)) != 0;
    }

    // Stops the manager and starts a new one on the same files, as a restart of the program.
    void restart() {
        ++starts;
        manager->getLLRPManager()->setDeleteWaitMs(200);
        manager.reset();
        // A reader takes one client: the new link is turned away while the reader has not
        // yet seen the old one close.
        ASSERT_TRUE(test_support::eventually([&] { return !sim->isClientConnected(); }, test_support::kHangBoundMs));
        manager = makeManager(sim->getPort());
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs, starts)) << logText();
    }

    // Applies `context` as the output hub passes a checked one on (a copy, with the reader's
    // own state of the context in force: its network section and antennas), waits for the
    // reader's answer to its ADD_ROSPEC and expects the reader to have taken it.
    void applyAndExpectConfigured(const std::shared_ptr<INTERFACES::IContext>& context) {
        const int mode = context->getOperationMode();
        const auto refusedBefore = sim->refusedCount();
        const std::size_t after = sim->conversation().size();
        ++applied;
        const auto copy = context->clone();
        copy->keepReaderStateOf(*manager->getContext());
        manager->update(copy);
        ASSERT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 5000, applied)) << logText();
        ASSERT_TRUE(sim->waitForSent(LLRP::ADD_ROSPEC_RESPONSE, 5000, after))
            << "no ROSpec reached the reader; " << logText();
        EXPECT_EQ(sim->refusedCount(), refusedBefore) << logText();
        EXPECT_TRUE(eventually([&] { return rospecAdded(mode); }, 5000));
    }

    // Sets a reader input and waits until the context in force has seen it: the product
    // follows the reader's inputs through its GPI events only.
    void setInput(int port, bool high) {
        sim->setGpi(static_cast<std::uint16_t>(port), high);
        ASSERT_TRUE(eventually([&] { return gpiState(*manager->getContext(), port) == high; }, 5000))
            << "GPI " << port << " never reached the program as " << high << "; " << logText();
    }

    static bool gpiState(INTERFACES::IContext& context, int port) {
        switch (port) {
            case 1: return context.getGpi1State();
            case 2: return context.getGpi2State();
            case 3: return context.getGpi3State();
            default: return context.getGpi4State();
        }
    }

    // What a user does to get tags in `mode`, with the raw TCP client already connected:
    // "*d" where the client starts reading, the reader's inputs where they do.
    void startAsAUserWould(int mode, test_support::TcpClient& client) {
        const auto context = manager->getContext();
        switch (mode) {
            case GLOBAL::UHF_CAB:
            case GLOBAL::UHF_LITE_CAB:
                // A cabinet reads only while its door input (GPI 2) is high; with it low a
                // "*d" is held and nothing reaches the reader. GPI 1 going high then starts
                // the run "*d" asked for (Cab reads only with GPI 1 high).
                ASSERT_NO_FATAL_FAILURE(setInput(1, false));
                ASSERT_NO_FATAL_FAILURE(setInput(2, true));
                client.write("*d\r\n");
                ASSERT_NO_FATAL_FAILURE(setInput(1, true));
                return;
            case GLOBAL::UHF_PORTAL_PLUS:
                // Both sides clear and the network input up, then a person covers side A.
                ASSERT_NO_FATAL_FAILURE(setInput(4, true));
                ASSERT_NO_FATAL_FAILURE(setInput(1, true));
                ASSERT_NO_FATAL_FAILURE(setInput(2, true));
                sim->setGpi(1, false);
                return;
            case GLOBAL::TUNNEL2:
                ASSERT_NO_FATAL_FAILURE(runAPackAlongTheConveyor(*context));
                return;
            default:
                break;
        }
        const auto rfid = context->getRFIDSettings();
        const auto startStop = rfid ? rfid->getStartStopSettings() : nullptr;
        const auto readsBefore = sim->readsReported();
        if (startStop && startStop->getStartCondition() == 3) {
            // A GPI start trigger: the edge it waits for.
            ASSERT_NO_FATAL_FAILURE(
                edge(startStop->getStartGpiPort(), startStop->getStartActiveEdge() == 1));
        } else {
            client.write("*d\r\n");
        }
        if (mode != GLOBAL::ROF) {
            return;
        }
        // ROF delivers an item's selected reads when the item reaches the stop point, by the
        // stop trigger's edge or "*i" where there is none. It looks for them in the window
        // when the item passed the main antenna: the antenna's distance from the stop point
        // at the belt's speed before the stop. The tags are read from the start, so the
        // item has passed the antenna once the reader has read for that long and a little
        // more (the item's half width).
        ASSERT_TRUE(eventually([&] { return sim->readsReported() > readsBefore; }, 5000)) << logText();
        const auto firstReads = std::chrono::steady_clock::now();
        const auto rof = rfid->getROFRFIDSettings();
        ASSERT_NE(rof, nullptr);
        const auto travel = std::chrono::milliseconds(
            rof->getConveyorMode() == 1
                ? static_cast<int>(1000.0f * (rof->getMainAntennaDistance() + rof->getGarmentWidth()) /
                                   rof->getConveyorSpeed())
                : rof->getMainAntennaInterval() + rof->getGarmentWindow());
        ASSERT_LT(travel, std::chrono::seconds(10));
        // Not a wait for another thread: the item's travel is time the program measures.
        std::this_thread::sleep_until(firstReads + travel);
        if (startStop && startStop->getStopCondition1() == 2) {
            ASSERT_NO_FATAL_FAILURE(edge(startStop->getStopGpiPort(), startStop->getStopActiveEdge() == 1));
        } else {
            client.write("*i\r\n");
        }
    }

    // An edge of a reader input towards `high`, from the other level the program has seen.
    void edge(int port, bool high) {
        ASSERT_NO_FATAL_FAILURE(setInput(port, !high));
        sim->setGpi(static_cast<std::uint16_t>(port), high);
    }

    // One pack with both tags rides the conveyor past the pack sensor and the antennas, its
    // encoder set as the context counts pulses.
    void runAPackAlongTheConveyor(INTERFACES::IContext& context) {
        ASSERT_NO_FATAL_FAILURE(installAcceptingClassifiers());
        const auto reader = context.getRFIDSettings()->getReaderSettings();
        std::string error;
        SIM::TagSchedule schedule;
        ASSERT_TRUE(SIM::parseConveyor("speed = 1.0\npulses_per_metre = " +
                                           std::to_string(reader->getEncPulsesPerMeter()) +
                                           "\nstep_ms = 5\npack 0.5 0.3 " + EPC_ONE + " " + EPC_TWO + "\n",
                                       schedule, error))
            << error;
        ASSERT_TRUE(sim->setSchedule(schedule, error)) << error;
    }

    // Tunnel2 delivers what its classifier accepts; it reads the model from the reader's own
    // paths, which in a test build lie under the build's root prefix. A model that accepts
    // every tag goes there (renamed into place whole: other readers of this test may load it
    // meanwhile), and stays, as a reader keeps its model.
    static void installAcceptingClassifiers() {
        ASSERT_FALSE(GLOBAL::ROOT_PREFIX.empty()) << "a test build has a root prefix for the reader's paths";
        for (const auto& path : {GLOBAL::ETSI_CLASSIFIER_PATH, GLOBAL::FCC_CLASSIFIER_PATH}) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const std::string temporary = path + "." + std::to_string(::getpid());
            tunnel2test::writeFile(temporary, tunnel2test::biasOnlyModel(3.0f));
            ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << path;
        }
    }

    // Connects to the raw TCP port, starts reading as a user would and waits for a tag line;
    // "*i" after it.
    void expectTagsDelivered(int mode) {
        const int clientsBefore = log.count("RAW: socket incoming connection", GLOBAL::INFO);
        test_support::TcpClient client(rawPort);
        ASSERT_TRUE(client.isConnected());
        // The output takes the client before anything is asked of the reader: a tag line
        // written before it was accepted would not reach it.
        ASSERT_TRUE(log.waitFor("RAW: socket incoming connection", GLOBAL::INFO, 5000, clientsBefore + 1)) << logText();
        std::string received;
        ASSERT_NO_FATAL_FAILURE(startAsAUserWould(mode, client));
        const bool read = eventually(
            [&] {
                received += client.readSome(50);
                return received.find(EPC_ONE) != std::string::npos || received.find(EPC_TWO) != std::string::npos;
            },
            15000);
        client.write("*i\r\n");
        EXPECT_TRUE(read) << "no tag line; received '" << received << "'; the reader reported "
                          << sim->readsReported() << " reads; it received:"
                          << [&] {
                                 std::string text;
                                 for (const auto& m : test_support::messagesReceivedBy(*sim)) text += " " + m;
                                 return text;
                             }()
                          << "\n" << logText();
    }

    int rawPort = 0;
    int starts = 1;
    int applied = 0;
};

TEST_P(EveryModeOnEveryReader, AFreshContextOfEveryOfferedModeRunsOnTheReaderAndSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(startManager());
    const auto reader = manager->getCapabilities();
    ASSERT_NE(reader, nullptr);
    LLRP_Subsystem::ReaderChecker checker;
    for (int mode : reader->getOperationModes()) {
        if (mode == GLOBAL::DISABLED) {
            continue;  // no ROSpec, never saved
        }
        SCOPED_TRACE(std::string(GetParam()) + " / " + modeName(mode));
        const auto forMode = GLOBAL::makeCapabilitiesForMode(reader, mode);
        const auto fresh = GLOBAL::createContext(forMode, mode);
        ASSERT_EQ(fresh->getOperationMode(), mode);
        printOnOwnPort(*fresh);
        const auto error = checker.check(fresh, forMode);
        EXPECT_EQ(error, nullptr) << (error ? error->toString() : "");
        if (error) {
            continue;
        }
        // The reader's inputs keep the levels the mode before left them at, as wired inputs
        // do: each mode is tried from inputs at rest.
        for (std::uint16_t port = 1; port <= 4; ++port) sim->setGpi(port, false);
        ASSERT_NO_FATAL_FAILURE(applyAndExpectConfigured(fresh));
        // The context as it was applied and saved (the start-up filled in what the reader
        // shell tells, such as the MAC address).
        const std::string applied = manager->getContext()->toXML();
        const std::string saved = readFile(mainPath);
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_NE(manager->getContext(), nullptr);
        EXPECT_EQ(manager->getContext()->getOperationMode(), mode);
        EXPECT_EQ(manager->getContext()->toXML(), applied);
        EXPECT_EQ(readFile(mainPath), saved) << "the start-up wrote the files over";
        ASSERT_TRUE(eventually(
            [&] {
                const auto context = manager->getContext();
                return rospecAdded(mode) && !context->isStateInit() && !context->isStateConfigure();
            },
            5000))
            << logText();
        expectTagsDelivered(mode);
    }
}

// ---- random web API documents ---------------------------------------------------------------

// Changes the numbers and flags of the RFID member of a configuration document at random:
// to values that lie at and beyond the edges of what a reader takes (indexes 0 and past
// the tables, RF modes, channel numbers, population types), and cuts lists short.
class DocumentShaker {
public:
    explicit DocumentShaker(std::uint32_t seed) : random(seed) {}

    void shake(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
        if (value.IsObject()) {
            for (auto& member : value.GetObject()) shake(member.value, allocator);
        } else if (value.IsArray()) {
            if (value.Size() > 0 && chance(8)) value.PopBack();
            for (auto& element : value.GetArray()) shake(element, allocator);
        } else if (value.IsBool()) {
            if (chance(4)) value.SetBool(!value.GetBool());
        } else if (value.IsNumber()) {
            if (chance(4)) {
                static const int CHOICES[] = {-1, 0, 1, 2, 3, 4, 5, 7, 8, 42, 43, 50, 87, 88, 1000, 1002, 2950, 3025, 3150, 3250, 65535};
                value.SetInt(CHOICES[random() % (sizeof CHOICES / sizeof CHOICES[0])]);
            }
        }
    }

private:
    bool chance(unsigned oneIn) { return random() % oneIn == 0; }
    std::mt19937 random;
};

TEST_P(EveryModeOnEveryReader, RandomWebDocumentsThatPassTheCheckConfigureTheReader) {
    constexpr int DOCUMENTS_PER_MODE = 6;
    ASSERT_NO_FATAL_FAILURE(startManager());
    const auto reader = manager->getCapabilities();
    ASSERT_NE(reader, nullptr);
    LLRP_Subsystem::ReaderChecker checker;
    // One fixed seed per reader: a failure comes back on the next run.
    DocumentShaker shaker(static_cast<std::uint32_t>(std::hash<std::string>{}(GetParam())));
    int accepted = 0;
    for (int mode : reader->getOperationModes()) {
        if (mode == GLOBAL::DISABLED) continue;
        const auto forMode = GLOBAL::makeCapabilitiesForMode(reader, mode);
        for (int n = 0; n < DOCUMENTS_PER_MODE; ++n) {
            auto context = GLOBAL::createContext(forMode, mode);
            printOnOwnPort(*context);
            rapidjson::Document document;
            document.Parse(contextToConfiguration(context, forMode)->toJson().c_str());
            ASSERT_FALSE(document.HasParseError());
            ASSERT_TRUE(document.HasMember("rfid_settings"));
            shaker.shake(document["rfid_settings"], document.GetAllocator());
            const auto configuration = std::make_shared<Configuration>(Configuration::fromJson(document));
            SCOPED_TRACE(std::string(GetParam()) + " / " + modeName(mode) + ": " + configuration->toJson());
            configurationToContext(configuration, context, forMode);
            if (checker.check(context, forMode)) {
                continue;  // refused with a message; nothing reaches the reader
            }
            ++accepted;
            ASSERT_NO_FATAL_FAILURE(applyAndExpectConfigured(context));
        }
    }
    // The shaking leaves a fair share acceptable, or the test would prove nothing.
    EXPECT_GT(accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, EveryModeOnEveryReader, ::testing::ValuesIn(SIM::namedProfiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
