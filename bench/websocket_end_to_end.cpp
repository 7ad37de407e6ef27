// The program's CPU time per tag read while the reads also go out over its websockets: the
// live read of the web interface ("/api/v1/ws/epc-stream") and the websocket server output
// ("/websocket"), each with 1 to 8 connected clients that read every frame. The program runs
// against the reader simulator at a steady rate (10,000 and 1,300 reads/s); the raw TCP
// client that starts and stops reading receives every read too, so the run without a
// websocket client ("route:0") is the floor the websocket routes add to.
//
// cpu_us_per_read is the program's CPU time from "*d" to the last frame, per read the
// simulator reported (idle work included), read from the scheduler's per-thread run time
// (bench/EndToEndBench.h); the CPU by thread goes to standard error.
//
// Needs the program's fixed ports (reader 5084, web 8088, raw TCP 14150): run it in a
// network namespace of its own (bench/README.md).
// Arguments: which websocket routes have clients (0 none, 1 live read, 2 websocket server
// output, 3 both), how many clients each of them has, tags in the field, reads per second of
// each tag, seconds of reading. What each further client costs a read is the difference
// between runs with more and fewer clients on one route.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/EndToEndBench.h"
#include "modes/DefaultSettingsService.h"
#include "settings/IDataOutputSettings.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/Waiting.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr int kLiveRead = 1;
constexpr int kWebsocketServer = 2;

// One websocket client on the program's web port that counts the frames it receives on a
// thread of its own until the connection ends.
class CountingClient {
public:
    explicit CountingClient(const std::string& route) {
        beast::error_code error;
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), e2e::kWebPort);
        socket.next_layer().connect(endpoint, error);
        if (!error) socket.handshake("127.0.0.1:" + std::to_string(e2e::kWebPort), route, error);
        if (error) {
            problem = route + ": " + error.message();
            return;
        }
        reader = std::thread([this, route] {
            beast::flat_buffer buffer;
            beast::error_code readError;
            while (true) {
                socket.read(buffer, readError);
                if (readError) break;
                ++frames;
                buffer.clear();
            }
            // Expected once the program has been stopped; anything earlier shows in the counts.
            std::fprintf(stderr, "websocket client on %s ended: %s\n", route.c_str(), readError.message().c_str());
        });
    }
    ~CountingClient() { end(); }
    CountingClient(const CountingClient&) = delete;
    CountingClient& operator=(const CountingClient&) = delete;

    // Called once the program has ended, so the read has returned or returns now.
    void end() {
        beast::error_code ignored;
        if (reader.joinable()) {
            socket.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            reader.join();
        }
    }
    const std::string& error() const { return problem; }
    std::uint64_t count() const { return frames.load(); }

private:
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> socket{io};
    std::thread reader;
    std::atomic<std::uint64_t> frames{0};
    std::string problem;
};

// The factory configuration with the websocket server output switched on when asked.
void storeConfiguration(bool websocketServer) {
    e2e::useDefaultConfiguration();
    if (!websocketServer) return;
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::EXPERT);
    context->getDataOutputSettings()->setWebSocketServerEnabled(1);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_FILE_PATH).save(context);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_SHADOW_FILE_PATH).save(context);
}

// Opens a client on `route` once the program serves it (the web server and the outputs
// come up while the program configures the reader).
std::unique_ptr<CountingClient> connectWhenServed(const std::string& route) {
    std::unique_ptr<CountingClient> client;
    test_support::eventually(
        [&] {
            client = std::make_unique<CountingClient>(route);
            return client->error().empty();
        },
        20000);
    return client;
}

using Clients = std::vector<std::unique_ptr<CountingClient>>;

// The frames the clients of a route received, together.
std::uint64_t framesOf(const Clients& clients) {
    std::uint64_t sum = 0;
    for (const auto& client : clients) sum += client->count();
    return sum;
}

// Why a run's figures do not stand, or empty: the simulator reported no reads (the program
// never started reading), or a client received fewer lines or frames than reads (the live
// read also carries log records and the websocket server output its keep-alives, so they
// may receive more).
std::string shortfall(double reported, std::uint64_t rawLines, const Clients& live, const Clients& server) {
    if (reported <= 0) return "the simulator reported no reads: the program did not read";
    const auto lacking = [&](const std::string& name, std::uint64_t received) {
        return static_cast<double>(received) < reported
                   ? name + " received " + std::to_string(received) + " of " +
                         std::to_string(static_cast<std::uint64_t>(reported)) + " reads"
                   : std::string();
    };
    std::string failure = lacking("raw TCP client (lines)", rawLines);
    for (std::size_t i = 0; i < live.size() && failure.empty(); ++i) {
        failure = lacking("live read client " + std::to_string(i + 1) + " (frames)", live[i]->count());
    }
    for (std::size_t i = 0; i < server.size() && failure.empty(); ++i) {
        failure = lacking("websocket server output client " + std::to_string(i + 1) + " (frames)", server[i]->count());
    }
    return failure;
}

