#pragma once

#include <memory>

#include "dm/IDMWorker.h"

namespace DM_Subsystem {

// Base of every chain stage: holds the next worker and hands every operation on to it
// unchanged, so a stage overrides only what it acts on and stays transparent for the rest.
// Keeps no state besides `next` (set once at construction) and takes no lock.
class FilteredDMWorker : public INTERFACES::IDMWorker {
public:
    explicit FilteredDMWorker(const std::shared_ptr<INTERFACES::IDMWorker>& next) : next(next) {}
    ~FilteredDMWorker() override = default;

    bool isRunning() override;
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void startReading() override;
    void rofStop(std::uint64_t timestamp) override;
    void stopReading() override;
    void abortReading() override;
    void stopAcquisition(std::uint64_t timestamp) override;
    std::shared_ptr<GLOBAL::Object> pop() override;

    // The worker this stage hands on to (walking the chain in tests and diagnostics).
    const std::shared_ptr<INTERFACES::IDMWorker>& getNext() const { return next; }

protected:
    std::shared_ptr<INTERFACES::IDMWorker> next;
};

}  // namespace DM_Subsystem
