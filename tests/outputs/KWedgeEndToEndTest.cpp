// The program against the simulated reader with the keyboard wedge on: the fake keyboard
// tool at the reader's tool path (installed by the harness) gets one line per read, and no
// keep-alive, which nothing there could answer, while a raw TCP client gets them.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/Constants.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "outputs/KWedgeTranslation.h"
#include "settings/IDataOutputSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/FakeKeyboard.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KWedgeEndToEnd, EveryReadTheReaderReportsReachesTheKeyboardToolAsALine) {
    constexpr int kLayout = 2;  // the one that changes hex digits
    e2e::useDefaultConfiguration();
    const auto stored = GLOBAL::createContext(nullptr, GLOBAL::EXPERT);
    stored->getDataOutputSettings()->setEnableKeyboardWedge(true);
    stored->getDataOutputSettings()->setKeyboardWedgeLayout(kLayout);
    stored->getDataOutputSettings()->setDelayBetweenTagCodes(50);
    stored->getDataOutputSettings()->setKeepAlivePeriod(1);
    std::ofstream(GLOBAL::CONFIG_FILE_PATH) << stored->toXML();

    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.tags = e2e::population(5, 40);
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << "the reader port 5084 is taken: " << error;
    const CIM_Subsystem::KWedgeTranslation translation;
    std::set<std::string> typedEpcs;
    for (const auto& tag : setup.tags) typedEpcs.insert(translation.translate(e2e::hex(tag.epc), kLayout));

    const std::string logPath = std::string(TAVELIN_E2E_LOG_DIR) + "/end_to_end_kwedge.log";
    e2e::Program program(TAVELIN_PROGRAM, logPath);
    ASSERT_TRUE(program.isRunning());
    const test_support::FakeKeyboard keyboard(GLOBAL::HIDKEY_PATH);  // the harness's install
    ASSERT_TRUE(test_support::eventually([&] { return keyboard.starts().size() == 1u; }, test_support::kHangBoundMs)) << fileText(logPath);
    EXPECT_EQ(keyboard.starts()[0].arguments,
              (std::vector<std::string>{"SysLog=Debug", "ReportInterval=1", "KeyDelay=10,150"}));

    auto client = e2e::connectRaw(20000);
    ASSERT_TRUE(client) << "no raw TCP server; the program said:\n" << fileText(logPath);
    // The wedge's tool may start before the reader is configured, and a "*d" typed meanwhile
    // does nothing: reading is waited for rather than assumed to have begun.
    ASSERT_TRUE(e2e::startReading(*client, *sim))
        << "the reader never read; LLRP conversation:" << e2e::conversationTypes(*sim) << "\n" << fileText(logPath);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::string raw;
    while (std::chrono::steady_clock::now() < until) raw += client->readSome(100);
    client->write("*i\r\n");
    // A keep-alive every second, on the raw TCP port, and so all through the tool's start-up.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            raw += client->readSome(100);
            return raw.find("<KEEPALIVE>") != std::string::npos;
        },
        test_support::kHangBoundMs))
        << raw;
    ASSERT_TRUE(test_support::eventually([&] { return e2e::readerDone(*sim); }, 5000)) << fileText(logPath);
    const auto reads = sim->readsReported();
    ASSERT_LT(reads, 2000u) << "more than the wedge admits while its tool starts up";

    // The tool types nothing for its start-up pause of 20 seconds, then every queued line.
    ASSERT_TRUE(test_support::eventually([&] { return keyboard.lines().size() >= reads; }, 45000))
        << keyboard.lines().size() << " of " << reads << " lines\n" << fileText(logPath);
    const auto lines = keyboard.lines();
    EXPECT_EQ(lines.size(), reads);
    for (const auto& line : lines) {
        ASSERT_EQ(typedEpcs.count(line), 1u) << "not a tag line: " << line;
    }
    EXPECT_TRUE(program.isRunning());
}

}  // namespace
