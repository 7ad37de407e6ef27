// What this machine itself adds to the tag path's figures at 1,300 reads/s, without the
// program: the traffic of `tag_path_latency` 100 x 13 through a relay that does nothing.
// A sender writes a burst of 4,100 bytes (100 one-read report frames) 13 times a second; a
// relay thread waits for it (epoll), receives it and writes 2,600 bytes (100 lines) to a
// client thread. Measured as there: the latency from the sender's write to the bytes at the
// client's socket (the kernel's receive stamp) and to the client's thread, and the relay's
// CPU time, per read of the burst. `work_us` makes the relay spin that long before it
// writes, about what the program spends on a burst.
//
// `own_process:1` runs the relay in a process of its own, as the program is: each burst then
// also switches between address spaces (the sender's and the client's process and the
// relay's), which costs more than a switch between threads of one process.
//
// A floor, not a goal: the program waits, receives and sends as the relay does, so it cannot
// use less CPU per read for those calls nor see a shorter tail than the machine gives here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/ArrivalStamps.h"

namespace {

using bench_stamps::Clock;

constexpr int kBurstsPerSecond = 13;
constexpr std::size_t kReadsPerBurst = 100;
constexpr std::size_t kBurstIn = kReadsPerBurst * 41;   // one-read RO_ACCESS_REPORT frames
constexpr std::size_t kBurstOut = kReadsPerBurst * 26;  // their raw TCP lines

// A connected loopback pair with Nagle off on both ends, as the program's links have it.
bool connectedPair(int& client, int& server) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener, 1) == 0 &&
                           ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    client = listening ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    const bool connected = client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    server = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0) ::close(listener);
    const int one = 1;
    for (int fd : {client, server}) {
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return server >= 0;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

void LoopbackFloor(benchmark::State& state) {
    const auto workUs = std::chrono::microseconds(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    const bool ownProcess = state.range(2) != 0;
    const int bursts = seconds * kBurstsPerSecond;

    for (auto _ : state) {
        int senderEnd = -1, relayIn = -1, relayOut = -1, clientEnd = -1;
        const auto closeAll = [&] {
            for (int fd : {senderEnd, relayIn, relayOut, clientEnd}) {
                if (fd >= 0) ::close(fd);
            }
        };
        if (!connectedPair(senderEnd, relayIn) || !connectedPair(relayOut, clientEnd)) {
            closeAll();
            state.SkipWithError("no loopback connection");
            return;
        }
        bench_stamps::stampArrivals(clientEnd);
        const bench_stamps::RealtimeToSteady toSteady;
        std::vector<Clock::time_point> written(static_cast<std::size_t>(bursts));
        std::vector<Clock::time_point> arrived(static_cast<std::size_t>(bursts));
        std::vector<Clock::time_point> seen(static_cast<std::size_t>(bursts));
        double relayCpu = 0;

        // Everything the relay needs is made before a fork: the child of a process with
        // threads may only make system calls.
        std::vector<char> in(65536);
        const std::string out(kBurstOut, 'x');
        const auto relayLoop = [&]() -> double {
            const int waiting = ::epoll_create1(EPOLL_CLOEXEC);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = relayIn;
            ::epoll_ctl(waiting, EPOLL_CTL_ADD, relayIn, &event);
            const double start = threadCpuSeconds();
            std::size_t total = 0;
            while (total < kBurstIn * static_cast<std::size_t>(bursts)) {
                epoll_event ready{};
                if (::epoll_wait(waiting, &ready, 1, 5000) <= 0) break;
                const ssize_t n = ::recv(relayIn, in.data(), in.size(), 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
                for (const auto begin = Clock::now(); Clock::now() - begin < workUs;) {
                }
                ::send(relayOut, out.data(), out.size(), MSG_NOSIGNAL);
            }
            const double used = threadCpuSeconds() - start;
            ::close(waiting);
            return used;
        };
        std::thread relay;
        pid_t relayProcess = -1;
        int cpuPipe[2] = {-1, -1};
        if (ownProcess) {
            if (::pipe2(cpuPipe, O_CLOEXEC) != 0 || (relayProcess = ::fork()) < 0) {
                for (int fd : cpuPipe) {
                    if (fd >= 0) ::close(fd);
                }
                closeAll();
                state.SkipWithError("cannot start the relay's process");
                return;
            }
            if (relayProcess == 0) {
                const double used = relayLoop();
                const bool told = ::write(cpuPipe[1], &used, sizeof used) == static_cast<ssize_t>(sizeof used);
                ::_exit(told ? 0 : 1);
            }
            ::close(cpuPipe[1]);
        } else {
            relay = std::thread([&] { relayCpu = relayLoop(); });
        }
        std::thread client([&] {
            std::size_t total = 0;
            std::size_t next = 0;
            while (next < static_cast<std::size_t>(bursts)) {
                Clock::time_point stamp{};
                bool stamped = false;
                const std::string bytes = bench_stamps::receiveStamped(clientEnd, 5000, toSteady, stamp, stamped);
                if (bytes.empty()) break;
                const auto now = Clock::now();
                total += bytes.size();
                for (; next < static_cast<std::size_t>(bursts) && total >= (next + 1) * kBurstOut; ++next) {
                    arrived[next] = stamped ? stamp : now;
                    seen[next] = now;
                }
            }
        });

        const std::string burst(kBurstIn, 'r');
        const auto period = std::chrono::nanoseconds(1000000000 / kBurstsPerSecond);
        const auto begin = Clock::now();
        for (int i = 0; i < bursts; ++i) {
            std::this_thread::sleep_until(begin + i * period);
            written[static_cast<std::size_t>(i)] = Clock::now();
            ::send(senderEnd, burst.data(), burst.size(), MSG_NOSIGNAL);
        }
        if (ownProcess) {
            const bool told = ::read(cpuPipe[0], &relayCpu, sizeof relayCpu) == static_cast<ssize_t>(sizeof relayCpu);
            ::close(cpuPipe[0]);
            ::waitpid(relayProcess, nullptr, 0);
            if (!told) state.SkipWithError("the relay's process ended without its CPU time");
        } else {
            relay.join();
        }
        client.join();
        closeAll();

        std::vector<double> toSocketUs, toThreadUs;
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (seen[i] == Clock::time_point{}) continue;
            toSocketUs.push_back(std::chrono::duration<double, std::micro>(arrived[i] - written[i]).count());
            toThreadUs.push_back(std::chrono::duration<double, std::micro>(seen[i] - written[i]).count());
        }
        state.counters["bursts"] = static_cast<double>(toSocketUs.size());
        state.counters["p50_us"] = percentile(toSocketUs, 0.50);
        state.counters["p99_us"] = percentile(toSocketUs, 0.99);
        state.counters["max_us"] = percentile(toSocketUs, 1.0);
        state.counters["seen_p50_us"] = percentile(toThreadUs, 0.50);
        state.counters["seen_p99_us"] = percentile(toThreadUs, 0.99);
        state.counters["seen_max_us"] = percentile(toThreadUs, 1.0);
        state.counters["relay_cpu_us_per_read"] =
            relayCpu * 1e6 / (static_cast<double>(bursts) * static_cast<double>(kReadsPerBurst));
    }
}

BENCHMARK(LoopbackFloor)
    ->ArgNames({"work_us", "seconds", "own_process"})
    ->Args({0, 30, 0})
    ->Args({0, 30, 1})
    ->Args({150, 30, 0})
    ->Args({150, 30, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
