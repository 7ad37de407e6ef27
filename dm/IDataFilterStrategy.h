#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace INTERFACES {

class IEPC;

// The decision of one lock-code stage: whether a tag read goes on, given the list of
// locked tags, which it may change. `limit` is the stage's lock length (microseconds of
// read time or a number of reading windows); strategies that only lock ignore it.
//
// The list is sorted by EPC text (DM_Subsystem::epcLess) and holds one entry per EPC, each
// a copy of the read that last renewed it. A strategy is called with the list's guard held
// (DM_Subsystem::LockedList::apply) and holds no state of its own besides its size limit.
class IDataFilterStrategy {
public:
    using Entries = std::vector<std::shared_ptr<IEPC>>;

    virtual ~IDataFilterStrategy() = default;
    virtual bool apply(const std::shared_ptr<IEPC>& read, Entries& locked, std::uint64_t limit) = 0;
};

}  // namespace INTERFACES
