// The program in Tunnel2 mode against the simulated reader: three packs ride a conveyor past
// the pack sensor and the antennas, the encoder moves the pipeline, and a raw TCP client
// receives one reading window per pack with the tags the classifier accepted: framed by the
// marker lines with the reading-activity setting on, the tags alone with it off (a fresh
// configuration's).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "sim/ConveyorRun.h"
#include "tests/dm/Tunnel2TestSupport.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

const std::string PACK1_A = "300833b2ddd9014000000a01";
const std::string PACK1_B = "300833b2ddd9014000000a02";
const std::string PACK2_A = "300833b2ddd9014000000b01";
const std::string PACK3_A = "300833b2ddd9014000000c01";

void storeTunnel2Configuration(bool activityLines) {
    e2e::useDefaultConfiguration();
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::TUNNEL2);
    ASSERT_EQ(context->getOperationMode(), GLOBAL::TUNNEL2);
    auto reader = context->getRFIDSettings()->getReaderSettings();
    reader->setEncPulsesPerMeter(10.0f);
    reader->setDataOutputPoint(1.0f);
    reader->setTagReportSize(1);
    ASSERT_FALSE(context->getDataOutputSettings()->getEnableReadingActivityMessage()) << "on in a fresh configuration";
    if (activityLines) context->getDataOutputSettings()->setEnableReadingActivityMessage(true);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_FILE_PATH).save(context);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_SHADOW_FILE_PATH).save(context);
}

// Both model files accept every tag near a pack: which tags are near is the pipeline's part.
void storeModels() {
    for (const auto& path : {GLOBAL::ETSI_CLASSIFIER_PATH, GLOBAL::FCC_CLASSIFIER_PATH}) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        tunnel2test::writeFile(path, tunnel2test::biasOnlyModel(3.0f));
    }
}

// The reading-activity setting on, or off as a fresh configuration has it.
class Tunnel2EndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::ETSI_CLASSIFIER_PATH.c_str());
        std::remove(GLOBAL::FCC_CLASSIFIER_PATH.c_str());
    }
};

TEST_P(Tunnel2EndToEnd, EachPackArrivesAsAWindowOfItsOwnTags) {
    const bool activityLines = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeTunnel2Configuration(activityLines));
    storeModels();
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/tunnel2_end_to_end_program.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << program.output();
    ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStates()[112] == 2; }, test_support::kHangBoundMs))
        << "the Tunnel2 ROSpec does not run; the program said:\n" << program.output();

    SIM::TagSchedule schedule;
    ASSERT_TRUE(SIM::parseConveyor("speed = 1.0\npulses_per_metre = 10\nstep_ms = 5\n"
                                   "pack 0.5 0.3 " + PACK1_A + " " + PACK1_B + "\n"
                                   "pack 2.5 0.4 " + PACK2_A + "\n"
                                   "pack 4.5 0.3 " + PACK3_A + "\n",
                                   schedule, error))
        << error;
    ASSERT_TRUE(sim->setSchedule(schedule, error)) << error;

    // Each line as what it shows, a marker as it is and a tag as its pack, up to the last
    // pack's tag: every line of the packs before it, and whatever framed them, came before it.
    const auto packOf = [](const std::string& line) -> std::string {
        if (line == PACK1_A || line == PACK1_B) return "pack 1";
        if (line == PACK2_A) return "pack 2";
        if (line == PACK3_A) return "pack 3";
        return line;
    };
    e2e::LineCounter lines;
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::kHangBoundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        lines.add(client->readSome(100));
        seen.clear();
        for (const auto& line : lines.getLines()) seen.push_back(packOf(line));
        const auto last = std::find(seen.begin(), seen.end(), "pack 3");
        if (last != seen.end()) {
            seen.erase(last + 1, seen.end());
            break;
        }
    }
    const std::vector<std::string> expected =
        activityLines ? std::vector<std::string>{"<START>", "pack 1", "pack 1", "<STOP>", "<START>", "pack 2", "<STOP>",
                                                 "<START>", "pack 3"}
                      : std::vector<std::string>{"pack 1", "pack 1", "pack 2", "pack 3"};
    EXPECT_EQ(seen, expected) << "lines:\n"
                              << [&] {
                                     std::string all;
                                     for (const auto& l : lines.getLines()) all += l + "\n";
                                     return all;
                                 }() << program.output();
    EXPECT_TRUE(program.isRunning());
}

INSTANTIATE_TEST_SUITE_P(ReadingActivityLines, Tunnel2EndToEnd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "on" : "off"); });

}  // namespace
