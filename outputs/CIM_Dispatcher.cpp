#include "outputs/CIM_Dispatcher.h"

#include "cloud/MQTTOutput.h"
#include "core/Object.h"

namespace CIM_Subsystem {

CIM_Dispatcher::CIM_Dispatcher() = default;

CIM_Dispatcher::~CIM_Dispatcher() = default;

void CIM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::RESPONSE_IMAGE_STATUS:
        case GLOBAL::MQTT_STATUS:
        case GLOBAL::MQTT_LOG:
            // Only the cloud connection publishes these; no other output may see them.
            send(message, INTERFACES::typeHash<MQTTOutput>(), true);
            break;
        default:
            break;
    }
}

}  // namespace CIM_Subsystem
