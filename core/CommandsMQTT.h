#pragma once

#include "core/ICommand.h"

namespace INTERFACES {

// The operations that the commands of this family call on the MQTT output
// (CIM_Subsystem::MQTTOutput, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class IMQTTCommands {
public:
    virtual ~IMQTTCommands() = default;
    virtual void deleteDevice() = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// Commands for the cloud connection (kind 29), executed by the MQTT output.
using CommandForMQTT = CommandFor<INTERFACES::IMQTTCommands, MQTT_COMMAND>;
extern template class CommandFor<INTERFACES::IMQTTCommands, MQTT_COMMAND>;

// Deprovisions the device (and tells the cloud, when connected).
class CommandMQTTDeleteDevice final : public CommandForMQTT {
    int perform(Executor& executor) const override;
};

}  // namespace GLOBAL
