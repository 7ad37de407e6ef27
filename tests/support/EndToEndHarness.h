#pragma once

// The program as shipped, run as a child process against the reader simulator, and seen
// from its clients: shared by the program tests, the end-to-end test and the end-to-end
// benchmark. The program takes no arguments and reads no environment, so it runs on its
// fixed endpoints: the reader at 127.0.0.1:5084 (the simulator, in the test's process), the
// web server on 8088 and the raw TCP server on the port of its configuration (the default
// one once the configuration files are removed).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/FakeKeyboard.h"
#include "tests/support/FakeShell.h"
#include "tests/support/Loopback.h"
#include "tests/support/Waiting.h"

extern char** environ;

namespace e2e {

constexpr std::uint16_t kReaderPort = 5084;
constexpr std::uint16_t kWebPort = 8088;
constexpr int kRawTcpPort = 14150;  // the configuration's default

// The program as a child process, started with an argument vector; its standard output
// and error go to `outputPath`, or to a temporary file removed with the object; with
// `separateErrors` its standard error goes to a temporary file of its own (errors()). A
// test stops it with a signal of its choice (signal()); whatever still runs is killed by
// its id when the object goes.
class Program {
public:
    // With `errorDescriptor` (>= 0) its standard error is that descriptor instead (a pipe
    // the test holds). Without `freshReaderShell` the fake reader shell keeps the state an
    // earlier run left: the same reader, the program started again.
    explicit Program(const std::string& path, const std::string& outputPath = "", bool separateErrors = false,
                     int errorDescriptor = -1, bool freshReaderShell = true)
        : outputPath(outputPath) {
        if (this->outputPath.empty()) {
            this->outputPath = temporaryFile();
            temporary = true;
        }
        if (separateErrors) errorPath = temporaryFile();
        // The reader's command shell is the fake one, with a fresh state, where the program
        // looks for it under its root prefix.
        if (freshReaderShell) {
            test_support::FakeShell shell(GLOBAL::RSHELL_PATH);
            if (!shell.installed()) std::fprintf(stderr, "fake reader shell not installed: %s\n", shell.error().c_str());
        }
        // So is the keyboard tool, with no records.
        test_support::FakeKeyboard keyboard(GLOBAL::HIDKEY_PATH);
        if (!keyboard.installed()) std::fprintf(stderr, "fake keyboard tool not installed: %s\n", keyboard.error().c_str());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, this->outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errorDescriptor >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errorDescriptor, STDERR_FILENO);
        } else if (errorPath.empty()) {
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        stop();
        if (temporary) std::remove(outputPath.c_str());
        if (!errorPath.empty()) std::remove(errorPath.c_str());
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool isStarted() const { return pid > 0 || exited; }
    bool isRunning() const { return pid > 0 && ::kill(pid, 0) == 0; }
    pid_t getPid() const { return pid; }

    // Sends `signalNumber` to the running program; false when it does not run.
    bool signal(int signalNumber) const { return pid > 0 && ::kill(pid, signalNumber) == 0; }

    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // The exit status (128 + signal when killed), or -1 when the program still runs after
    // `timeoutMs`.
    int waitForExit(int timeoutMs) {
        int status = 0;
        if (pid <= 0) return -1;
        if (!test_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return -1;
        pid = -1;
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() const {
        std::string text;
        GLOBAL::readWholeFile(outputPath, text);
        return text;
    }
    // Standard error, when it was kept apart.
    std::string errors() const {
        std::string text;
        if (!errorPath.empty()) GLOBAL::readWholeFile(errorPath, text);
        return text;
    }
    bool printed(const std::string& text, int timeoutMs) const {
        return test_support::eventually([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }
    // Resident memory in kB (0 when unknown).
    long residentKb() const { return statusKb("VmRSS:"); }
    // The peak of its resident memory so far, in kB (0 when unknown).
    long peakResidentKb() const { return statusKb("VmHWM:"); }

private:
    // The kB of `field` ("VmRSS:") in the process's status; 0 when unknown.
    long statusKb(const std::string& field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
        }
        return 0;
    }
    static std::string temporaryFile() {
        std::string path = "/tmp/tavelin-program-XXXXXX";
        const int fd = ::mkstemp(&path[0]);
        if (fd >= 0) ::close(fd);
        return path;
    }

    pid_t pid = -1;
    bool exited = false;
    bool temporary = false;
    std::string outputPath;
    std::string errorPath;
};

// Removes the stored configuration so that the program starts on its defaults.
inline void useDefaultConfiguration() {
    // On the reader the configuration folder always exists; a fresh build tree has none.
    std::error_code ignored;
    std::filesystem::create_directories(GLOBAL::rootPath("/cust"), ignored);
    std::remove(GLOBAL::CONFIG_FILE_PATH.c_str());
    std::remove(GLOBAL::CONFIG_SHADOW_FILE_PATH.c_str());
}

// Connects to the raw TCP port once the program has opened it.
inline std::unique_ptr<test_support::TcpClient> connectRaw(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<test_support::TcpClient>(kRawTcpPort);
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

// How often each EPC of population() appears in texts, whatever frames them (a raw line, a
// websocket message, a JSON report).
using EpcCounts = std::map<std::string, int>;

inline void countEpcs(const std::string& text, EpcCounts& counts) {
    static const std::regex epc("300833b2ddd90140[0-9a-f]{8}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), epc); it != std::sregex_iterator(); ++it) {
        ++counts[it->str()];
    }
}

inline int total(const EpcCounts& counts) {
    int sum = 0;
    for (const auto& entry : counts) sum += entry.second;
    return sum;
}

// True when the simulator runs no ROSpec.
// The LLRP message types of the simulator's conversation in order, "c" for what the
// program sent and "r" for the reader's side: for a failure message that must show how far
// the program and the reader got.
inline std::string conversationTypes(const SIM::ReaderSimulator& sim) {
    std::string text;
    for (const auto& frame : sim.conversation()) {
        if (frame.bytes.size() < 2) continue;
        text += (frame.fromClient ? " c" : " r") + std::to_string(((frame.bytes[0] & 0x03) << 8) | frame.bytes[1]);
    }
    return text;
}

inline bool readerIdle(const SIM::ReaderSimulator& sim) {
    for (const auto& spec : sim.rospecStates()) {
        if (spec.second == 2) return false;
    }
    return true;
}

// Idle, and the reads of the run's last report are on the wire. The reader ends a run
// with that report, and counts its reads as reported only once the frame is written,
// which can be a tick after the ROSpec stopped: a count taken at idle alone may miss it.
inline bool readerDone(const SIM::ReaderSimulator& sim) {
    return readerIdle(sim) && sim.readsWaiting() == 0;
}

// Says "*d" on `client` until the reader runs a ROSpec. One typed while the program is
// still configuring the reader does nothing, and nothing outside the program tells when
// that is over, so it is said again, once a second. Whether the reader read in time.
inline bool startReading(test_support::TcpClient& client, const SIM::ReaderSimulator& sim, int timeoutMs = 30000) {
    return test_support::eventually(
        [&] {
            client.write("*d\r\n");
            return test_support::eventually([&] { return !readerIdle(sim); }, 1000);
        },
        timeoutMs);
}

}  // namespace e2e
