/*
 * Lets a tag read go on or drops it as a lock strategy decides from a list of locked tags, which
 * several stages can share. The two derived classes differ only in how they turn their setting
 * into the limit the strategy gets: microseconds or a number of reading windows. Whatever is no
 * tag read, and everything when there is no strategy, goes straight on.
 */
#include "dm/DataFilterLockCode.h"

#include "core/ResponseEPC.h"

namespace DM_Subsystem {

DataFilterLockCode::DataFilterLockCode(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                                       std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy,
                                       std::shared_ptr<LockedList> locked, std::uint64_t limit)
    : FilteredDMWorker(next),
      strategy(std::move(strategy)),
      // A stage made without a list still works, locking on its own.
      locked(locked ? std::move(locked) : std::make_shared<LockedList>()),
      limit(limit) {}

void DataFilterLockCode::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::RESPONSE_EPC || !strategy) {
        FilteredDMWorker::push(message);
        return;
    }
    const auto read = std::dynamic_pointer_cast<INTERFACES::IEPC>(message);
    if (!read) {
        FilteredDMWorker::push(message);
        return;
    }
    // Ask once per read: the call can also renew the tag's entry, so a dropped read may prolong
    // the lock.
    if (locked->apply(*strategy, read, limit)) {
        FilteredDMWorker::push(message);
    }
}

// Read times are compared in microseconds, so 3 seconds become a limit of 3000000.
DataFilterLockCodeTime::DataFilterLockCodeTime(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                                               std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy,
                                               std::shared_ptr<LockedList> locked, std::uint64_t seconds)
    : DataFilterLockCode(next, std::move(strategy), std::move(locked), seconds * 1000000u) {}

// Going through unsigned keeps a negative count within 32 bits: -1 becomes 4294967295 and is not
// sign-extended to 64 bits.
DataFilterLockCodeWindow::DataFilterLockCodeWindow(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                                                   std::shared_ptr<INTERFACES::IDataFilterStrategy> strategy,
                                                   std::shared_ptr<LockedList> locked, int windows)
    : DataFilterLockCode(next, std::move(strategy), std::move(locked),
                         static_cast<std::uint64_t>(static_cast<unsigned>(windows))) {}

}  // namespace DM_Subsystem
