/*
 * Two threads meet here in one mutex-guarded phase and one stop flag. run() moves the phase
 * forward on the worker, while requestStop() only raises the flag, which run() waits for once
 * start-up is over. supervise() sleeps in poll() and after a wake asks for signals and reads the
 * phase afresh, so the end descriptor is a wake-up and carries no result.
 */
#include "app/ProgramLife.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "app/ShutdownSignals.h"
#include "core/Logger.h"

ProgramLife::ProgramLife(StartupOptions startOptions)
    : options(std::move(startOptions)), endFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProgramLife::~ProgramLife() {
    requestStop();
    thread.stop();
    // A failed start leaves what it did start (the web server, an unlinked manager);
    // "RORAThread" has ended, so its manager is this thread's to release.
    if (manager) {
        stopSystem(manager);
    }
    // Closed only after the thread has ended, because setPhase() on that thread writes to it.
    if (endFd >= 0) {
        ::close(endFd);
    }
}

void ProgramLife::start() {
    // Set before the thread exists, so this cannot overwrite a phase that run() has already
    // reached.
    setPhase(Phase::Starting);
    thread.start([this] { run(); });
}

void ProgramLife::requestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    changed.notify_all();
}

ProgramLife::Phase ProgramLife::getPhase() const {
    std::lock_guard<std::mutex> lock(mutex);
    return phase;
}

bool ProgramLife::waitForEnd(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended(); });
}

void ProgramLife::setPhase(Phase value) {
    bool nowEnded = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        phase = value;
        nowEnded = ended();
    }
    changed.notify_all();
    // The phase is stored before this write, so a poller woken by it finds the end phase. Nothing
    // reads the counter back, so the descriptor stays readable.
    if (nowEnded && endFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(endFd, &one, sizeof one);
    }
}

void ProgramLife::run() {
    // Starts at 1 so that an exception, which guardStartup() has already reported, is not reported
    // again below. A returned -4 replaces it and is described there.
    int startResult = 1;
    const int started = guardStartup([&] {
        startResult = startSystem(options, manager);
        return startResult == 1 ? 0 : 1;
    });
    if (started != 0) {
        if (startResult != 1) {
            reportStartupFailure(
                describeStartFailure(startResult, options.readerAddress, options.manager.llrpPort));
        }
        // The process ends now; what did start goes with it.
        setPhase(Phase::StartFailed);
        return;
    }
    setPhase(Phase::Running);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopRequested; });
        // Assigned directly because setPhase() would lock the mutex this thread already holds.
        phase = Phase::Stopping;
    }
    stopSystem(manager);
    setPhase(Phase::Stopped);
}

void ProgramLife::supervise(ShutdownSignals& signals) {
    using Clock = std::chrono::steady_clock;
    bool stopping = false;
    Clock::time_point deadline;
    for (;;) {
        // Without the end descriptor the phase is looked at ten times a second instead.
        int timeoutMs = endFd >= 0 ? -1 : 100;
        if (stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int toDeadline = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            // With 3000 ms left, the wait is 3000 with the end descriptor and 100 without it.
            timeoutMs = timeoutMs < 0 ? toDeadline : std::min(timeoutMs, toDeadline);
        }
        pollfd fds[2] = {{signals.getFd(), POLLIN, 0}, {endFd, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            reportToOperator(std::string("Cannot wait for stop signals: ") + std::strerror(errno));
            endProcess(1, LOG_FLUSH_MS);
        }
        // SIGTERM and SIGINT waiting together are taken in one pass: the first begins the stop,
        // the second ends the process, with 143 for SIGTERM or 130 for SIGINT.
        for (int signal = signals.take(); signal != 0; signal = signals.take()) {
            const std::string name = ShutdownSignals::nameOf(signal);
            if (stopping) {
                reportToOperator(name + " during the stop: ending at once");
                endProcess(128 + signal, LOG_FLUSH_MS);
            }
            stopping = true;
            deadline = Clock::now() + std::chrono::milliseconds(STOP_BOUND_MS);
            GLOBAL::log("Stopping on " + name, GLOBAL::NOTICE);
            requestStop();
        }
        // Looked at before the deadline, so a stop that finished just in time still gives status
        // 0.
        switch (getPhase()) {
            case Phase::StartFailed:
                endProcess(1, LOG_FLUSH_MS);
            case Phase::Stopped:
                GLOBAL::log("Tavelin stopped", GLOBAL::NOTICE);
                endProcess(0, LOG_FLUSH_MS);
            default:
                break;
        }
        if (stopping && Clock::now() >= deadline) {
            reportToOperator("Stop not finished within " + std::to_string(STOP_BOUND_MS) +
                                 " ms: ending at once");
            endProcess(1, LOG_FLUSH_MS);
        }
    }
}
