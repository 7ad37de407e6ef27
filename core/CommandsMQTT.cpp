/*
 * Runs the device-deletion command on the MQTT output and instantiates its command base.
 */
#include "core/CommandsMQTT.h"

namespace GLOBAL {

template class CommandFor<INTERFACES::IMQTTCommands, MQTT_COMMAND>;

int CommandMQTTDeleteDevice::perform(Executor& executor) const {
    executor.deleteDevice();
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
