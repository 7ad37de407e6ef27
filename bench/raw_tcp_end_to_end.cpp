// Sustained rate of tag reads from the reader's LLRP frames through the running program
// to the lines a raw TCP client receives. Every second of the run it prints what was asked
// of the simulator, what the simulator offered (reads it made), what it reported (reads
// written to the program's socket) and what the client received; at the end the reads
// lost, the program's CPU time per read, its threads and its resident memory.
//
// A shortfall cannot hide: a second in which the simulator wrote less than 99 % of the
// asked rate counts in `short_seconds` (the simulator's own late ticks, which it makes up
// in a burst, in `sim_late_ticks`), and a read counts as lost only once the client has
// waited for every reported read and nothing came for five seconds.
//
// Needs the ports the program uses (reader 5084, raw TCP 14150, web 8088) to be free: run
// it in a network namespace of its own (docs/benchmarks.md).
// Arguments: tags in the field, reads per second of each tag, seconds of reading, tag reads
// per report (the program's tag_report_size).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/EndToEndBench.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Waiting.h"

namespace {

using Clock = std::chrono::steady_clock;

void RawTcpEndToEnd(benchmark::State& state) {
    const int tagCount = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));
    const int reportSize = static_cast<int>(state.range(3));
    const double asked = tagCount * rate;

    for (auto _ : state) {
        const std::string refused = bench_e2e::refusal();
        if (!refused.empty()) {
            state.SkipWithError(refused.c_str());
            return;
        }
        bench_e2e::storeConfiguration(reportSize);
        const auto sim = bench_e2e::startSimulator(state, tagCount, rate);
        if (!sim) return;
        bench_e2e::RunFolder folder("raw_tcp_end_to_end");
        e2e::Program program(bench_e2e::programPath(), folder.log());
        auto client = e2e::connectRaw(20000);
        if (!client) {
            folder.keep();
            state.SkipWithError("the program opened no raw TCP server");
            return;
        }
        const pid_t pid = program.getPid();
        const long idleThreads = bench_e2e::threadCount(pid);
        const long idleRss = program.residentKb();

        // The client reads on its own thread and only counts line ends.
        std::atomic<std::uint64_t> lines{0};
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            while (reading.load()) {
                const std::string chunk = client->readSome(100);
                std::uint64_t n = 0;
                for (char c : chunk) n += c == '\n';
                lines += n;
            }
        });

        const double load = bench_e2e::loadAverage();
        const double cpuStart = bench_e2e::cpuSeconds(pid);
        const auto start = Clock::now();
        client->write("*d\r\n");
        std::fprintf(stderr, "%4s %10s %10s %10s %10s  (reads per second; %d tags x %.0f/s, %d per report)\n", "s",
                     "asked", "offered", "reported", "delivered", tagCount, rate, reportSize);
        std::uint64_t madeBefore = 0, reportedBefore = 0, linesBefore = 0;
        int shortSeconds = 0;
        double minReported = 1e300;
        long rssMax = 0;
        for (int second = 1; second <= seconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            const std::uint64_t made = sim->readsMade();
            const std::uint64_t reported = sim->readsReported();
            const std::uint64_t delivered = lines.load();
            const double reportedRate = static_cast<double>(reported - reportedBefore);
            std::fprintf(stderr, "%4d %10.0f %10llu %10llu %10llu\n", second, asked,
                         static_cast<unsigned long long>(made - madeBefore), static_cast<unsigned long long>(reported - reportedBefore),
                         static_cast<unsigned long long>(delivered - linesBefore));
            // The first second holds the start of reading (the command's round trip).
            if (second > 1) {
                if (reportedRate < 0.99 * asked) ++shortSeconds;
                minReported = std::min(minReported, reportedRate);
            }
            madeBefore = made;
            reportedBefore = reported;
            linesBefore = delivered;
            rssMax = std::max(rssMax, program.residentKb());
        }
        client->write("*i\r\n");
        const auto stopAsked = Clock::now();
        test_support::eventually([&] { return e2e::readerIdle(*sim); }, 10000);
        // A read counts as reported once the batch that carries it is written: the simulator
        // may still be writing what it made before the stop.
        test_support::eventually([&] { return sim->readsReported() >= sim->readsMade(); }, 60000);
        // Every reported read is waited for; a loss is only what has not come once nothing
        // came for five seconds.
        auto lastProgress = Clock::now();
        std::uint64_t seen = lines.load();
        // The simulator may still be writing what it made before the stop: the count is
        // taken afresh until everything it wrote has come.
        while (lines.load() < sim->readsReported() && Clock::now() - lastProgress < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (lines.load() != seen) {
                seen = lines.load();
                lastProgress = Clock::now();
            }
        }
        const double drainSeconds = std::chrono::duration<double>(Clock::now() - stopAsked).count();
        const std::uint64_t reported = sim->readsReported();
        const double cpuEnd = bench_e2e::cpuSeconds(pid);
        const long rssEnd = program.residentKb();
        reading = false;
        reader.join();

        const double delivered = static_cast<double>(lines.load());
        if (static_cast<double>(reported) != delivered) folder.keep();
        const SIM::EngineLag lag = sim->engineLag();
        state.SetIterationTime(static_cast<double>(seconds));
        state.counters["load"] = load;
        state.counters["asked_per_s"] = asked;
        state.counters["reported_per_s"] = static_cast<double>(reported) / seconds;
        state.counters["min_reported_per_s"] = minReported == 1e300 ? 0 : minReported;
        state.counters["delivered_per_s"] = delivered / seconds;
        state.counters["short_seconds"] = shortSeconds;
        state.counters["sim_late_ticks"] = static_cast<double>(lag.lateTicks);
        state.counters["sim_seconds_not_read"] = lag.secondsNotRead;
        state.counters["reads_reported"] = static_cast<double>(reported);
        state.counters["reads_lost"] = static_cast<double>(reported) - delivered;
        state.counters["drain_s"] = drainSeconds;
        state.counters["cpu_us_per_read"] = delivered > 0 ? (cpuEnd - cpuStart) * 1e6 / delivered : 0;
        state.counters["idle_threads"] = static_cast<double>(idleThreads);
        state.counters["idle_rss_kb"] = static_cast<double>(idleRss);
        state.counters["rss_max_kb"] = static_cast<double>(rssMax);
        state.counters["rss_end_kb"] = static_cast<double>(rssEnd);
    }
}

BENCHMARK(RawTcpEndToEnd)
    ->ArgNames({"tags", "rate", "seconds", "per_report"})
    ->Args({100, 1000, 10, 1})
    // Held for 30 s without a loss: the default settings at 100,000 to 500,000 reads/s.
    ->Args({100, 1000, 30, 1})
    ->Args({200, 1000, 30, 1})
    ->Args({500, 1000, 30, 1})
    // 100 reads per report, up to 2,000,000 reads/s.
    ->Args({500, 1000, 30, 100})
    ->Args({1000, 1000, 30, 100})
    ->Args({2000, 1000, 30, 100})
    // A long run at 100,000 reads/s, for the memory figures.
    ->Args({100, 1000, 120, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
