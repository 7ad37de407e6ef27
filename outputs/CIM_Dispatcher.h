#pragma once

#include <memory>

#include "core/Dispatcher.h"

namespace CIM_Subsystem {

// The output hub: stands between the reader manager and the output and input modules on
// the bus.
//
// This is its first form: it is a bus target that other components can address by class,
// and it passes the cloud-only messages (upgrade progress, reader status, cloud log lines)
// on to the MQTT output. The modules it owns, its command thread and the rest of its
// routing are completed by the output-hub component.
//
// Observers are those of INTERFACES::Dispatcher (guarded by its mutex); the hub keeps no
// other state, so update may run on any thread, several at once.
class CIM_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher {
public:
    CIM_Dispatcher();
    ~CIM_Dispatcher() override;

    // Kinds 18, 31 and 32 go, directed, to the observer of class CIM_Subsystem::MQTTOutput
    // only, unchanged and on the calling thread. Other kinds are not routed yet.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
};

}  // namespace CIM_Subsystem
