#pragma once

#include <memory>
#include <mutex>

#include "dm/FilteredDMWorker.h"

namespace INTERFACES {
class IEPC;
}

namespace DM_Subsystem {

// The head of the chain when `epc_length` is set: cuts every tag read's EPC text down to
// `epc_length` characters from `epc_pointer` (both read anew for each read), in the record
// itself, so every later holder sees the cut EPC. Other messages pass unchanged.
//
// Threads: push on the delivering thread; setContext before the chain is in use. `mutex`
// guards `context`.
class DMEPCLength : public FilteredDMWorker {
public:
    explicit DMEPCLength(const std::shared_ptr<INTERFACES::IDMWorker>& next) : FilteredDMWorker(next) {}

    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;

    // The read, its EPC cut as the data-output section says; left as it is without a
    // context, without a data-output section, with an empty EPC or a pointer at or beyond
    // its end.
    std::shared_ptr<INTERFACES::IEPC> adjustEpc(const std::shared_ptr<INTERFACES::IEPC>& read);

private:
    std::shared_ptr<INTERFACES::IContext> currentContext() const;

    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;  // guarded by mutex
};

}  // namespace DM_Subsystem
