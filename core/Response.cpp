/*
 * Formats the time texts of tag reads and GPI records, and builds ResponseEPC records from other
 * kinds of read.
 */
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "core/TimeFormat.h"

namespace INTERFACES {

std::string IEPC::getTimestampText(const std::string& pattern) const {
    // Division drops the fraction: 1999999 microseconds become second 1.
    return GLOBAL::formatEpochSeconds(static_cast<std::int64_t>(getTimestamp() / 1000000u), pattern);
}

std::string IEPC::getLocalTimeText(const std::string& pattern) const {
    return GLOBAL::formatEpochSeconds(getLocalTime(), pattern);
}

}  // namespace INTERFACES

namespace GLOBAL {

ResponseEPC::ResponseEPC(const INTERFACES::IEPC& source) { copyFrom(source); }
ResponseEPC::ResponseEPC(const ResponseInputEPC& source) { copyFrom(source); }
// copyFrom leaves the combo flag alone, so it is set here; RSSI and reading window arrive as 0
// from the source's getters.
ResponseEPC::ResponseEPC(const ResponseComboEPC& source) {
    copyFrom(source);
    combo = true;
}

std::string ResponseGPI::toString() const {
    return "channel " + std::to_string(port) + (state ? " high" : " low");
}

std::string ResponseGPI::getTimestampText() const {
    return formatEpochSeconds(static_cast<std::int64_t>(timestamp / 1000000u), TIME_FORMAT_DISPLAY);
}

}  // namespace GLOBAL
