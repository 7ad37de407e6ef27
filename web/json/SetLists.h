#pragma once

// The lists of the configuration document whose elements are their own keys: the antennas a
// GPO fires for, a software filter's and a tag group's antennas, the frequency channels, ROF's
// main and sniff antennas. Each is a set of numbers, and this is the one place that says which
// lists they are and what their numbers are, for every rule that treats them as sets: their
// checks (each number once, only numbers the reader has), how a change of one is named and
// compared with the configuration in force (FieldPaths), how one is carried onto the
// configuration in force (ChangeMerge), and how one sent is compared with what was taken
// (DocumentChecks). Every other list of the document goes by position.

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "settings/ContextCapabilities.h"
#include "web/json/DocumentChecks.h"

namespace SetLists {

// What the numbers of a set list are.
enum class Holds {
    NONE,               // not a set list
    ANTENNA_PORTS,      // antenna ports, 1 to the reader's count
    ANTENNA_POSITIONS,  // antennas by their position from 0 (port = position + 1)
    CHANNELS,           // channels of the reader's frequency table, by their number there
    IGNORED,            // shown empty and never read (a Gen2 select filter's antennas)
};

// What the list at `path` holds, `path` as the document names a value ("gpo[1].antennas",
// "data_filtering.sw[0].antenna", "rfid_settings.expert.mixed_population[1].antennas").
Holds holdsAt(const std::string& path);

// Whether the list at `path` is a set list.
bool isSetPath(const std::string& path);

// The first fault of the set lists of `sent`, a configuration document meant for a context of
// `mode` on the reader `reader`: a number listed twice, or one the reader lacks (its true range
// in the refusal). Lists of another kind are left to the other checks.
DocumentFault checkNumbers(const rapidjson::Value& sent, const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                           int mode);

// An antenna port that `applied` (the document of the configuration a change makes) lists as
// both a main and a sniff antenna of ROF, named by the list `sent` set (the sniff list when
// it set both, as that is the one a port is added to last).
DocumentFault checkRofAntennas(const rapidjson::Value& sent, const rapidjson::Value& applied);

// Whether two lists of numbers hold the same set.
bool sameSet(const rapidjson::Value& a, const rapidjson::Value& b);

}  // namespace SetLists
