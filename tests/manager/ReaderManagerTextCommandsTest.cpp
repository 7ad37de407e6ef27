// Text commands typed on the raw TCP port, through the output hub and the reader manager to
// the simulated reader: their order, the ones that arrive while the reader is busy, a
// flood of them, and GPO commands while tags are read.

#include "tests/manager/ReaderManagerTestSupport.h"

#include <poll.h>
#include <sys/socket.h>

#include <fstream>

#include "core/CommandsLLRPM.h"
#include "outputs/RawTCPOutput.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/Loopback.h"

using namespace ReaderManagerTest;

namespace {

using test_support::TcpClient;

// Resident memory of this process in kB (0 when unknown).
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Writes all of `text`, failing when the other side takes nothing for `stallMs`.
bool writeAll(int fd, const std::string& text, int stallMs = test_support::kHangBoundMs) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, stallMs) <= 0) return false;
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The manager in Expert with its raw TCP port on a free loopback port and a tag in the
// field (tags that are read often, so that reads flow while commands change things); a
// client typed on that port.
class TypedCommands : public StartedManager {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        for (std::uint8_t tag = 1; tag <= 4; ++tag) {
            setup.tags.push_back(SIM::SimTag{{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tag}, 0, -50, 0, 3000, 500});
        }
        return setup;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        rawPort = test_support::freePort();
        const int port = rawPort;
        writeFile(mainPath, configurationText(GLOBAL::EXPERT, [port](INTERFACES::IContext& c) {
                      c.getSystemSettings()->setEnabledRawTcpSocket(true);
                      c.getSystemSettings()->setTcpPort(port);
                      c.getDataOutputSettings()->setEnableRawTcpEpcPrint(true);
                      // Output 1 pulses on every read: data processing looks at the GPO
                      // items for each tag.
                      auto items = c.getGPOSettings()->getGPOItems();
                      items.at(0)->setMode(1);
                  }));
        ASSERT_NO_FATAL_FAILURE(startManager());
        ASSERT_TRUE(eventually([&] { return manager->getContext()->isStateIdle(); }, 5000)) << logText();
        client = std::make_unique<TcpClient>(rawPort);
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(eventually([&] { return manager->getOutputHub()->getRawTCPOutput()->getClientCount() == 1; }));
    }
    void TearDown() override {
        client.reset();
        StartedManager::TearDown();
    }

    bool readerReading() const {
        for (const auto& rospec : sim->rospecStates()) {
            if (rospec.second == 2) return true;
        }
        return false;
    }
    // Reading, as the context and the reader both see it.
    bool reading() const { return manager->getContext()->isStateReading() && readerReading(); }
    bool idle() const {
        return manager->getContext()->isStateIdle() && !readerReading() && !sim->rospecStates().empty();
    }

    // The names of the start and stop commands the manager sent to the reader, in order.
    std::vector<std::string> startsAndStops() const {
        std::vector<std::string> out;
        for (const auto& sent : recorder.allSent()) {
            if (std::dynamic_pointer_cast<GLOBAL::CommandStartReadingExpert>(sent.message)) out.push_back("start");
            if (std::dynamic_pointer_cast<GLOBAL::CommandStopReadingExpert>(sent.message)) out.push_back("stop");
        }
        return out;
    }

    int rawPort = 0;
    std::unique_ptr<TcpClient> client;
};

TEST_F(TypedCommands, ReadingTheConfigurationAgainThenStartingEndsReading) {
    client->write("*rr\r\n*d\r\n");
    EXPECT_TRUE(eventually([&] { return reading(); }, test_support::kHangBoundMs)) << logText();
}

// A start typed while the reader is still stopping waits for the stop and then runs.
TEST_F(TypedCommands, AStartTypedDuringAStopRunsAfterIt) {
    client->write("*d\r\n");
    ASSERT_TRUE(eventually([&] { return reading(); }, 5000)) << logText();
    recorder.clearSent();
    client->write("*i\r\n*d\r\n");
    ASSERT_TRUE(eventually([&] { return startsAndStops().size() >= 2 && reading(); }, 5000)) << logText();
    EXPECT_EQ(startsAndStops(), (std::vector<std::string>{"stop", "start"}));
}

// Start and stop typed without pause for a while: memory stays put, the reader is asked
// once per transition, and within moments of the last command the reader is in the state
// it asked for.
TEST_F(TypedCommands, AFloodOfStartsAndStopsEndsInTheLastCommandWithBoundedMemory) {
    struct Case {
        const char* last;
        bool reading;
    };
    for (const Case c : {Case{"*d\r\n", true}, Case{"*i\r\n", false}}) {
        SCOPED_TRACE(c.last);
        std::string chunk;
        for (int i = 0; i < 512; ++i) chunk += "*d\r\n*i\r\n";
        const long before = residentKilobytes();
        long most = before;
        // A flood is over 10,000 commands and at least 2 s, however slowly a loaded machine
        // lets this thread write them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::size_t typed = 0;
        while (typed <= 10000 || std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(writeAll(client->descriptor(), chunk)) << "the port stopped taking commands";
            typed += 1024;
            most = std::max(most, residentKilobytes());
        }
        ASSERT_TRUE(writeAll(client->descriptor(), c.last));
#if !defined(__SANITIZE_THREAD__)
        // A backlog of commands would grow by hundreds of megabytes in this time.
        EXPECT_LT(most - before, 32 * 1024) << "resident memory grew from " << before << " kB to " << most << " kB";
#endif
        ASSERT_TRUE(eventually([&] { return c.reading ? reading() : idle(); }, test_support::kHangBoundMs)) << logText();
        const std::size_t asked = startsAndStops().size();
        EXPECT_LT(asked, typed / 4) << "the reader was asked for more than one transition at a time";
        recorder.clearSent();
    }
}

// Output 2 is switched while tags are read and output 1 pulses on each read: the data
// thread reads the GPO items for every tag while setupGPO changes them. The test thread
// stands for the hub's command thread; it shares no lock with the data thread but the
// context's, so a change made in place would show under ThreadSanitizer.
TEST_F(TypedCommands, SetupGPOWhileTagsAreReadWithGpoOnRead) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool level = round % 2 == 0;
        // setupGPO configures the reader again; the start waits for it.
        manager->setupGPO(2, level);
        manager->startReadingEPC();
        const std::size_t before = sim->readsReported();
        ASSERT_TRUE(eventually([&] { return reading() && sim->readsReported() > before + 3; }, test_support::kHangBoundMs)) << logText();
        ASSERT_FALSE(client->readSome(3000).empty()) << "no tag line reached the client";
        // Held beside the configuration, as the reader is driven.
        const auto items = manager->getContext()->getGPOSettingsInUse()->getGPOItems();
        EXPECT_EQ(items.at(0)->getMode(), 1);
        EXPECT_EQ(items.at(1)->getMode(), 3);
        EXPECT_EQ(items.at(1)->getActiveLevel(), level);
    }
}

}  // namespace
