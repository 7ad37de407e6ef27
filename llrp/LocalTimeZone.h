#pragma once

#include <cstdint>
#include <string>

namespace date {
class time_zone;
}

namespace LLRPM_Subsystem {

// Shifts UTC seconds into a named zone of the system zone database, for the local time of
// every tag read. The zone is looked up once per name and the offset of the current
// daylight-saving period is kept with its bounds, so a read costs a comparison unless it
// falls into another period. A name the database does not know gives UTC, with one
// warning per name.
//
// Not thread-safe: one owner thread (the LLRP receive thread).
class LocalTimeZone {
public:
    // Selects the zone; a no-op when the name is the current one.
    void select(const std::string& zoneName);
    // seconds + the zone's UTC offset at that instant.
    std::int64_t toLocal(std::int64_t utcSeconds);
    const std::string& getName() const { return name; }

private:
    void refresh(std::int64_t utcSeconds);

    std::string name;
    bool selected = false;
    const date::time_zone* zone = nullptr;  // owned by the zone database; null = UTC
    std::int64_t periodBegin = 0;           // [periodBegin, periodEnd) has `offset`
    std::int64_t periodEnd = 0;
    std::int64_t offset = 0;
};

}  // namespace LLRPM_Subsystem
