#pragma once

// The running program against the reader simulator, seen from a raw TCP client: shared by
// the end-to-end test and the end-to-end benchmark. The program takes no arguments and
// reads no environment, so it runs on its fixed endpoints: the reader at 127.0.0.1:5084
// (here the simulator, in this process) and the raw TCP server on the port of its
// configuration (the default one: the configuration files are removed first).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "sim/ReaderSimulator.h"
#include "tests/outputs/OutputsTestSupport.h"

extern char** environ;

namespace e2e {

constexpr int kRawTcpPort = 14150;  // the configuration's default

// The program as a child process, started with an argument vector; its output goes to a
// log file. Killed by its id when the object goes.
class Program {
public:
    Program(const std::string& path, const std::string& logPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool isRunning() const { return pid > 0 && ::kill(pid, 0) == 0; }
    pid_t getPid() const { return pid; }
    // The program has no orderly shutdown; it is killed.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Resident memory in kB (0 when unknown).
    long residentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return 0;
    }

private:
    pid_t pid = -1;
};

// Removes the stored configuration so that the program starts on its defaults.
inline void useDefaultConfiguration() {
    std::remove(GLOBAL::CONFIG_FILE_PATH.c_str());
    std::remove(GLOBAL::CONFIG_SHADOW_FILE_PATH.c_str());
}

// Connects to the raw TCP port once the program has opened it.
inline std::unique_ptr<outputs_test::TcpClient> connectRaw(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<outputs_test::TcpClient>(kRawTcpPort);
        if (client->isConnected()) return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// Counts the lines of a byte stream split into chunks, whatever the line ending: each
// line ends in LF, a CR before or after it belongs to the ending.
class LineCounter {
public:
    void add(const std::string& chunk) {
        for (char c : chunk) {
            if (c == '\n') {
                lines.push_back(current);
                current.clear();
            } else if (c != '\r') {
                current += c;
            }
        }
    }
    std::size_t count() const { return lines.size(); }
    const std::vector<std::string>& getLines() const { return lines; }
    void clear() { lines.clear(); }

private:
    std::vector<std::string> lines;
    std::string current;
};

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// `count` distinct 96-bit tags on antenna 1, each read `rate` times a second.
inline std::vector<SIM::SimTag> population(int count, double rate) {
    std::vector<SIM::SimTag> tags;
    for (int i = 0; i < count; ++i) {
        SIM::SimTag tag;
        tag.epc = {0x30, 0x08, 0x33, 0xb2, 0xdd, 0xd9, 0x01, 0x40,
                   static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                   static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        tag.antenna = 1;
        tag.rssi = static_cast<std::int8_t>(-50 - i % 20);
        tag.readsPerSecond = rate;
        tags.push_back(tag);
    }
    return tags;
}

// True when the simulator runs no ROSpec.
inline bool readerIdle(const SIM::ReaderSimulator& sim) {
    for (const auto& spec : sim.rospecStates()) {
        if (spec.second == 2) return false;
    }
    return true;
}

}  // namespace e2e
