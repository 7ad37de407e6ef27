#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace test_support {

// Standard error replaced by a pipe that nobody reads, filled to the brim, for the life of
// the object: a paused terminal or a reader that stopped reading. The test reads it when it
// chooses (take, takeLine); restoreWhile puts the real standard error back.
class BlockedStandardError {
public:
    BlockedStandardError() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        readEnd = ends[0];
        // Filled with whole pages, so that reading one page makes room for exactly one more.
        const long page = ::sysconf(_SC_PAGESIZE);
        pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
        const std::string chunk(pageSize, '.');
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        while (::write(ends[1], chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) filled += chunk.size();
        // Standard error itself blocks, as the one a program is started with does.
        ::fcntl(ends[1], F_SETFL, 0);
        ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
        saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0 && ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO) redirected = true;
        ::close(ends[1]);
    }
    ~BlockedStandardError() {
        restoreWhile([] {});
        if (readEnd >= 0) ::close(readEnd);
    }
    BlockedStandardError(const BlockedStandardError&) = delete;
    BlockedStandardError& operator=(const BlockedStandardError&) = delete;

    bool isFull() const { return redirected && filled > 0; }
    std::size_t filler() const { return filled; }
    std::size_t page() const { return pageSize; }

    // Exactly `bytes` bytes, or what came of them by `deadline`.
    std::string take(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
        std::string taken;
        char buffer[4096];
        while (taken.size() < bytes && waitReadable(deadline)) {
            const ssize_t n = ::read(readEnd, buffer, std::min(sizeof buffer, bytes - taken.size()));
            if (n > 0) taken.append(buffer, static_cast<std::size_t>(n));
        }
        return taken;
    }
    // Up to and with the next end of line, or what came of it by `deadline`.
    std::string takeLine(std::chrono::steady_clock::time_point deadline) {
        std::string line;
        char c;
        while ((line.empty() || line.back() != '\n') && waitReadable(deadline)) {
            if (::read(readEnd, &c, 1) == 1) line += c;
        }
        return line;
    }

    // Puts the real standard error back and, while `action` runs, reads whatever still goes
    // into the pipe: a write stuck in it completes, so a logger held by one can be stopped.
    template <typename Action>
    void restoreWhile(Action action) {
        if (redirected) {
            ::dup2(saved, STDERR_FILENO);
            redirected = false;
        }
        if (saved >= 0) {
            ::close(saved);
            saved = -1;
        }
        std::atomic<bool> done{false};
        std::thread drain([&] {
            char buffer[4096];
            while (!done.load()) {
                pollfd p{readEnd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::read(readEnd, buffer, sizeof buffer) <= 0) {
                    // The pipe's last writer is gone.
                    if (!(p.revents & POLLIN)) break;
                }
            }
        });
        action();
        done.store(true);
        drain.join();
    }

private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{readEnd, POLLIN, 0};
        return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & POLLIN);
    }

    int readEnd = -1;
    int saved = -1;
    bool redirected = false;
    std::size_t filled = 0;
    std::size_t pageSize = 4096;
};

}  // namespace test_support
