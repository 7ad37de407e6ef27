/*
 * Turns a count of seconds since the epoch into UTC text, writing two fixed patterns directly with
 * snprintf and leaving other patterns, and years outside 0 to 9999, to the date library.
 */
#include "core/TimeFormat.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include <date/date.h>

#include "core/Constants.h"

namespace GLOBAL {

namespace {

struct Civil {
    long long year;
    unsigned month, day, hour, minute, second;
};

Civil toCivil(std::int64_t seconds) {
    using namespace std::chrono;
    const date::sys_seconds tp{std::chrono::seconds{seconds}};
    // Flooring, unlike truncation, keeps the time of day non-negative before 1970: -1 becomes
    // 1969-12-31 23:59:59, and 90061 becomes 1970-01-02 01:01:01.
    const auto dayPoint = date::floor<date::days>(tp);
    const date::year_month_day ymd{dayPoint};
    const date::hh_mm_ss<std::chrono::seconds> tod{tp - dayPoint};
    return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), static_cast<unsigned>(tod.hours().count()),
                 static_cast<unsigned>(tod.minutes().count()), static_cast<unsigned>(tod.seconds().count())};
}

}  // namespace

std::string formatEpochSeconds(std::int64_t seconds, const std::string& pattern) {
    std::string out;
    appendEpochSeconds(seconds, pattern, out);
    return out;
}

void appendEpochSeconds(std::int64_t seconds, std::string_view pattern, std::string& out) {
    const bool iso = pattern == TIME_FORMAT_ISO;
    if (iso || pattern == TIME_FORMAT_DISPLAY) {
        const Civil c = toCivil(seconds);
        // With four year digits and no sign either layout has 19 characters, so it fits the buffer
        // and n is its full length.
        if (c.year >= 0 && c.year <= 9999) {
            char buffer[32];
            int n = iso ? std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u", c.year, c.month,
                                        c.day, c.hour, c.minute, c.second)
                        : std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04lld %02u:%02u:%02u", c.day, c.month,
                                        c.year, c.hour, c.minute, c.second);
            out.append(buffer, static_cast<std::size_t>(n));
            return;
        }
    }
    const date::sys_seconds tp{std::chrono::seconds{seconds}};
    try {
        // The view need not end in a null character, hence the copy. Formatting finishes before
        // the append, so a throw leaves `out` unchanged.
        out += date::format(std::string(pattern).c_str(), tp);
    } catch (const std::exception&) {
        // An unusable pattern gives no text.
    }
}

}  // namespace GLOBAL
