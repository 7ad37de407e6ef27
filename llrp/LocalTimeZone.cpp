/*
 * Turns UTC seconds into local seconds through a cached offset that holds for one half-open span
 * of time. Selecting another zone empties that span, so the next conversion asks the zone database
 * and later ones inside the span are a plain addition. A null zone means UTC and bypasses the
 * cache.
 */
#include "llrp/LocalTimeZone.h"

#include <chrono>
#include <exception>

#include <date/tz.h>

#include "core/Logger.h"

namespace LLRPM_Subsystem {

void LocalTimeZone::select(const std::string& zoneName) {
    if (selected && zoneName == name) {
        return;
    }
    name = zoneName;
    selected = true;
    zone = nullptr;
    // An empty span contains no instant, which forces a refresh before the old zone's offset could
    // be applied to the new zone.
    periodBegin = periodEnd = offset = 0;
    if (zoneName.empty() || zoneName == "UTC") {
        return;
    }
    try {
        zone = date::locate_zone(zoneName);
    } catch (const std::exception&) {
        zone = nullptr;
    }
    if (zone == nullptr) {
        GLOBAL::log("LLRP: unknown time zone '" + zoneName + "', tag times stay in UTC", GLOBAL::WARNING);
    }
}

std::int64_t LocalTimeZone::toLocal(std::int64_t utcSeconds) {
    if (zone == nullptr) {
        return utcSeconds;
    }
    if (utcSeconds < periodBegin || utcSeconds >= periodEnd) {
        refresh(utcSeconds);
    }
    return utcSeconds + offset;
}

void LocalTimeZone::refresh(std::int64_t utcSeconds) {
    try {
        const date::sys_seconds instant{std::chrono::seconds(utcSeconds)};
        const date::sys_info info = zone->get_info(instant);
        offset = info.offset.count();
        periodBegin = info.begin.time_since_epoch().count();
        periodEnd = info.end.time_since_epoch().count();
        // Bounds that enclose nothing are replaced by a span of one second, so the offset just
        // read serves this second and the next one is looked up again.
        if (periodEnd <= periodBegin) {
            periodEnd = utcSeconds + 1;
            periodBegin = utcSeconds;
        }
    } catch (const std::exception&) {
        // After a failed lookup this one second counts as UTC; a different second tries the
        // database again.
        offset = 0;
        periodBegin = utcSeconds;
        periodEnd = utcSeconds + 1;
    }
}

}  // namespace LLRPM_Subsystem
