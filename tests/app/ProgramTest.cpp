// The program as shipped: no arguments, the reader's LLRP server on 127.0.0.1:5084 (played
// by the simulator), its web server on 8088, its files under the build's root prefix.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "sim/ReaderSimulator.h"
#include "tests/app/AppTestSupport.h"

extern char** environ;

using namespace AppTest;

namespace {

constexpr std::uint16_t LLRP_PORT = 5084;
constexpr std::uint16_t WEB_PORT = 8088;

// The program running with its standard output in a file.
class Program {
public:
    Program() {
        outputPath = "/tmp/tavelin-program-XXXXXX";
        const int fd = ::mkstemp(outputPath.data());
        ::close(fd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(TAVELIN_PROGRAM), nullptr};
        started = ::posix_spawn(&pid, TAVELIN_PROGRAM, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (started && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::remove(outputPath.c_str());
    }

    // The exit status, or -1 when the program still runs after `timeoutMs`.
    int waitForExit(int timeoutMs) {
        int status = 0;
        eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs) ? ended = true : ended = false;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() const {
        std::string text;
        GLOBAL::readWholeFile(outputPath, text);
        return text;
    }
    bool printed(const std::string& text, int timeoutMs) const {
        return eventually([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }

    bool started = false;

private:
    pid_t pid = -1;
    bool ended = false;
    std::string outputPath;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!portFree(LLRP_PORT) || !portFree(WEB_PORT)) {
            GTEST_SKIP() << "ports 5084 and 8088 are in use on this machine";
        }
        ::mkdir(GLOBAL::rootPath("/cust").c_str(), 0755);
        std::remove(GLOBAL::CONFIG_FILE_PATH.c_str());
        std::remove(GLOBAL::CONFIG_SHADOW_FILE_PATH.c_str());
    }
};

TEST_F(ProgramTest, WithoutAReaderItEndsWithStatusOneAfterStartingTheWebServer) {
    Program program;
    ASSERT_TRUE(program.started);
    EXPECT_EQ(program.waitForExit(10000), 1);
    EXPECT_NE(program.output().find("Web server listening on ports 8088"), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("Mac: "), std::string::npos);
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH));
}

TEST_F(ProgramTest, TheWebServerAnswersWhileTheReaderKeepsSilent) {
    // Accepts the connection but never greets, as a reader that hangs.
    const int silentReader = bindLoopback(LLRP_PORT, true);
    ASSERT_GE(silentReader, 0);
    Program program;
    ASSERT_TRUE(program.started);
    EXPECT_TRUE(eventually([] { return httpGet(WEB_PORT, "/").rfind("HTTP/1.0 ", 0) == 0; }, 4000));
    EXPECT_EQ(program.waitForExit(15000), 1);
    ::close(silentReader);
}

TEST_F(ProgramTest, StartsAgainstTheReaderSavesItsConfigurationAndConfiguresTheReader) {
    SIM::SimulatorOptions options;
    options.port = LLRP_PORT;
    SIM::ReaderSimulator reader(options);
    std::string error;
    ASSERT_TRUE(reader.start(error)) << error;
    Program program;
    ASSERT_TRUE(program.started);
    EXPECT_TRUE(program.printed("Mac: ", 10000)) << program.output();
    ASSERT_TRUE(eventually([] { return GLOBAL::fileExists(GLOBAL::CONFIG_SHADOW_FILE_PATH); }, 10000));
    std::string main;
    std::string shadow;
    GLOBAL::readWholeFile(GLOBAL::CONFIG_FILE_PATH, main);
    GLOBAL::readWholeFile(GLOBAL::CONFIG_SHADOW_FILE_PATH, shadow);
    EXPECT_NE(main.find("<current_operation_mode>1</current_operation_mode>"), std::string::npos);
    EXPECT_EQ(main, shadow);
    // The reader received the Expert mode's ROSpec.
    EXPECT_TRUE(eventually([&] { return !reader.rospecStates().empty(); }, 10000));
    EXPECT_EQ(program.waitForExit(200), -1) << "the program ended: " << program.output();
    reader.stop();
}

}  // namespace
