// The program in ROF mode against the simulated reader: items pass the main antenna on a
// conveyor as the reader's tag schedule plays them, a GPI edge marks one item at the stop
// point, and a raw TCP client receives the reads the zone analysis selected for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "sim/TagSchedule.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

const std::string ITEM_A = "300833b2ddd90140000000a1";
const std::string ITEM_B = "300833b2ddd90140000000b2";
const std::string BEFORE = "300833b2ddd9014000000011";
const std::string AFTER = "300833b2ddd9014000000022";

// ROF started at once, each acquisition ended by a rising edge on GPI 1 and the next one
// opened after its analysis; every candidate reported, best score first.
void storeRofConfiguration() {
    e2e::useDefaultConfiguration();
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::ROF);
    ASSERT_EQ(context->getOperationMode(), GLOBAL::ROF);
    auto rfid = context->getRFIDSettings();
    auto startStop = rfid->getStartStopSettings();
    startStop->setStartCondition(1);
    startStop->setStopCondition1(2);
    startStop->setStopGpiPort(1);
    startStop->setStopActiveEdge(1);
    startStop->setStopGpiDelay(0);
    rfid->getReaderSettings()->setTagReportSize(1);
    for (const auto& port : rfid->getAntennas()) {
        port->setEnabledAntenna(port->getAntennaPort() == 1);
        port->setSniffAntenna(false);
    }
    rfid->getROFRFIDSettings()->setOutputCondition(4);
    context->getDataOutputSettings()->setEnableReadingActivityMessage(true);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_FILE_PATH).save(context);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_SHADOW_FILE_PATH).save(context);
}

// Steps of 50 ms; the stop edge at step 40 puts the analysis window (1.3 s to 0.7 s before
// the stop with the default geometry) on steps 14 to 26. Item A peaks at step 20, item B
// reads more evenly; a tag of the item before and one of the item after stay out.
std::string conveyorSchedule() {
    std::string s = "step_ms = 50\n";
    for (int step = 4; step <= 8; ++step) s += std::to_string(step) + " 1 " + BEFORE + ":-52\n";
    const int a[] = {-60, -55, -50, -55, -60};
    for (int i = 0; i < 5; ++i) s += std::to_string(18 + i) + " 1 " + ITEM_A + ":" + std::to_string(a[i]) + "\n";
    const int b[] = {-62, -58, -61};
    for (int i = 0; i < 3; ++i) s += std::to_string(19 + i) + " 1 " + ITEM_B + ":" + std::to_string(b[i]) + "\n";
    for (int step = 30; step <= 34; ++step) s += std::to_string(step) + " 1 " + AFTER + ":-50\n";
    s += "40 gpi 1 1\n";
    return s;
}

// Leaves no ROF configuration behind for the next program run.
class RofEndToEnd : public ::testing::Test {
protected:
    void TearDown() override { e2e::useDefaultConfiguration(); }
};

TEST_F(RofEndToEnd, AGpiStopDeliversTheSelectedReadsOfItsItemToARawTcpClient) {
    ASSERT_NO_FATAL_FAILURE(storeRofConfiguration());
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/rof_end_to_end_program.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << program.output();
    ASSERT_TRUE(test_support::eventually([&] { return sim->rospecStates()[111] == 2; }, test_support::kHangBoundMs))
        << "the ROF ROSpec does not run; the program said:\n" << program.output();

    SIM::TagSchedule schedule;
    ASSERT_TRUE(SIM::parseSchedule(conveyorSchedule(), schedule, error)) << error;
    ASSERT_TRUE(sim->setSchedule(schedule, error)) << error;

    // Everything up to the window the analysis opens again.
    e2e::LineCounter lines;
    // The first window opens when the ROSpec is configured: its "<START>" reaches the client
    // only when the client was connected by then, which is a matter of timing.
    auto seen = [&] {
        std::vector<std::string> out;
        for (const auto& line : lines.getLines()) {
            if (line.rfind("<GPI", 0) == 0 || (out.empty() && line == "<START>")) continue;
            out.push_back(line);
        }
        return out;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        lines.add(client->readSome(100));
        const auto got = seen();
        if (got.size() >= 2 && got[got.size() - 2] == "<STOP>" && got.back() == "<START>") break;
    }
    EXPECT_EQ(seen(), (std::vector<std::string>{ITEM_A, ITEM_B, "<STOP>", "<START>"})) << program.output();
    EXPECT_TRUE(program.isRunning());
}

}  // namespace
