#pragma once

// Reads flowing as on a conveyor, and how often each of their EPCs came out of an output,
// whatever frames it (a raw line, a websocket message, a JSON report, a CSV file).

#include <memory>
#include <string>

#include "sim/ReaderSimulator.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/SimulatedReader.h"

namespace e2e {

// The simulated reader on the program's reader port with 30 tags read about 600 times a
// second in all, as on a conveyor; empty with `error` said when it does not start.
inline std::unique_ptr<SIM::ReaderSimulator> startConveyor(std::string& error) {
    test_support::SimulatorSetup setup;
    setup.port = kReaderPort;
    setup.tags = population(30, 20.0);
    setup.recordReports = false;
    return test_support::startSimulator(setup, error);
}

// EpcCounts, countEpcs and total are EndToEndHarness.h's.

// A byte stream read in chunks: an EPC split across two chunks is counted once its line is
// whole.
class EpcLines {
public:
    void add(const std::string& chunk, EpcCounts& counts) {
        pending += chunk;
        const auto end = pending.rfind('\n');
        if (end == std::string::npos) return;
        countEpcs(pending.substr(0, end + 1), counts);
        pending.erase(0, end + 1);
    }

private:
    std::string pending;
};

}  // namespace e2e
