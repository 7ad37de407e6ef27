// The program as shipped: no arguments, the reader's LLRP server on 127.0.0.1:5084 (played
// by the simulator), its web server on 8088, its files under the build's root prefix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Loopback.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

using e2e::kReaderPort;
using e2e::kWebPort;
using test_support::bindLoopback;
using test_support::eventually;
using test_support::httpGet;
using test_support::portFree;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(kReaderPort) || !portFree(kWebPort)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ::mkdir(GLOBAL::rootPath("/cust").c_str(), 0755);
        e2e::useDefaultConfiguration();
    }
};

TEST_F(ProgramTest, WithoutAReaderItEndsWithStatusOneAfterStartingTheWebServer) {
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    EXPECT_EQ(program.waitForExit(10000), 1);
    EXPECT_NE(program.output().find("Web server listening on ports 8088"), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("Mac: "), std::string::npos);
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH));
}

TEST_F(ProgramTest, TheWebServerAnswersWhileTheReaderKeepsSilent) {
    // Accepts the connection but never greets, as a reader that hangs.
    const int silentReader = bindLoopback(kReaderPort, true);
    ASSERT_GE(silentReader, 0);
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    EXPECT_TRUE(eventually([] { return httpGet(kWebPort, "/").rfind("HTTP/1.0 ", 0) == 0; }, 4000));
    EXPECT_EQ(program.waitForExit(15000), 1);
    ::close(silentReader);
}

TEST_F(ProgramTest, StartsAgainstTheReaderSavesItsConfigurationAndConfiguresTheReader) {
    test_support::SimulatorSetup setup;
    setup.port = kReaderPort;
    std::string error;
    const auto reader = test_support::startSimulator(setup, error);
    ASSERT_TRUE(reader) << error;
    e2e::Program program(TAVELIN_PROGRAM);
    ASSERT_TRUE(program.isStarted());
    EXPECT_TRUE(program.printed("Mac: ", 10000)) << program.output();
    ASSERT_TRUE(eventually([] { return GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH); }, 10000));
    std::string main;
    std::string shadow;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, main);
    GLOBAL::readWholeFile(GLOBAL::CONFIG_SHADOW_FILE_PATH, shadow);
    EXPECT_NE(main.find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(main, shadow);
    // The reader received the Expert mode's ROSpec.
    EXPECT_TRUE(eventually([&] { return !reader->rospecStates().empty(); }, 10000));
    EXPECT_EQ(program.waitForExit(200), -1) << "the program ended: " << program.output();
    reader->stop();
}

}  // namespace
