// Sustained rate of tag reads from the reader's LLRP frames through the running program
// to the lines a raw TCP client receives, with the reads lost on the way and the
// program's resident memory at the start and the end of the run.
//
// Needs the ports the program uses (reader 5084, raw TCP 14150, web 8088) to be free.
// Arguments: tags in the field, reads per second of each tag, seconds of reading.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/EndToEndHarness.h"
#include "tests/support/Waiting.h"

namespace {

void RawTcpEndToEnd(benchmark::State& state) {
    const int tagCount = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));

    for (auto _ : state) {
        e2e::useDefaultConfiguration();
        SIM::SimulatorOptions options;
        options.port = 5084;
        SIM::ReaderSimulator sim(options);
        std::string error;
        if (!sim.start(error)) {
            state.SkipWithError(("reader port 5084: " + error).c_str());
            return;
        }
        sim.setTags(e2e::population(tagCount, rate));
        e2e::Program program(TAVELIN_PROGRAM, "raw_tcp_end_to_end_program.log");
        auto client = e2e::connectRaw(20000);
        if (!client) {
            state.SkipWithError("the program opened no raw TCP server");
            return;
        }

        // The client reads on its own thread and only counts line ends.
        std::atomic<std::uint64_t> lines{0};
        std::atomic<bool> reading{true};
        std::atomic<std::int64_t> lastLineNs{0};
        std::thread reader([&] {
            while (reading.load()) {
                const std::string chunk = client->readSome(100);
                std::uint64_t n = 0;
                for (char c : chunk) n += c == '\n';
                if (n > 0) {
                    lines += n;
                    lastLineNs = std::chrono::steady_clock::now().time_since_epoch().count();
                }
            }
        });

        const auto start = std::chrono::steady_clock::now();
        client->write("*d\r\n");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rssStart = program.residentKb();
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
        const long rssEnd = program.residentKb();
        client->write("*i\r\n");
        test_support::eventually([&] { return e2e::readerIdle(sim); }, 10000);
        // Until the last line is in: nothing new for a second.
        std::uint64_t seen = 0;
        do {
            seen = lines.load();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } while (lines.load() != seen);
        reading = false;
        reader.join();

        const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(lastLineNs.load())};
        const double elapsed = std::chrono::duration<double>(last - start).count();
        state.SetIterationTime(elapsed);
        const auto reported = sim.readsReported();
        state.counters["reads_reported"] = static_cast<double>(reported);
        state.counters["lines_received"] = static_cast<double>(lines.load());
        state.counters["reads_lost"] = static_cast<double>(reported) - static_cast<double>(lines.load());
        state.counters["reads_per_second"] = static_cast<double>(lines.load()) / elapsed;
        state.counters["rss_start_kb"] = static_cast<double>(rssStart);
        state.counters["rss_end_kb"] = static_cast<double>(rssEnd);
    }
}

BENCHMARK(RawTcpEndToEnd)
    ->ArgNames({"tags", "rate", "seconds"})
    ->Args({100, 100, 10})
    ->Args({100, 200, 10})
    ->Args({100, 500, 10})
    ->Args({100, 1000, 10})
    ->Args({200, 1000, 10})
    ->Args({500, 1000, 10})
    ->Args({1000, 1000, 10})
    // A long run at the target rate, for the memory figures.
    ->Args({100, 1000, 120})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
