// The program in Tunnel2 mode against the simulated reader: two packs ride a conveyor past
// the pack sensor and the antennas, the encoder moves the pipeline, and a raw TCP client
// receives one reading window per pack with the tags the classifier accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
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

void storeTunnel2Configuration() {
    e2e::useDefaultConfiguration();
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::TUNNEL2);
    ASSERT_EQ(context->getOperationMode(), GLOBAL::TUNNEL2);
    auto reader = context->getRFIDSettings()->getReaderSettings();
    reader->setEncPulsesPerMeter(10.0f);
    reader->setDataOutputPoint(1.0f);
    reader->setTagReportSize(1);
    context->getDataOutputSettings()->setEnableReadingActivityMessage(true);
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

class Tunnel2EndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        e2e::useDefaultConfiguration();
        std::remove(GLOBAL::ETSI_CLASSIFIER_PATH.c_str());
        std::remove(GLOBAL::FCC_CLASSIFIER_PATH.c_str());
    }
};

TEST_F(Tunnel2EndToEnd, EachPackArrivesAsAWindowOfItsOwnTags) {
    ASSERT_NO_FATAL_FAILURE(storeTunnel2Configuration());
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
                                   "pack 2.5 0.4 " + PACK2_A + "\n",
                                   schedule, error))
        << error;
    ASSERT_TRUE(sim->setSchedule(schedule, error)) << error;

    // Windows as sets of tags, in arrival order.
    e2e::LineCounter lines;
    auto windows = [&] {
        std::vector<std::set<std::string>> out;
        bool open = false;
        for (const auto& line : lines.getLines()) {
            if (line == "<START>") {
                out.emplace_back();
                open = true;
            } else if (line == "<STOP>") {
                open = false;
            } else if (open && line.rfind("<", 0) != 0) {
                out.back().insert(line);
            }
        }
        return std::make_pair(out, open);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < deadline) {
        lines.add(client->readSome(100));
        const auto got = windows();
        if (got.first.size() >= 2 && !got.second) break;
    }
    const auto got = windows();
    EXPECT_EQ(got.first, (std::vector<std::set<std::string>>{{PACK1_A, PACK1_B}, {PACK2_A}}))
        << "lines:\n"
        << [&] {
               std::string all;
               for (const auto& l : lines.getLines()) all += l + "\n";
               return all;
           }() << program.output();
    EXPECT_TRUE(program.isRunning());
}

}  // namespace
