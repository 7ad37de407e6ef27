// The network settings that the reader shell fills in are read by other threads meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/CommandsRLLM.h"
#include "manager/RLLM_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/INetworkSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/FakeShell.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/TempFolder.h"

namespace {

// One thread runs the same network query five times through the dispatcher, while the test thread
// keeps reading the address and the host name from the settings object that the answers are
// written to. Both start with known texts, so a read must give either the starting text or the
// fake shell's answer, and a mixture of the two fails the test.
TEST(ReaderShellThreads, NetworkSettingsAreReadWhileTheReaderShellWritesThem) {
    test_support::TempFolder root("tavelin-rshell");
    test_support::FakeShell shell(root.path + "/usr/bin/rshell");
    ASSERT_TRUE(shell.installed()) << shell.error();
    RLLM_Subsystem::RLLM_Dispatcher dispatcher(nullptr, shell.path);
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::EXPERT);
    dispatcher.update(context);
    const auto network = context->getNetworkSettings();
    network->setNetworkIp("10.0.0.1");
    network->setNetworkHostname("before");

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) dispatcher.update(std::make_shared<GLOBAL::CommandRShellGetNetworkConfig>());
        done = true;
    });
    int reads = 0;
    bool onlyWholeValues = true;
    while (!done) {
        const std::string ip = network->getNetworkIp();
        const std::string name = network->getNetworkHostname();
        onlyWholeValues = onlyWholeValues && (ip == "10.0.0.1" || ip == "192.168.1.50") &&
                          (name == "before" || name == "reader-sim");
        network->clone();  // a copy taken meanwhile, as the web API takes one
        ++reads;
    }
    // A std::thread destroyed while still joinable ends the program, so the join must come before
    // the test body ends.
    writer.join();
    EXPECT_TRUE(onlyWholeValues);
    // With no reads at all, onlyWholeValues would still hold its initial true and prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(network->getNetworkIp(), "192.168.1.50");
    EXPECT_EQ(network->getNetworkHostname(), "reader-sim");
}

}  // namespace
