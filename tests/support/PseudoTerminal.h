#pragma once

// A pseudo-terminal pair standing in for a serial device: the component under test opens
// the terminal side through a symbolic link at the device path; the test holds the
// controlling side and sees exactly the bytes the component writes, and types what the
// component reads.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class PseudoTerminal {
public:
    // Opens a new pair and, when `linkPath` is given, links it to the terminal side
    // (replacing whatever was there, creating the folders).
    explicit PseudoTerminal(const std::string& linkPath = "") {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            close();
            return;
        }
        char name[128] = {};
        if (::ptsname_r(master, name, sizeof name) != 0) {
            close();
            return;
        }
        terminalPath = name;
        if (!linkPath.empty()) link(linkPath);
    }
    ~PseudoTerminal() {
        unlink();
        close();
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return master >= 0; }
    // The terminal side, as /dev/pts/N.
    const std::string& getTerminalPath() const { return terminalPath; }

    bool link(const std::string& path) {
        unlink();
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        std::filesystem::remove(path, error);
        std::filesystem::create_symlink(terminalPath, path, error);
        if (error) return false;
        linkPath = path;
        return true;
    }
    void unlink() {
        std::error_code ignored;
        if (!linkPath.empty()) std::filesystem::remove(linkPath, ignored);
        linkPath.clear();
    }

    // Closing the controlling side hangs the terminal side up, as an unplugged adapter does.
    void close() {
        if (master >= 0) ::close(master);
        master = -1;
    }

    // The line settings of the terminal side as its user left them.
    bool settings(termios& out) const { return master >= 0 && ::tcgetattr(master, &out) == 0; }
    // Changes them, as another user of the terminal could.
    bool setSettings(const termios& in) const { return master >= 0 && ::tcsetattr(master, TCSANOW, &in) == 0; }

    void write(const std::string& text) const {
        std::size_t done = 0;
        while (master >= 0 && done < text.size()) {
            const ssize_t n = ::write(master, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Everything that arrives until `size` bytes are in or the time is up.
    std::string read(std::size_t size, int timeoutMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string out;
        while (out.size() < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char chunk[4096];
            const std::size_t want = std::min(sizeof chunk, size - out.size());
            const ssize_t n = ::read(master, chunk, want);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }
    // What has arrived, waiting at most the time for the first bytes.
    std::string readSome(int timeoutMs) {
        pollfd p{master, POLLIN, 0};
        if (master < 0 || ::poll(&p, 1, timeoutMs) <= 0) return {};
        char chunk[4096];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
    }
    // What arrives within the time (nothing expected: waits the whole time).
    std::string readAll(int timeoutMs) { return read(static_cast<std::size_t>(-1), timeoutMs); }

private:
    int master = -1;
    std::string terminalPath;
    std::string linkPath;
};

}  // namespace test_support
