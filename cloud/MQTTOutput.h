#pragma once

#include <memory>

#include "core/CommandsMQTT.h"
#include "core/Dispatcher.h"
#include "core/ObjectQueue.h"

namespace CIM_Subsystem {

// The cloud connection's output: executes the commands addressed to it (kind 29).
//
// This is its first form: the bus wiring and the operation that the delete-device command
// calls, with a body that does nothing. The connection, its states and messages are
// completed by the cloud-connection component; the operation is virtual so tests can
// stand in for it.
class MQTTOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver,
                   public INTERFACES::IMQTTCommands {
public:
    MQTTOutput();
    ~MQTTOutput() override;

    // Executes commands of kind 29 on this output. Received cloud commands share that
    // kind without being executable commands; they are left to the cloud component.
    // Cloud log lines (kind 32) are queued for publication while fewer than
    // kLogAdmissionLimit wait; beyond that they are dropped without a log line, since
    // logging here would feed the very queue that is full.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    void deleteDevice() override;

    // Taken by the thread that publishes cloud log lines; blocks while none waits.
    std::shared_ptr<GLOBAL::Object> takeLogMessage();
    unsigned getPendingLogCount() const;

    static constexpr unsigned kQueueCapacity = 2500;
    static constexpr unsigned kLogAdmissionLimit = 2000;

private:
    // Locks itself; filled by whichever thread delivers to update.
    GLOBAL::ObjectQueue logQueue{kQueueCapacity};
};

}  // namespace CIM_Subsystem
