// Tag lines per second that the raw TCP output hands to connected clients over loopback:
// records go in through update as the output hub delivers them, at most as fast as the
// output admits them (nothing is dropped), and each client counts the lines it receives.
// Argument: number of clients.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ResponseEPC.h"
#include "outputs/RawTCPOutput.h"
#include "tests/outputs/OutputsTestSupport.h"

namespace {

void RawTcpOutputLines(benchmark::State& state) {
    const int clientCount = static_cast<int>(state.range(0));
    CIM_Subsystem::RawTCPOutput output("127.0.0.1");
    output.update(outputs_test::rawContext(true, 0));
    const int port = output.getBoundPort();

    std::atomic<bool> running{true};
    std::vector<std::atomic<std::uint64_t>> lines(static_cast<std::size_t>(clientCount));
    std::vector<std::unique_ptr<outputs_test::TcpClient>> clients;
    std::vector<std::thread> readers;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<outputs_test::TcpClient>(port));
        outputs_test::eventually([&] { return output.getClientCount() == static_cast<std::size_t>(i + 1); });
    }
    for (int i = 0; i < clientCount; ++i) {
        readers.emplace_back([&, i] {
            auto& client = *clients[static_cast<std::size_t>(i)];
            auto& count = lines[static_cast<std::size_t>(i)];
            while (running.load()) {
                for (char c : client.readSome(50)) count += c == '\n';
            }
        });
    }

    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText("300833b2ddd9014000000001\n\r");
    constexpr int kPerIteration = 10000;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPerIteration; ++i) {
            while (output.getQueuedCount() >= CIM_Subsystem::RawTCPOutput::kTagAdmissionLimit - 1) {
                std::this_thread::yield();
            }
            output.update(read);
        }
        sent += kPerIteration;
        for (auto& n : lines) {
            while (n.load() < sent) std::this_thread::yield();
        }
    }
    running = false;
    for (auto& r : readers) r.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

BENCHMARK(RawTcpOutputLines)->ArgName("clients")->Arg(1)->Arg(5)->UseRealTime();

}  // namespace
