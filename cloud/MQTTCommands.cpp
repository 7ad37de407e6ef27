#include "cloud/MQTTOutput.h"

namespace CIM_Subsystem {

// Remote commands are not handled yet: nothing is acknowledged.
void MQTTOutput::publishAck(const std::string&, bool, const std::shared_ptr<INTERFACES::IMQTTAckParams>&,
                            const std::string&) {}
void MQTTOutput::finishPendingCommand(bool, const std::string&) {}
void MQTTOutput::clearProvisioningToken() {}
void MQTTOutput::ackRenewCert(bool, const std::string&) {}

}  // namespace CIM_Subsystem
