#include "cloud/MQTTOutput.h"

namespace CIM_Subsystem {

// Until provisioning is there the device connects only with certificates already on disk.
bool MQTTOutput::provision(const std::string&) { return false; }
void MQTTOutput::deprovision() {}
void MQTTOutput::finishCertificateRenewal(bool) {}
void MQTTOutput::renewCert(const std::shared_ptr<INTERFACES::IMQTTCommandParams>&) {}

}  // namespace CIM_Subsystem
