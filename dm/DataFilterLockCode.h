#pragma once

// The lock-code stages: with `lock_code_mode` 1 or 2 the chain holds two of them around its
// analysis stage, sharing one LockedList. The pre stage (a pre strategy) drops the reads of
// locked tags at the front of the chain; the post stage (a post strategy) locks every read
// that came through the analysis. Other messages pass both unchanged.

#include <cstdint>
#include <memory>

#include "dm/FilteredDMWorker.h"
#include "dm/IDataFilterStrategy.h"
#include "dm/LockedList.h"

namespace DM_Subsystem {

// What the two stage classes share: a tag read goes on when the strategy says so; the
// decision runs under the list's guard, the hand-on to the next worker after it.
// Threads: push on any thread; the members are set at construction and only read.
class DataFilterLockCode : public FilteredDMWorker {
public:
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;

    const std::shared_ptr<INTERFACES::IDataFilterStrategy>& getStrategy() const { return strategy; }
    const std::shared_ptr<LockedList>& getLockedList() const { return locked; }
    // The lock length as the strategy gets it.
    std::uint64_t getLimit() const { return limit; }

protected:
    DataFilterLockCode(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                       std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy, std::shared_ptr<LockedList> locked,
                       std::uint64_t limit);

private:
    const std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy;
    const std::shared_ptr<LockedList> locked;
    const std::uint64_t limit;
};

// Locks measured in read time: `seconds` after the last read of a tag.
class DataFilterLockCodeTime : public DataFilterLockCode {
public:
    DataFilterLockCodeTime(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                           std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy,
                           std::shared_ptr<LockedList> locked, std::uint64_t seconds);
};

// Locks measured in reading windows: the window of a tag's last read and `windows` more.
class DataFilterLockCodeWindow : public DataFilterLockCode {
public:
    DataFilterLockCodeWindow(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                             std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy,
                             std::shared_ptr<LockedList> locked, int windows);
};

}  // namespace DM_Subsystem
