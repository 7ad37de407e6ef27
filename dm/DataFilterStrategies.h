#pragma once

// The decision strategies of the lock-code stages (DataFilterLockCodeTime and
// DataFilterLockCodeWindow). A pre strategy sits at the front of the chain and drops the
// reads of locked tags, moving their lock on; a post strategy sits behind the analysis
// stage and locks every read that reaches it. The combined strategies do both in one call.

#include <cstdint>
#include <memory>

#include "dm/IDataFilterStrategy.h"

namespace DM_Subsystem {

// The order of the locked list: EPC texts compared as std::string::compare does (byte by
// byte, the shorter first when one is the start of the other), so case counts.
bool epcLess(const std::shared_ptr<INTERFACES::IEPC>& first, const std::shared_ptr<INTERFACES::IEPC>& second);

// Lock by read time: drops a read of a locked tag taken at most `limit` microseconds after
// its entry and moves the entry on to the read.
class DataFilterTimePreStrategy : public INTERFACES::IDataFilterStrategy {
public:
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

// Lock by reading window: drops a read of a tag whose entry is from window w while the
// current window is below w + limit + 1, and moves the entry on to the read.
class DataFilterWindowPreStrategy : public INTERFACES::IDataFilterStrategy {
public:
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

// Base of the strategies that lock: the list holds at most `maxSize` entries (0: no
// limit); beyond it the entry with the oldest read time gives way.
class LockingStrategy : public INTERFACES::IDataFilterStrategy {
public:
    explicit LockingStrategy(std::uint32_t maxSize) : maxSize(maxSize) {}
    std::uint32_t getMaxSize() const { return maxSize; }

protected:
    const std::uint32_t maxSize;
};

// Locks every read that reaches it (renewing the entry of a locked tag) and passes it on.
class DataFilterTimePostStrategy : public LockingStrategy {
public:
    using LockingStrategy::LockingStrategy;
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

class DataFilterWindowPostStrategy : public LockingStrategy {
public:
    using LockingStrategy::LockingStrategy;
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

// Pre and post in one: every read renews or makes its entry; it passes when its tag was
// not locked or its lock (by read time) had run out.
class DataFilterTimeStrategy : public LockingStrategy {
public:
    using LockingStrategy::LockingStrategy;
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

// The same with the lock measured in reading windows.
class DataFilterWindowStrategy : public LockingStrategy {
public:
    using LockingStrategy::LockingStrategy;
    bool apply(const std::shared_ptr<INTERFACES::IEPC>& read, Entries& locked, std::uint64_t limit) override;
};

}  // namespace DM_Subsystem
