#pragma once

#include <string>

#include "sim/TagSchedule.h"

namespace SIM {

// A conveyor for the Tunnel2 set-up, turned into a tag schedule: packs move at a constant
// speed past a pack sensor on GPI 1 (high while a pack passes it) and then past the two
// antennas; an encoder on GPI 2 changes level every half pulse; each pack's tags are read
// on both antennas while within reach, with a peak RSSI that is highest abreast of the
// antenna and an RF phase that advances with the tag's distance to it.
//
// Lines ('#' starts a comment), every key optional:
//   speed = <m/s>                 0.5      (0.05 to 5)
//   pulses_per_metre = <n>        10       (1 to 100)
//   step_ms = <ms>                5        (1 to 1000)
//   antenna_at = <m>              1.2      distance of the antennas past the sensor
//   read_range = <m>              0.6      reach either side of the antennas
//   read_every = <m>              0.05     travel between two reads of a tag
//   tail = <m>                    2.0      travel after the last pack has passed
//   pack <gap m> <length m> <EPC hex> [<EPC hex> ...]
// A pack's gap is the free distance in front of it (for the first pack: to the sensor at
// the start). The encoder runs from the start until the last pack is `tail` beyond the
// antennas' reach. False with `error` naming the line on bad input.
bool parseConveyor(const std::string& text, TagSchedule& schedule, std::string& error);
bool loadConveyor(const std::string& path, TagSchedule& schedule, std::string& error);

}  // namespace SIM
