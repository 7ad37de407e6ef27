#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ReaderSimulator.h"

namespace SIM {

// A scripted field: per time step, which tags each antenna reads with what RSSI, and GPI
// edges at given steps. It lets a test or a demo move items past the antennas of a conveyor
// with exact timing: every read and edge carries the time of its step (the time the
// schedule was loaded plus step x step_ms), however late the simulator gets to it.
struct ScheduledRead {
    std::uint32_t step = 0;
    std::uint16_t antenna = 1;
    SimTag tag;  // EPC and RSSI; the TX power is that of the AISpec that reads it
};

struct ScheduledGpi {
    std::uint32_t step = 0;
    std::uint16_t port = 1;
    bool high = false;
};

struct TagSchedule {
    std::uint32_t stepMs = 10;
    bool repeat = false;  // start over after the last step
    std::vector<ScheduledRead> reads;  // in step order
    std::vector<ScheduledGpi> gpis;    // in step order
    // Steps in one run: the last step used plus one.
    std::uint32_t period() const;
};

// Lines ('#' starts a comment):
//   step_ms = <1..60000>
//   repeat = <0|1>
//   <step> <antenna> <EPC hex>:<rssi> [<EPC hex>:<rssi> ...]
//   <step> gpi <port> <0|1>
// False with `error` naming the line on bad input; `schedule` is then left as it was.
bool parseSchedule(const std::string& text, TagSchedule& schedule, std::string& error);
bool loadSchedule(const std::string& path, TagSchedule& schedule, std::string& error);

}  // namespace SIM
