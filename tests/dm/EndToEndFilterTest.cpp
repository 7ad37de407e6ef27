// The program against the simulated reader, seen from a raw TCP client, with software code
// masks and the lock-code filter in its stored configuration.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/Constants.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/IDataFilterSettings.h"
#include "settings/OperationMode.h"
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

// Expert mode; on antenna 1 only EPCs that begin with 3008 pass, except one excluded tag;
// a tag that was reported stays locked for an hour.
void storeFilteringConfiguration(const std::string& excluded) {
    e2e::useDefaultConfiguration();
    auto context = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    auto filter = context->getDataFilterSettings();
    filter->setLockCodeMode(1);
    filter->setTimeWindowDuration(3600);
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 0, excluded, {true, false, false, false}});
    filter->addSwCodemask({true, 1, "3008", {true, false, false, false}});
    std::ofstream(GLOBAL::CONFIG_FILE_PATH) << context->toXML();
}

TEST(FilteringEndToEnd, ARawTcpClientGetsEachTagThatPassesTheCodeMasksOnce) {
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.tags = e2e::population(4, 40);  // 300833b2ddd90140000000NN
    for (int i = 0; i < 3; ++i) {
        SIM::SimTag other;
        other.epc = {0xe2, 0x80, 0x11, 0x60, 0x60, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i)};
        other.antenna = 1;
        other.readsPerSecond = 40;
        setup.tags.push_back(other);
    }
    const std::string excluded = e2e::hex(setup.tags[3].epc);
    std::set<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(e2e::hex(setup.tags[static_cast<std::size_t>(i)].epc));
    storeFilteringConfiguration(excluded);

    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_filtering.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << fileText(logPath);

    e2e::LineCounter lines;
    // One reading window; `linesWanted` is how many lines there are to be once its reads
    // have been handled (a slow machine may deliver them well after the reader stopped).
    auto readRound = [&](std::size_t linesWanted) {
        const auto before = sim->readsReported();
        ASSERT_TRUE(e2e::startReading(*client, *sim))
            << "the reader never read; LLRP conversation:" << e2e::conversationTypes(*sim) << "\n"
            << fileText(logPath);
        EXPECT_TRUE(test_support::eventually(
            [&] {
                lines.add(client->readSome(50));
                return sim->readsReported() >= before + 7 * 5;
            },
            10000))
            << fileText(logPath);
        client->write("*i\r\n");
        ASSERT_TRUE(test_support::eventually([&] { return e2e::readerDone(*sim); }, 5000)) << fileText(logPath);
        EXPECT_TRUE(test_support::eventually(
            [&] {
                lines.add(client->readSome(50));
                return lines.count() >= linesWanted;
            },
            10000));
        for (std::string chunk = client->readAll(500); !chunk.empty(); chunk = client->readAll(500)) lines.add(chunk);
    };

    ASSERT_NO_FATAL_FAILURE(readRound(expected.size()));
    std::map<std::string, int> seen;
    for (const auto& line : lines.getLines()) ++seen[line];
    EXPECT_EQ(lines.count(), expected.size()) << fileText(logPath);
    for (const auto& epc : expected) {
        EXPECT_EQ(seen[epc], 1) << epc;
    }

    // A second window: every tag that passes is still locked.
    const auto firstRound = lines.count();
    ASSERT_NO_FATAL_FAILURE(readRound(firstRound));
    EXPECT_EQ(lines.count(), firstRound);
    EXPECT_GE(sim->readsReported(), 2u * 7u * 5u);
    EXPECT_TRUE(program.isRunning());
}

}  // namespace
