#pragma once

// What the end-to-end benchmarks share: which program they drive, the configuration they
// store for it, and the figures they read off the running process.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "core/Constants.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/SimulatedReader.h"

namespace bench_e2e {

// The program to drive: this build's, or the one TAVELIN_BENCH_PROGRAM names, so an older
// build can be measured with the same benchmark. That build must use the same root prefix,
// as the benchmark installs the fake reader shell where this build's programs look for it.
inline std::string programPath() {
    const char* other = std::getenv("TAVELIN_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? std::string(other) : std::string(TAVELIN_PROGRAM);
}

// Why the benchmark must not run, or empty. Without a root prefix the program's files
// (configuration, fake reader shell, keyboard tool) would land in the host's /cust, /usr/bin
// and /var/lib.
inline std::string refusal() {
    if (GLOBAL::ROOT_PREFIX.empty()) {
        return "built without TAVELIN_ROOT_PREFIX: the benchmark would write the reader's files into the host";
    }
    return std::string();
}

// Stores the factory configuration of the default mode with `tagReportSize` reads per
// report (1 is the default: nothing is stored, the program starts on its defaults).
inline void storeConfiguration(int tagReportSize) {
    e2e::useDefaultConfiguration();
    if (tagReportSize == 1) return;
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::EXPERT);
    context->getRFIDSettings()->getReaderSettings()->setTagReportSize(tagReportSize);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_FILE_PATH).save(context);
    GLOBAL::DefaultSettingsService(GLOBAL::CONFIG_SHADOW_FILE_PATH).save(context);
}

// CPU time the process's threads have run so far, in seconds: the sum over
// /proc/<pid>/task/*/schedstat of the first field, the scheduler's own run time in
// nanoseconds. utime and stime in /proc/<pid>/stat come in clock ticks (10 ms), too coarse
// for a run of a few thousand reads a second. A thread that ended between two readings
// takes its time with it; the tag path's threads live as long as the program.
inline double cpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return 0;
    unsigned long long nanoseconds = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long run = 0;
        if (in >> run) nanoseconds += run;
    }
    ::closedir(folder);
    return static_cast<double>(nanoseconds) * 1e-9;
}

// The same per thread name (threads of one name summed), with the wake-ups the scheduler
// counted (the third field of schedstat: times the thread was put on a CPU), so a run can
// say which thread its CPU time went to and how often that thread woke.
struct ThreadCpu {
    unsigned long long nanoseconds = 0;
    unsigned long long wakeups = 0;
};
inline std::map<std::string, ThreadCpu> cpuByThread(pid_t pid) {
    std::map<std::string, ThreadCpu> result;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return result;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::getline(std::ifstream(tasks + "/" + entry->d_name + "/comm"), name);
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        unsigned long long run = 0, waited = 0, slices = 0;
        if (in >> run >> waited >> slices) {
            result[name].nanoseconds += run;
            result[name].wakeups += slices;
        }
    }
    ::closedir(folder);
    return result;
}

// Prints what each thread used between two readings of cpuByThread, per second and per
// read, busiest first.
inline void printThreadCpu(const char* run, const std::map<std::string, ThreadCpu>& before,
                           const std::map<std::string, ThreadCpu>& after, double seconds, double reads) {
    std::multimap<unsigned long long, std::string, std::greater<>> rows;
    for (const auto& [name, now] : after) {
        const auto was = before.find(name);
        const ThreadCpu start = was == before.end() ? ThreadCpu{} : was->second;
        if (now.nanoseconds <= start.nanoseconds) continue;
        char row[160];
        std::snprintf(row, sizeof row, "  %-18s %9.1f us/s %7.3f us/read %8.1f wake-ups/s", name.c_str(),
                      static_cast<double>(now.nanoseconds - start.nanoseconds) * 1e-3 / seconds,
                      reads > 0 ? static_cast<double>(now.nanoseconds - start.nanoseconds) * 1e-3 / reads : 0.0,
                      static_cast<double>(now.wakeups - start.wakeups) / seconds);
        rows.emplace(now.nanoseconds - start.nanoseconds, row);
    }
    std::fprintf(stderr, "%s: the program's CPU by thread\n", run);
    for (const auto& row : rows) std::fprintf(stderr, "%s\n", row.second.c_str());
}

// The benchmark's own folder for what the program writes (its output, "program.log"). It
// goes with the run unless keep() was called (a loss, an error), so a failing run can be
// looked at; its path is printed either way.
class RunFolder {
public:
    explicit RunFolder(const std::string& name) {
        std::string pattern = "/tmp/tavelin-bench-" + name + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) path = pattern;
        std::fprintf(stderr, "%s: the program's output goes to %s\n", name.c_str(), log().c_str());
    }
    ~RunFolder() {
        if (path.empty()) return;
        if (kept) {
            std::fprintf(stderr, "kept for a look: %s\n", log().c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Empty when no folder could be made: the program's output then goes to a temporary
    // file of its own, removed with it.
    std::string log() const { return path.empty() ? std::string() : path + "/program.log"; }
    void keep() { kept = true; }

private:
    std::string path;
    bool kept = false;
};

// Threads of a process.
inline long threadCount(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
    }
    return 0;
}

// The machine's load average over the last minute, for the record of a run.
inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// The simulator on the reader's port offering `tagCount` tags at `rate` reads a second,
// keeping no record of its reports (a long run would grow it); none, with the benchmark
// skipped and the reason said, when the port cannot be had.
inline std::unique_ptr<SIM::ReaderSimulator> startSimulator(benchmark::State& state, int tagCount, double rate) {
    test_support::SimulatorSetup setup;
    setup.port = e2e::kReaderPort;
    setup.recordReports = false;
    setup.tags = e2e::population(tagCount, rate);
    std::string error;
    auto sim = test_support::startSimulator(setup, error);
    if (!sim) state.SkipWithError(("reader port 5084: " + error).c_str());
    return sim;
}

}  // namespace bench_e2e
