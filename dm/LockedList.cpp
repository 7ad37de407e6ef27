/*
 * Holds the list's mutex for the whole of each operation; as std::mutex is not recursive, a
 * strategy run by apply must not call back into the same list.
 */
#include "dm/LockedList.h"

namespace DM_Subsystem {

bool LockedList::apply(INTERFACES::IDataFilterStrategy& strategy, const std::shared_ptr<INTERFACES::IEPC>& read,
                       std::uint64_t limit) {
    std::lock_guard<std::mutex> lock(mutex);
    return strategy.apply(read, entries, limit);
}

std::size_t LockedList::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

bool LockedList::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty();
}

void LockedList::clear() {
    // The records go after the guard is released.
    INTERFACES::IDataFilterStrategy::Entries gone;
    // Declared after `gone`, so it is destroyed first.
    std::lock_guard<std::mutex> lock(mutex);
    gone.swap(entries);
}

INTERFACES::IDataFilterStrategy::Entries LockedList::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Copies the pointers only: the caller shares the records with the list.
    return entries;
}

}  // namespace DM_Subsystem
