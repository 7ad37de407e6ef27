// Latency of the tag path: for every read, the time from the reader writing the
// RO_ACCESS_REPORT frame that carries it to its raw TCP line, as p50, p99 and max; and the
// program's CPU time per read. Reads of one tag arrive in the order they were reported, so
// the k-th line of an EPC belongs to the k-th report of that EPC.
//
// A line's time is taken twice: when its bytes reached the client's socket (the kernel's
// receive time stamp, SO_TIMESTAMPING: on loopback the moment the program's send delivered
// them) and when the client's thread got them. The second adds the client's own wake-up,
// which on a virtual machine with idle cores has a tail of milliseconds of its own
// (bench/loopback_floor shows it without the program).
//
// Needs the ports the program uses (reader 5084, raw TCP 14150, web 8088) to be free: run
// it in a network namespace of its own (docs/benchmarks.md).
// Arguments: tags in the field, reads per second of each tag, seconds of reading, tag reads
// per report (the program's tag_report_size).
#include <benchmark/benchmark.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/ArrivalStamps.h"
#include "bench/EndToEndBench.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Waiting.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string hexOf(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The report frames as the simulator wrote them, packed into one buffer: the observer runs
// on the simulator's writing thread and must not slow it down.
class WrittenReports {
public:
    WrittenReports() { bytes.reserve(256u << 20); }
    void add(const std::vector<std::uint8_t>& frame, Clock::time_point writing) {
        if (frame.size() < 10 || (((frame[0] & 0x03) << 8) | frame[1]) != LLRP::RO_ACCESS_REPORT) return;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({bytes.size(), frame.size(), writing});
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    // EPC (lower-case hex) -> the write times of the reports that carried it, in order.
    std::unordered_map<std::string, std::deque<Clock::time_point>> byEpc(std::size_t& reads) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::unordered_map<std::string, std::deque<Clock::time_point>> result;
        reads = 0;
        for (const Frame& frame : frames) {
            auto decoded = LLRP::decodeFrame(bytes.data() + frame.offset, frame.size, false);
            if (!decoded) continue;
            const auto& report = static_cast<const LLRP::CRO_ACCESS_REPORT&>(*decoded.message);
            for (const auto& tag : report.TagReportData) {
                const std::string epc = tag.EPC_96 ? hexOf(tag.EPC_96->data(), tag.EPC_96->size())
                                        : tag.EPCData ? hexOf(tag.EPCData->EPC.bytes.data(), tag.EPCData->EPC.bytes.size())
                                                      : std::string();
                result[epc].push_back(frame.writing);
                ++reads;
            }
        }
        return result;
    }

private:
    struct Frame {
        std::size_t offset;
        std::size_t size;
        Clock::time_point writing;
    };
    mutable std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;
};

struct Line {
    Clock::time_point arrived;   // at the client's socket (the kernel's stamp)
    Clock::time_point received;  // by the client's thread
    std::string text;
};


using bench_e2e::cpuSeconds;

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()));
    return sorted[std::min(rank, sorted.size() - 1)];
}

