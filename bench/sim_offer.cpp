// The rate of tag reads the reader simulator can offer on its own: a client that takes
// every byte at once (it decodes nothing) runs one ROSpec with the program's report
// contents (EPC-96, antenna, peak RSSI, first-seen time, Impinj phase angle and transmit
// power) and N reads per report. Every second it prints what was asked, what the simulator
// made and what it wrote; a second in which it wrote less than 99 % of the asked rate
// counts in `short_seconds`. The end-to-end benchmarks can only test a rate the simulator
// can offer.
//
// Listens on a free loopback port of its own; it needs no network namespace.
// Arguments: tags in the field, reads per second of each tag, seconds of reading, tag reads
// per report.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/ReaderSpecs.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace LLRP;


bool sendMessage(int fd, CMessage* message) {
    std::unique_ptr<CMessage> owned(message);
    const std::vector<std::uint8_t> bytes = owned->encode();
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void SimulatorOffer(benchmark::State& state) {
    const int tagCount = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));
    const int perReport = static_cast<int>(state.range(3));
    const double asked = tagCount * rate;

    for (auto _ : state) {
        SIM::SimulatorOptions options;
        options.port = 0;
        options.recordReports = false;
        SIM::ReaderSimulator sim(options);
        std::string error;
        if (!sim.start(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<SIM::SimTag> tags;
        for (int i = 0; i < tagCount; ++i) {
            SIM::SimTag tag;
            tag.epc = {0x30, 0x08, 0x33, 0xb2, 0xdd, 0xd9, 0x01, 0x40, static_cast<std::uint8_t>(i >> 24),
                       static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
            tag.antenna = 1;
            tag.rssi = static_cast<std::int8_t>(-50 - i % 20);
            tag.readsPerSecond = rate;
            tags.push_back(tag);
        }
        sim.setTags(std::move(tags));

        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(sim.getPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) ::close(fd);
            state.SkipWithError("cannot connect to the simulator");
            return;
        }
        // The client drains on a thread of its own; the answers to its requests go with the rest.
        std::atomic<bool> draining{true};
        std::thread drain([&] {
            std::vector<char> buffer(1 << 20);
            while (draining.load(std::memory_order_relaxed)) {
                if (::recv(fd, buffer.data(), buffer.size(), 0) <= 0) break;
            }
        });
        auto add = new CADD_ROSPEC();
        add->setMessageID(1);
        add->ROSpec = test_support::immediateSpec(1, static_cast<std::uint32_t>(seconds) * 1000 + 500, static_cast<std::uint16_t>(perReport));
        const bool sent = sendMessage(fd, add) && sendMessage(fd, LLRP_Subsystem::makeEnableROSpec(1));

        std::fprintf(stderr, "%4s %10s %10s %10s  (reads per second; %d tags x %.0f/s, %d per report)\n", "s", "asked",
                     "offered", "reported", tagCount, rate, perReport);
        const auto start = Clock::now();
        std::uint64_t madeBefore = sim.readsMade(), reportedBefore = sim.readsReported();
        const std::uint64_t reportedAtStart = reportedBefore;
        int shortSeconds = 0;
        double minReported = 1e300;
        for (int second = 1; sent && second <= seconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            const std::uint64_t made = sim.readsMade();
            const std::uint64_t reported = sim.readsReported();
            const double reportedRate = static_cast<double>(reported - reportedBefore);
            std::fprintf(stderr, "%4d %10.0f %10llu %10llu\n", second, asked,
                         static_cast<unsigned long long>(made - madeBefore),
                         static_cast<unsigned long long>(reported - reportedBefore));
            // The first second holds the start of reading.
            if (second > 1) {
                if (reportedRate < 0.99 * asked) ++shortSeconds;
                minReported = std::min(minReported, reportedRate);
            }
            madeBefore = made;
            reportedBefore = reported;
        }
        const std::uint64_t reported = sim.readsReported() - reportedAtStart;
        const SIM::EngineLag lag = sim.engineLag();
        draining = false;
        ::shutdown(fd, SHUT_RDWR);
        drain.join();
        ::close(fd);
        sim.stop();
        if (!sent) {
            state.SkipWithError("cannot send the ROSpec");
            return;
        }
        state.SetIterationTime(static_cast<double>(seconds));
        state.counters["asked_per_s"] = asked;
        state.counters["reported_per_s"] = static_cast<double>(reported) / seconds;
        state.counters["min_reported_per_s"] = minReported == 1e300 ? 0 : minReported;
        state.counters["short_seconds"] = shortSeconds;
        state.counters["sim_late_ticks"] = static_cast<double>(lag.lateTicks);
        state.counters["sim_longest_gap_ms"] = lag.longestGapMs;
    }
}

BENCHMARK(SimulatorOffer)
    ->ArgNames({"tags", "rate", "seconds", "per_report"})
    ->Args({300, 1000, 10, 1})
    ->Args({600, 1000, 10, 1})
    ->Args({1000, 1000, 10, 1})
    ->Args({1000, 1000, 10, 100})
    ->Args({2500, 1000, 10, 100})
    ->Args({4000, 1000, 10, 100})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
