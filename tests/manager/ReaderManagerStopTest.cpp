// The reader manager's orderly stop against a simulated reader: what the reader is told,
// what becomes of the components, and that the stored configuration is left alone.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "tests/manager/ReaderManagerTestSupport.h"
#include "tests/support/FakeShell.h"

#include "llrp/LLRPProtocol.h"
#include "manager/RLLM_Dispatcher.h"
#include "settings/OperationMode.h"

using namespace ReaderManagerTest;

namespace {

using StringList = std::vector<std::string>;

struct FileIdentity {
    std::string content;
    ino_t inode = 0;
};

// The content and the inode: a rewrite through a temporary file and a rename keeps the
// content but not the inode.
FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    identity.content = readFile(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) identity.inode = info.st_ino;
    return identity;
}

bool readerReads(const SIM::ReaderSimulator& reader) {
    for (const auto& spec : reader.rospecStates()) {
        if (spec.second == 2) return true;
    }
    return false;
}

TEST_F(StartedManager, StopWhileReadingEndsTheReadersWorkAndLinkAndLeavesTheFilesAlone) {
    startManager();
    ASSERT_TRUE(eventually([&] { return manager->getContext()->isStateIdle(); }, 5000)) << logText();
    manager->startReadingEPC();
    ASSERT_TRUE(eventually([&] { return readerReads(*sim); }, 5000));
    ASSERT_TRUE(eventually([&] { return manager->getContext()->isStateReading(); }, 5000));
    const FileIdentity main = identityOf(mainPath);
    const FileIdentity shadow = identityOf(shadowPath);
    ASSERT_FALSE(main.content.empty());
    const std::size_t before = test_support::messagesReceivedBy(*sim).size();
    recorder.clearSent();

    manager->stop();

    StringList after = test_support::messagesReceivedBy(*sim);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string expert = std::to_string(LLRP_Subsystem::rospecIdOf(GLOBAL::EXPERT));
    EXPECT_EQ(test_support::closingMessages(after),
              (StringList{"STOP_ROSPEC " + expert, "DELETE_ROSPEC 0", "CLOSE_CONNECTION"}))
        << ::testing::PrintToString(after);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "CLOSE_CONNECTION");
    EXPECT_TRUE(sim->rospecStates().empty());
    EXPECT_TRUE(eventually([&] { return !sim->isClientConnected(); }));

    EXPECT_EQ(manager->getLLRPManager(), nullptr);
    EXPECT_EQ(manager->getDataManager(), nullptr);
    EXPECT_EQ(manager->getOutputHub(), nullptr);
    EXPECT_EQ(manager->getReaderShell(), nullptr);
    EXPECT_TRUE(manager->getObservers().empty());
    // The manager applied no context while stopping (the end-of-window marker that data
    // processing sends through it is no context).
    EXPECT_TRUE(recorder.targetsOfKind(GLOBAL::CONTEXT).empty());
    EXPECT_TRUE(recorder.targetsOfKind(GLOBAL::CAPABILITIES).empty());

    const FileIdentity mainAfter = identityOf(mainPath);
    const FileIdentity shadowAfter = identityOf(shadowPath);
    EXPECT_EQ(mainAfter.content, main.content);
    EXPECT_EQ(mainAfter.inode, main.inode);
    EXPECT_EQ(shadowAfter.content, shadow.content);
    EXPECT_EQ(shadowAfter.inode, shadow.inode);

    log.settle();
    EXPECT_EQ(log.count("LLRP connection to the reader lost"), 0);
    EXPECT_EQ(log.countExact("Reader manager stopped", GLOBAL::INFO), 1);
    // Stopping again finds nothing left to stop.
    manager->stop();
    log.settle();
    EXPECT_EQ(log.countExact("Reader manager stopped", GLOBAL::INFO), 1);
}

// A reader-shell command may take up to its time limit, longer than the program's whole
// stop may: a stop that comes while the start-up configuration waits for one ends it
// instead of waiting it out, gives the configuration up without storing anything, and
// still tells the reader to close in order.
TEST_F(StartedManager, AStopDuringTheStartUpEndsTheReaderShellCommandItWaitsFor) {
    manager = makeManager(sim->getPort());
    // The fake the manager's options installed, now told never to answer the MAC query,
    // the start-up configuration's first command.
    test_support::FakeShell shell(folder.path + "/usr/bin/rshell");
    ASSERT_TRUE(shell.installed()) << shell.error();
    shell.fault("hang", "show system platform");
    ASSERT_EQ(manager->start(), 1);
    const auto asked = [&] {
        const StringList commands = shell.commands();
        return std::find(commands.begin(), commands.end(), "show system platform") != commands.end();
    };
    ASSERT_TRUE(eventually(asked, test_support::kHangBoundMs)) << logText();
    const std::size_t before = test_support::messagesReceivedBy(*sim).size();

    const auto stopBegan = std::chrono::steady_clock::now();
    manager->stop();
    const auto stopTookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopBegan).count();

    EXPECT_LT(stopTookMs, RLLM_Subsystem::SHELL_TIME_LIMIT.count() / 2);
    log.settle();
    EXPECT_EQ(log.countExact("Start-up configuration given up: the program is stopping", GLOBAL::INFO), 1)
        << logText();
    EXPECT_EQ(log.count("Tavelin started"), 0);
    EXPECT_FALSE(GLOBAL::fileExists(mainPath));
    EXPECT_FALSE(GLOBAL::fileExists(shadowPath));
    StringList after = test_support::messagesReceivedBy(*sim);
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "CLOSE_CONNECTION") << ::testing::PrintToString(after);
}

TEST_F(StartedManager, StopAfterAFailedStartOnlyReleasesTheLLRPManager) {
    sim->stop();
    manager = makeManager(sim->getPort());
    ASSERT_LT(manager->start(), 0);
    manager->stop();
    EXPECT_EQ(manager->getLLRPManager(), nullptr);
    EXPECT_FALSE(GLOBAL::fileExists(mainPath));
}

}  // namespace
