#pragma once

#include "manager/ICommand.h"

namespace CIM_Subsystem {
class MQTTOutput;
}

namespace GLOBAL {

// Commands for the cloud connection (kind 29), executed by the MQTT output.
using CommandForMQTT = CommandFor<CIM_Subsystem::MQTTOutput, MQTT_COMMAND>;
extern template class CommandFor<CIM_Subsystem::MQTTOutput, MQTT_COMMAND>;

// Deprovisions the device (and tells the cloud, when connected).
class CommandMQTTDeleteDevice final : public CommandForMQTT {
    int perform(Executor& executor) const override;
};

}  // namespace GLOBAL
