#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dm/IDataFilterStrategy.h"

namespace DM_Subsystem {

// The tags locked by the lock-code filters of one chain. The pre stage decides on the
// thread that pushes reads, the post stage also on the threads that release analysed reads
// (the peak filter's stop on the command thread, the ROF and Tunnel2 analysis threads),
// so every operation takes `mutex`, which guards `entries`. A strategy runs whole under
// the guard, so its lookup and its change of the list are one step.
//
// Each chain gets a list of its own, so a new context starts with no tag locked.
class LockedList {
public:
    LockedList() = default;
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    // strategy.apply on the entries; returns its answer.
    bool apply(INTERFACES::IDataFilterStrategy& strategy, const std::shared_ptr<INTERFACES::IEPC>& read,
               std::uint64_t limit);
    std::size_t size() const;
    bool empty() const;
    void clear();
    // A copy of the entries, in list order.
    INTERFACES::IDataFilterStrategy::Entries snapshot() const;

private:
    mutable std::mutex mutex;
    INTERFACES::IDataFilterStrategy::Entries entries;  // guarded by mutex
};

}  // namespace DM_Subsystem
