#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/EndToEndHarness.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README's run, checked: the program reads from the simulated reader and a raw TCP
// client gets one line per read the reader reported, started and stopped by the client's
// own text commands.
TEST(EndToEnd, EveryReadTheReaderReportsReachesARawTcpClientAsALine) {
    e2e::useDefaultConfiguration();
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.tags = e2e::population(5, 40);
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    const auto& tags = setup.tags;
    std::set<std::string> epcs;
    for (const auto& tag : tags) epcs.insert(e2e::hex(tag.epc));

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_program.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << fileText(logPath);

    e2e::LineCounter lines;
    // Nothing is read before the client asks.
    lines.add(client->readAll(500));
    EXPECT_EQ(lines.count(), 0u);
    EXPECT_EQ(sim->readsReported(), 0u);

    client->write("*d\r\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) lines.add(client->readSome(100));
    EXPECT_GT(lines.count(), 0u) << fileText(logPath);

    client->write("*i\r\n");
    EXPECT_TRUE(test_support::eventually([&] { return e2e::readerIdle(*sim); }, 5000));
    // The last lines are still on their way.
    for (std::string chunk = client->readAll(500); !chunk.empty(); chunk = client->readAll(500)) lines.add(chunk);

    EXPECT_EQ(lines.count(), sim->readsReported());
    RecordProperty("lines", static_cast<int>(lines.count()));
    for (const auto& line : lines.getLines()) {
        ASSERT_EQ(epcs.count(line), 1u) << "not a tag line: " << line;
    }

    // Stopped: no more reads, no more lines.
    const auto reported = sim->readsReported();
    lines.add(client->readAll(700));
    EXPECT_EQ(sim->readsReported(), reported);
    EXPECT_EQ(lines.count(), reported);
    EXPECT_TRUE(program.isRunning());
}

}  // namespace
