#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "dm/FilteredDMWorker.h"

namespace DM_Subsystem {

// The combo mixer (`combo_mode` 1), the last stage before the default worker: tag reads
// and combo codes pass at once, mixed in arrival order, each combo code as a tag read.
// Outside a reading window combo codes are discarded when `combo_discard_outside_window`
// is set. Messages the default worker would not take (GPI records and the like) end here.
//
// A window handed over to a new chain (handOver) is open in that chain's mixer, and a start
// or stop still on its way through this one goes there.
//
// Threads: reads arrive on the delivering threads, start and stop on the command thread.
// `inProgress` is atomic; `mutex` guards `context` and `successor`.
class DMUHFComboMixer : public FilteredDMWorker {
public:
    explicit DMUHFComboMixer(const std::shared_ptr<INTERFACES::IDMWorker>& next) : FilteredDMWorker(next) {}

    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void startReading() override;
    void stopReading() override;
    void handOver(const std::shared_ptr<INTERFACES::IDMWorker>& successor) override;

private:
    std::shared_ptr<DMUHFComboMixer> successorNow() const;

    std::atomic<bool> inProgress{false};
    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;  // guarded by mutex
    std::shared_ptr<DMUHFComboMixer> successor;     // guarded by mutex
};

}  // namespace DM_Subsystem
