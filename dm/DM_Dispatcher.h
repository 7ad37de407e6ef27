#pragma once

#include <cstdint>
#include <memory>

#include "core/Dispatcher.h"

namespace DM_Subsystem {

// Tag data processing: executes the data-processing commands (kind 6).
//
// This is its first form: the bus wiring and the operations that the commands call, with
// bodies that do nothing. The worker chain and the threads are completed by the data
// processing component; the operations are virtual so tests can stand in for it.
class DM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    DM_Dispatcher();
    ~DM_Dispatcher() override;

    // Executes data-processing commands (kind 6) on this dispatcher; every other kind is
    // ignored here.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    virtual void startReading();
    virtual void stopReading();
    virtual void abortReading();
    // Time of the ROF stop, in microseconds.
    virtual void rofStop(std::uint64_t time);
    virtual void keepaliveAckClearance();
    virtual void communicationError();
    virtual void communicationClearance();
};

}  // namespace DM_Subsystem
