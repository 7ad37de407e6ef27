// For every reader the simulator can be and every mode that reader offers: a fresh context
// passes the check, configures the strict simulated reader (which refuses what a reader
// refuses), is saved, comes back equal after a restart through the real files, and reads
// tags on "*d". Then the same for contexts made from random web API documents: those the
// check accepts must configure the reader too.

#include "tests/manager/ReaderManagerTestSupport.h"

#include <random>

#include <rapidjson/document.h>

#include "llrp/LLRPProtocol.h"
#include "llrp/ReaderChecker.h"
#include "modes/ModeTable.h"
#include "outputs/RawTCPOutput.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/OperationMode.h"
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
        manager = makeManager(sim->getPort());
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, 8000, starts)) << logText();
    }

    // Applies `context` as the output hub passes a checked one on, waits for the reader's
    // answer to its ADD_ROSPEC and expects the reader to have taken it.
    void applyAndExpectConfigured(const std::shared_ptr<INTERFACES::IContext>& context) {
        const int mode = context->getOperationMode();
        const auto refusedBefore = sim->refusedCount();
        const std::size_t after = sim->conversation().size();
        ++applied;
        manager->update(context->clone());
        ASSERT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 5000, applied)) << logText();
        ASSERT_TRUE(sim->waitForSent(LLRP::ADD_ROSPEC_RESPONSE, 5000, after))
            << "no ROSpec reached the reader; " << logText();
        EXPECT_EQ(sim->refusedCount(), refusedBefore) << logText();
        EXPECT_TRUE(eventually([&] { return rospecAdded(mode); }, 5000));
    }

    // Types "*d" on the raw TCP port and waits for a tag line; "*i" after it.
    void expectTagsOnStart() {
        test_support::TcpClient client(rawPort);
        ASSERT_TRUE(client.isConnected());
        std::string received;
        client.write("*d\r\n");
        const bool read = eventually(
            [&] {
                received += client.readSome(50);
                return received.find(EPC_ONE) != std::string::npos || received.find(EPC_TWO) != std::string::npos;
            },
            5000);
        client.write("*i\r\n");
        EXPECT_TRUE(read) << "no tag line after *d; received '" << received << "'; " << logText();
    }

    // Modes whose reading the reader's inputs drive rather than "*d" alone: the cabinets'
    // door (GPI 1 and 2), the ZAV OdodazUvez crossing, ROF's item sensor and the Tunnel2
    // conveyor. They are checked up to the reader holding their ROSpec.
    static bool sensorDriven(int mode) {
        return mode == GLOBAL::UHF_CAB || mode == GLOBAL::UHF_LITE_CAB || mode == GLOBAL::UHF_PORTAL_PLUS ||
               mode == GLOBAL::ROF || mode == GLOBAL::TUNNEL2;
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
        if (!sensorDriven(mode)) {
            expectTagsOnStart();
        }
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
