#pragma once

// What the end-to-end benchmarks share: which program they drive, the configuration they
// store for it, and the figures they read off the running process.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Constants.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/OperationMode.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/ReaderCapabilities.h"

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

// User plus system CPU time of a process so far, in seconds.
inline double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto afterName = stat.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields from the third (state) on; utime and stime are the 14th and 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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

}  // namespace bench_e2e
