#pragma once

#include <memory>

#include "core/Dispatcher.h"

namespace CIM_Subsystem {

// The cloud connection's output: executes the commands addressed to it (kind 29).
//
// This is its first form: the bus wiring and the operation that the delete-device command
// calls, with a body that does nothing. The connection, its states and messages are
// completed by the cloud-connection component; the operation is virtual so tests can
// stand in for it.
class MQTTOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    MQTTOutput();
    ~MQTTOutput() override;

    // Executes commands of kind 29 on this output. Received cloud commands share that
    // kind without being executable commands; they are left to the cloud component.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    virtual void deleteDevice();
};

}  // namespace CIM_Subsystem