void WebsocketEndToEnd(benchmark::State& state) {
    const int routes = static_cast<int>(state.range(0));
    const int perRoute = static_cast<int>(state.range(1));
    const int tagCount = static_cast<int>(state.range(2));
    const double rate = static_cast<double>(state.range(3));
    const int seconds = static_cast<int>(state.range(4));

    for (auto _ : state) {
        const std::string refused = bench_e2e::refusal();
        if (!refused.empty()) {
            state.SkipWithError(refused.c_str());
            return;
        }
        storeConfiguration((routes & kWebsocketServer) != 0);
        const auto sim = bench_e2e::startSimulator(state, tagCount, rate);
        if (!sim) return;
        bench_e2e::RunFolder folder("websocket_end_to_end");
        e2e::Program program(bench_e2e::programPath(), folder.log());
        auto raw = e2e::connectRaw(20000);
        if (!raw) {
            folder.keep();
            state.SkipWithError("the program opened no raw TCP server");
            return;
        }
        Clients live;
        Clients server;
        for (int i = 0; i < perRoute; ++i) {
            if ((routes & kLiveRead) != 0) live.push_back(connectWhenServed("/api/v1/ws/epc-stream"));
            if ((routes & kWebsocketServer) != 0) server.push_back(connectWhenServed("/websocket"));
        }
        for (const Clients* clients : {&live, &server}) {
            for (const auto& client : *clients) {
                if (!client->error().empty()) {
                    folder.keep();
                    state.SkipWithError(("no websocket client: " + client->error()).c_str());
                    return;
                }
            }
        }
        const pid_t pid = program.getPid();

        // The raw TCP client reads on its own thread and only counts line ends.
        std::atomic<std::uint64_t> lines{0};
        std::atomic<bool> reading{true};
        std::thread rawReader([&] {
            while (reading.load()) {
                const std::string chunk = raw->readSome(100);
                std::uint64_t n = 0;
                for (char c : chunk) n += c == '\n';
                lines += n;
            }
        });

        const double load = bench_e2e::loadAverage();
        const auto threadsBefore = bench_e2e::cpuByThread(pid);
        const double cpuStart = bench_e2e::cpuSeconds(pid);
        // A "*d" typed while the program still configures the reader does nothing: it is
        // typed again until the reader reads.
        if (!e2e::startReading(*raw, *sim)) {
            program.stop();
            reading = false;
            rawReader.join();
            folder.keep();
            state.SkipWithError("the reader did not start reading");
            return;
        }
        const auto start = Clock::now();
        long rssMax = 0;
        for (int second = 1; second <= seconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            rssMax = std::max(rssMax, program.residentKb());
        }
        raw->write("*i\r\n");
        test_support::eventually([&] { return e2e::readerIdle(*sim); }, 10000);
        test_support::eventually([&] { return sim->readsReported() >= sim->readsMade(); }, 60000);
        // Every route has had what it will get once no count moved for two seconds.
        const auto total = [&] {
            return lines.load() + framesOf(live) + framesOf(server);
        };
        auto lastProgress = Clock::now();
        std::uint64_t seen = total();
        while (Clock::now() - lastProgress < std::chrono::seconds(2)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (total() != seen) {
                seen = total();
                lastProgress = Clock::now();
            }
        }
        const double elapsed = std::chrono::duration<double>(lastProgress - start).count();
        const double cpuEnd = bench_e2e::cpuSeconds(pid);
        const auto threadsAfter = bench_e2e::cpuByThread(pid);
        const double reported = static_cast<double>(sim->readsReported());
        bench_e2e::printThreadCpu("websocket_end_to_end", threadsBefore, threadsAfter, elapsed, reported);
        program.stop();
        reading = false;
        rawReader.join();
        for (const Clients* clients : {&live, &server}) {
            for (const auto& client : *clients) client->end();
        }

        state.SetIterationTime(static_cast<double>(seconds));
        state.counters["load"] = load;
        state.counters["reads_reported"] = reported;
        state.counters["reported_per_s"] = reported / seconds;
        state.counters["raw_lines"] = static_cast<double>(lines.load());
        // Per client, so that runs with more clients compare with those with one.
        state.counters["live_frames"] = live.empty() ? 0 : static_cast<double>(framesOf(live)) / live.size();
        state.counters["server_frames"] = server.empty() ? 0 : static_cast<double>(framesOf(server)) / server.size();
        state.counters["cpu_us_per_read"] = reported > 0 ? (cpuEnd - cpuStart) * 1e6 / reported : 0;
        state.counters["rss_max_kb"] = static_cast<double>(rssMax);
        // A figure per read means nothing for a run that read nothing, and a client that
        // lost reads was not served: the run fails instead.
        const std::string failure = shortfall(reported, lines.load(), live, server);
        if (!failure.empty()) {
            folder.keep();
            state.SkipWithError(failure.c_str());
            return;
        }
    }
}

BENCHMARK(WebsocketEndToEnd)
    ->ArgNames({"route", "clients", "tags", "rate", "seconds"})
    // 10,000 reads/s: without a websocket client, with the live read, with the websocket
    // server output, with both; one client each.
    ->Args({0, 0, 100, 100, 20})
    ->Args({1, 1, 100, 100, 20})
    ->Args({2, 1, 100, 100, 20})
    ->Args({3, 1, 100, 100, 20})
    // The same at 1,300 reads/s (the air interface's ceiling), where a wake-up carries far
    // fewer reads; 30 s, so that each figure rests on some 39,000 reads.
    ->Args({0, 0, 100, 13, 30})
    ->Args({1, 1, 100, 13, 30})
    ->Args({2, 1, 100, 13, 30})
    ->Args({3, 1, 100, 13, 30})
    // Each route with 2, 4 and 8 clients (the most a route takes) at 10,000 reads/s: what
    // each further client costs.
    ->Args({1, 2, 100, 100, 20})
    ->Args({1, 4, 100, 100, 20})
    ->Args({1, 8, 100, 100, 20})
    ->Args({2, 2, 100, 100, 20})
    ->Args({2, 4, 100, 100, 20})
    ->Args({2, 8, 100, 100, 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