void TagPathLatency(benchmark::State& state) {
    const int tagCount = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));
    const int reportSize = static_cast<int>(state.range(3));

    for (auto _ : state) {
        const std::string refused = bench_e2e::refusal();
        if (!refused.empty()) {
            state.SkipWithError(refused.c_str());
            return;
        }
        bench_e2e::storeConfiguration(reportSize);
        SIM::SimulatorOptions options;
        options.port = e2e::kReaderPort;
        options.recordReports = false;
        SIM::ReaderSimulator sim(options);
        WrittenReports written;
        sim.setFrameWrittenObserver(
            [&written](const std::vector<std::uint8_t>& frame, Clock::time_point writing) { written.add(frame, writing); });
        std::string error;
        if (!sim.start(error)) {
            state.SkipWithError(("reader port 5084: " + error).c_str());
            return;
        }
        sim.setTags(e2e::population(tagCount, rate));
        bench_e2e::RunFolder folder("tag_path_latency");
        e2e::Program program(bench_e2e::programPath(), folder.log());
        auto client = e2e::connectRaw(20000);
        if (!client) {
            folder.keep();
            state.SkipWithError("the program opened no raw TCP server");
            return;
        }

        // The client stamps each line with the times its bytes came in.
        std::vector<Line> lines;
        lines.reserve(static_cast<std::size_t>(tagCount * rate * (seconds + 2)));
        std::atomic<std::uint64_t> lineCount{0};
        std::atomic<std::uint64_t> unstampedReceives{0};
        std::atomic<bool> reading{true};
        bench_stamps::stampArrivals(client->descriptor());
        const bench_stamps::RealtimeToSteady toSteady;
        std::thread reader([&] {
            std::string partial;
            while (reading.load()) {
                Clock::time_point arrived{};
                bool stamped = false;
                const std::string chunk = bench_stamps::receiveStamped(client->descriptor(), 100, toSteady, arrived, stamped);
                const auto now = Clock::now();
                if (chunk.empty()) continue;
                if (!stamped) {
                    arrived = now;
                    ++unstampedReceives;
                }
                for (char c : chunk) {
                    if (c == '\n') {
                        lines.push_back({arrived, now, partial});
                        partial.clear();
                        ++lineCount;
                    } else if (c != '\r') {
                        partial += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                }
            }
        });

        // The program's own use of the CPU while nothing is read, to set against the rest.
        const double idleStart = cpuSeconds(program.getPid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuStart = cpuSeconds(program.getPid());
        const double idlePerSecond = cpuStart - idleStart;
        const auto threadsStart = bench_e2e::cpuByThread(program.getPid());
        const auto readingStart = Clock::now();

        const double load = bench_e2e::loadAverage();
        client->write("*d\r\n");
        // The steady part of the reading, apart from what starting and stopping it costs
        // once: from a second after the start to the stop, with the reads reported
        // meanwhile. A burst that is reported but not yet handled when a reading is taken
        // shifts one burst between the two parts at most.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double steadyCpuStart = cpuSeconds(program.getPid());
        const std::uint64_t steadyReadsStart = sim.readsReported();
        std::this_thread::sleep_until(readingStart + std::chrono::seconds(seconds));
        const double steadyCpuEnd = cpuSeconds(program.getPid());
        const std::uint64_t steadyReadsEnd = sim.readsReported();
        client->write("*i\r\n");
        test_support::eventually([&] { return e2e::readerIdle(sim); }, 10000);
        // A read counts as reported once the batch that carries it is written: the simulator
        // may still be writing what it made before the stop.
        test_support::eventually([&] { return sim.readsReported() >= sim.readsMade(); }, 60000);
        // Every reported read is waited for; what has not come once nothing came for five
        // seconds is lost.
        auto lastProgress = Clock::now();
        std::uint64_t seen = lineCount.load();
        while (lineCount.load() < sim.readsReported() && Clock::now() - lastProgress < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (lineCount.load() != seen) {
                seen = lineCount.load();
                lastProgress = Clock::now();
            }
        }
        const double cpuEnd = cpuSeconds(program.getPid());
        const auto threadsEnd = bench_e2e::cpuByThread(program.getPid());
        const double readingSeconds = std::chrono::duration<double>(Clock::now() - readingStart).count();
        reading = false;
        reader.join();

        std::size_t reported = 0;
        auto writes = written.byEpc(reported);
        std::vector<double> latenciesUs;
        std::vector<double> seenUs;
        latenciesUs.reserve(lines.size());
        seenUs.reserve(lines.size());
        std::size_t unmatched = 0;
        std::size_t stampsOutOfOrder = 0;
        for (const Line& line : lines) {
            auto it = writes.find(line.text);
            if (it == writes.end() || it->second.empty()) {
                ++unmatched;
                continue;
            }
            // A stamp that is not the arrival (another clock, a bytes' earlier stay) would show here.
            if (line.arrived > line.received || line.arrived < it->second.front()) ++stampsOutOfOrder;
            latenciesUs.push_back(std::chrono::duration<double, std::micro>(line.arrived - it->second.front()).count());
            seenUs.push_back(std::chrono::duration<double, std::micro>(line.received - it->second.front()).count());
            it->second.pop_front();
        }
        std::sort(latenciesUs.begin(), latenciesUs.end());
        std::sort(seenUs.begin(), seenUs.end());
        const std::string runName = "tags " + std::to_string(tagCount) + " x " + std::to_string(state.range(1)) +
                                    "/s, " + std::to_string(reportSize) + " per report";
        bench_e2e::printThreadCpu(runName.c_str(), threadsStart, threadsEnd, readingSeconds,
                                  static_cast<double>(latenciesUs.size()));

        const double reads = static_cast<double>(latenciesUs.size());
        if (static_cast<double>(reported) != reads || unmatched != 0) folder.keep();
        state.counters["load"] = load;
        state.counters["reads_reported"] = static_cast<double>(reported);
        state.counters["reported_per_s"] = static_cast<double>(reported) / seconds;
        state.counters["lines_matched"] = reads;
        state.counters["lines_unmatched"] = static_cast<double>(unmatched);
        state.counters["reads_lost"] = static_cast<double>(reported) - reads;
        state.counters["p50_us"] = percentile(latenciesUs, 0.50);
        state.counters["p99_us"] = percentile(latenciesUs, 0.99);
        state.counters["max_us"] = latenciesUs.empty() ? 0 : latenciesUs.back();
        state.counters["seen_p50_us"] = percentile(seenUs, 0.50);
        state.counters["seen_p99_us"] = percentile(seenUs, 0.99);
        state.counters["seen_max_us"] = seenUs.empty() ? 0 : seenUs.back();
        state.counters["stamps_out_of_order"] = static_cast<double>(stampsOutOfOrder);
        state.counters["receives_unstamped"] = static_cast<double>(unstampedReceives.load());
        state.counters["cpu_us_per_read"] = reads > 0 ? (cpuEnd - cpuStart) * 1e6 / reads : 0;
        // The same without the start and the stop of the reading, and what those cost above
        // the reads they came with: a figure per read, and one per reading window.
        const double steadyReads = static_cast<double>(steadyReadsEnd - steadyReadsStart);
        const double steadyPerRead = steadyReads > 0 ? (steadyCpuEnd - steadyCpuStart) / steadyReads : 0;
        state.counters["steady_cpu_us_per_read"] = steadyPerRead * 1e6;
        state.counters["start_stop_cpu_ms"] = ((cpuEnd - cpuStart) - steadyPerRead * reads) * 1e3;
        state.counters["idle_cpu_ms_per_s"] = idlePerSecond * 1e3;
    }
}

BENCHMARK(TagPathLatency)
    ->ArgNames({"tags", "rate", "seconds", "per_report"})
    // 1,300 reads/s: what the air interface delivers at most.
    ->Args({100, 13, 30, 1})
    // 100,000 reads/s: the rate the program must carry without loss.
    ->Args({100, 1000, 10, 1})
    // The same with 100 reads per report.
    ->Args({100, 1000, 10, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
