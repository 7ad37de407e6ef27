#pragma once

#include <memory>

#include "core/Dispatcher.h"

namespace CIM_Subsystem {

// The output hub: passes processed tag data, status texts and capabilities to the outputs
// and forwards commands from the inputs to the reader manager.
//
// This is its first form: the bus identity that senders name when they address or skip
// the hub (the reading states send some commands to everyone but the hub), with an update
// that does nothing. The outputs, the command thread and the routing are completed by the
// output component.
class CIM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    CIM_Dispatcher();
    ~CIM_Dispatcher() override;

    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
};

}  // namespace CIM_Subsystem
