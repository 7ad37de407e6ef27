#include "cloud/NimbaraLogger.h"

#include "cloud/MQTTLogMessage.h"
#include "core/Receivers.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"
#include "settings/INetworkSettings.h"

namespace GLOBAL {

NimbaraLogger::NimbaraLogger(const std::shared_ptr<INTERFACES::IContext>& context, int level)
    : LoggerItem(level), context(context) {}

void NimbaraLogger::write(const std::string& text) {
    if (!context) {
        return;
    }
    // No dispatcher yet (a context not installed by the manager): nowhere to send, and
    // logging about it here would only loop back into this sink.
    INTERFACES::Dispatcher* dispatcher = context->getDispatcher();
    if (!dispatcher) {
        return;
    }
    std::string ipAddress;
    if (auto network = context->getNetworkSettings()) {
        ipAddress = network->getNetworkIp();
    }
    std::string readerName;
    if (auto output = context->getDataOutputSettings()) {
        readerName = output->getReaderName();
    }
    auto message = std::make_shared<CIM_Subsystem::MQTTLogMessage>(ipAddress, text, readerName, level);
    dispatcher->send(message, INTERFACES::receiverHash(INTERFACES::Receiver::OutputHub), true);
}

}  // namespace GLOBAL
