// The output hub's line of commands under a flood, with its real raw TCP port: a command
// answered as taken is carried out, one the full line does not take is refused to its
// sender (the raw TCP port holds its clients' until there is room), and the program's own
// commands are never dropped for a flood from outside.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/CommandsRLLM.h"
#include "tests/outputs/HubFixture.h"
#include "tests/support/Waiting.h"

namespace hub_test {

namespace {

// How many of `messages` are of the class T.
template <typename T>
std::size_t countOf(const std::vector<std::shared_ptr<GLOBAL::Object>>& messages) {
    std::size_t count = 0;
    for (const auto& message : messages) {
        if (message && typeid(*message) == typeid(T)) ++count;
    }
    return count;
}

}  // namespace

// Eight clients that are answered (the web API's command routes, the cloud's commands) offer
// reboots as fast as they can, five raw TCP clients type "<ack>" lines, and the data
// processing sends the clearances their keep-alives bring about, all while the manager holds
// the line full. Once it goes on, every reboot answered as taken is carried out and no other,
// every typed line and every clearance is carried out.
TEST_F(HubFixture, AFloodOnAFullLineCarriesOutEveryCommandTakenAndEveryOneOfTheProgramsOwn) {
    constexpr int kAnsweredClients = 8;
    constexpr int kRawClients = 5;
    constexpr int kTypedEach = 40;
    constexpr int kOwnCommands = 200;
    hub.update(context(true, false));
    const int port = hub.getRawTCPOutput()->getBoundPort();
    ASSERT_GT(port, 0);
    settle();
    const std::size_t linkReportsBefore = manager.linkReports.load();
    manager.hold();

    std::atomic<bool> flooding{true};
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    // Ends the flood however the test ends.
    struct Joiner {
        std::atomic<bool>& flooding;
        std::vector<std::thread>& threads;
        RecordingManager& manager;
        ~Joiner() {
            flooding = false;
            for (auto& thread : threads) {
                if (thread.joinable()) thread.join();
            }
            manager.release();
        }
    } joiner{flooding, clients, manager};
    for (int i = 0; i < kAnsweredClients; ++i) {
        clients.emplace_back([&] {
            while (flooding.load()) {
                // As the web API's sendCommand hands a command over: answered by the take.
                if (hub.offer(std::make_shared<GLOBAL::CommandRShellReboot>())) {
                    ++taken;
                } else {
                    ++refused;
                }
            }
        });
    }
    std::vector<std::unique_ptr<TcpClient>> typists;
    for (int i = 0; i < kRawClients; ++i) {
        typists.push_back(std::make_unique<TcpClient>(port));
        ASSERT_TRUE(typists.back()->isConnected());
        std::string lines;
        for (int n = 0; n < kTypedEach; ++n) lines += "<ack>\r\n";
        typists.back()->write(lines);
    }
    ASSERT_TRUE(eventually([&] { return refused.load() > 0; }, test_support::kHangBoundMs)) << "the line never filled";
    // The data processing's clearances, sent while the line is full from outside.
    std::thread dataProcessing([&] {
        for (int i = 0; i < kOwnCommands; ++i) hub.update(std::make_shared<GLOBAL::CommandCommunicationClearance>());
    });
    dataProcessing.join();
    flooding = false;
    for (auto& client : clients) client.join();
    manager.release();

    const int expectedTyped = kRawClients * kTypedEach;
    const auto carriedOut = [&] {
        const auto received = manager.received.peek();
        return countOf<GLOBAL::CommandRShellReboot>(received) >= static_cast<std::size_t>(taken.load()) &&
               countOf<GLOBAL::CommandKeepaliveAckClearance>(received) >= static_cast<std::size_t>(expectedTyped) &&
               manager.linkReports.load() - linkReportsBefore >= static_cast<std::size_t>(kOwnCommands);
    };
    EXPECT_TRUE(eventually(carriedOut, 30000));
    settle();
    const auto received = manager.received.take();
    EXPECT_EQ(countOf<GLOBAL::CommandRShellReboot>(received), static_cast<std::size_t>(taken.load()))
        << refused.load() << " refused";
    EXPECT_EQ(countOf<GLOBAL::CommandKeepaliveAckClearance>(received), static_cast<std::size_t>(expectedTyped));
    EXPECT_EQ(manager.linkReports.load() - linkReportsBefore, static_cast<std::size_t>(kOwnCommands))
        << "the program's own clearances";
}

}  // namespace hub_test
