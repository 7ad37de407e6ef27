#include "manager/RLLM_Dispatcher.h"

#include "core/ICommand.h"
#include "core/Receivers.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"

namespace RLLM_Subsystem {

namespace {
// Lets components below this one address the reader shell by role (core/Receivers.h).
const INTERFACES::ReceiverClass<RLLM_Dispatcher> receiverClass(INTERFACES::Receiver::ReaderShell);
}  // namespace

RLLM_Dispatcher::RLLM_Dispatcher() = default;

RLLM_Dispatcher::~RLLM_Dispatcher() = default;

void RLLM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                std::lock_guard<std::mutex> lock(mutex);
                context = received;
            }
            return;
        case GLOBAL::CAPABILITIES:
            if (auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                std::lock_guard<std::mutex> lock(mutex);
                capabilities = received;
            }
            return;
        case GLOBAL::COMMAND_RLLM:
            // A message that claims the kind without being a command is ignored, not trusted.
            if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                command->execute(this);
            }
            return;
        default:
            return;
    }
}

std::shared_ptr<INTERFACES::IContext> RLLM_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> RLLM_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capabilities;
}

// Placeholders until the shell runner is built.
void RLLM_Dispatcher::reboot() {}
void RLLM_Dispatcher::syslogConfig() {}
void RLLM_Dispatcher::powerConfig() {}
void RLLM_Dispatcher::hostname() {}
void RLLM_Dispatcher::getMAC() {}
void RLLM_Dispatcher::networkConfig() {}
void RLLM_Dispatcher::dnsConfig() {}
void RLLM_Dispatcher::ntpConfig() {}
void RLLM_Dispatcher::getNetworkConfig() {}
void RLLM_Dispatcher::checkImageStatus() {}
void RLLM_Dispatcher::upgradeImage(const std::string&) {}

}  // namespace RLLM_Subsystem
