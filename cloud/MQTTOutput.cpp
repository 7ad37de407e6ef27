#include "cloud/MQTTOutput.h"

#include "cloud/MQTTStatusMessage.h"
#include "cloud/Topics.h"
#include "core/DeviceStatus.h"
#include "core/ICommand.h"
#include "core/Receivers.h"
#include "modes/IContext.h"

namespace CIM_Subsystem {

namespace {
// Lets components below this one address the MQTT output by role (core/Receivers.h).
const INTERFACES::ReceiverClass<MQTTOutput> receiverClass(INTERFACES::Receiver::CloudOutput);

// The device status this output publishes is made by data processing, which cannot name
// the class; registered here, where the program always links it in.
struct StatusMessageRegistration {
    StatusMessageRegistration() { GLOBAL::registerStatusMessageMaker(&makeMQTTStatusMessage); }
} statusMessageRegistration;
}  // namespace

MQTTOutput::MQTTOutput() = default;

MQTTOutput::~MQTTOutput() = default;

void MQTTOutput::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    // The device UID names this reader towards the cloud; the first context makes it.
    if (message->getType() == GLOBAL::CONTEXT) {
        fillDeviceUid(std::dynamic_pointer_cast<INTERFACES::IContext>(message));
    }
    if (message->getType() == GLOBAL::MQTT_LOG) {
        if (logQueue.size() < kLogAdmissionLimit) {
            logQueue.push(message);
        }
        return;
    }
    if (message->getType() != GLOBAL::MQTT_COMMAND) {
        return;
    }
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(this);
    }
}

// Placeholder until the cloud connection's states are built.
void MQTTOutput::deleteDevice() {}

std::shared_ptr<GLOBAL::Object> MQTTOutput::takeLogMessage() {
    return logQueue.pop();
}

unsigned MQTTOutput::getPendingLogCount() const {
    return logQueue.size();
}

}  // namespace CIM_Subsystem
