#include "dm/DataFilterStrategies.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/ReadingWindow.h"
#include "core/ResponseEPC.h"

namespace DM_Subsystem {

namespace {

using Entries = INTERFACES::IDataFilterStrategy::Entries;

// The EPC text of a record, read in place for the records this program makes (the list's
// entries always are), so a lookup costs no copy of the text.
class EpcText {
public:
    explicit EpcText(const INTERFACES::IEPC& record) {
        if (const auto* own = dynamic_cast<const GLOBAL::ResponseEPC*>(&record)) {
            text = own->epcRef();
        } else {
            copy = record.getEpc();
            text = copy;
        }
    }
    EpcText(const EpcText&) = delete;
    EpcText& operator=(const EpcText&) = delete;
    std::string_view get() const { return text; }

private:
    std::string copy;
    std::string_view text;
};

// Where a read's entry is, or would go.
struct Place {
    Entries::iterator at;
    bool found;
};

Place find(Entries& locked, const INTERFACES::IEPC& read) {
    const EpcText key(read);
    const auto at = std::lower_bound(locked.begin(), locked.end(), key.get(),
                                     [](const std::shared_ptr<INTERFACES::IEPC>& entry, std::string_view epc) {
                                         return EpcText(*entry).get() < epc;
                                     });
    return {at, at != locked.end() && EpcText(**at).get() == key.get()};
}

// The list keeps copies, so later changes to the record that was read do not reach it.
std::shared_ptr<INTERFACES::IEPC> entryFor(const INTERFACES::IEPC& read) {
    return std::make_shared<GLOBAL::ResponseEPC>(read);
}

// Puts a new entry where it belongs; beyond `maxSize` the entry with the oldest read time
// (the first of several equally old) leaves.
void insert(Entries& locked, Entries::iterator at, const INTERFACES::IEPC& read, std::uint32_t maxSize) {
    locked.insert(at, entryFor(read));
    if (maxSize != 0 && locked.size() > maxSize) {
        const auto oldest = std::min_element(
            locked.begin(), locked.end(),
            [](const std::shared_ptr<INTERFACES::IEPC>& a, const std::shared_ptr<INTERFACES::IEPC>& b) {
                return a->getTimestamp() < b->getTimestamp();
            });
        locked.erase(oldest);
    }
}

// Whether the lock of `entry` still holds for `read`, by read time: unsigned, so a read
// older than its entry counts as long after it.
bool timeLockHolds(const INTERFACES::IEPC& entry, const INTERFACES::IEPC& read, std::uint64_t microseconds) {
    return read.getTimestamp() - entry.getTimestamp() <= microseconds;
}

// By reading window: the entry's window and `windows` more are locked.
bool windowLockHolds(const INTERFACES::IEPC& entry, std::uint64_t windows) {
    const std::uint64_t end = entry.getReadingWindow() + windows + 1;
    return GLOBAL::readingWindowCounter.load() < end;
}

// After the read went out: the tag is locked from this read on, a new one at its place.
void lockAgain(Entries& locked, const INTERFACES::IEPC& read, std::uint32_t maxSize) {
    const Place place = find(locked, read);
    if (place.found) {
        *place.at = entryFor(read);
    } else {
        insert(locked, place.at, read, maxSize);
    }
}

}  // namespace

bool epcLess(const std::shared_ptr<INTERFACES::IEPC>& first, const std::shared_ptr<INTERFACES::IEPC>& second) {
    return EpcText(*first).get() < EpcText(*second).get();
}

bool DataFilterTimePreStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                      std::uint64_t limit) {
    const Place place = find(locked, *read);
    if (!place.found || !timeLockHolds(**place.at, *read, limit)) {
        return true;
    }
    *place.at = entryFor(*read);
    return false;
}

bool DataFilterWindowPreStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                        std::uint64_t limit) {
    const Place place = find(locked, *read);
    if (!place.found || !windowLockHolds(**place.at, limit)) {
        return true;
    }
    *place.at = entryFor(*read);
    return false;
}

bool DataFilterTimePostStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                       std::uint64_t) {
    lockAgain(locked, *read, maxSize);
    return true;
}

bool DataFilterWindowPostStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                         std::uint64_t) {
    lockAgain(locked, *read, maxSize);
    return true;
}

bool DataFilterTimeStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                   std::uint64_t limit) {
    const Place place = find(locked, *read);
    if (!place.found) {
        insert(locked, place.at, *read, maxSize);
        return true;
    }
    const bool passes = !timeLockHolds(**place.at, *read, limit);
    *place.at = entryFor(*read);
    return passes;
}

bool DataFilterWindowStrategy::apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked,
                                     std::uint64_t limit) {
    const Place place = find(locked, *read);
    if (!place.found) {
        insert(locked, place.at, *read, maxSize);
        return true;
    }
    const bool passes = !windowLockHolds(**place.at, limit);
    *place.at = entryFor(*read);
    return passes;
}

}  // namespace DM_Subsystem
