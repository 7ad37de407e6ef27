/*
 * Instantiates the cloud command base for the whole program and forwards the delete command to
 * deleteDevice, reporting it as performed once that call returns.
 */
#include "manager/CommandsMQTT.h"

#include "cloud/MQTTOutput.h"

namespace GLOBAL {

template class CommandFor<CIM_Subsystem::MQTTOutput, MQTT_COMMAND>;

int CommandMQTTDeleteDevice::perform(Executor& executor) const {
    executor.deleteDevice();
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
