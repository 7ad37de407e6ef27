#include "manager/RLLM_Dispatcher.h"

#include "manager/ICommand.h"

namespace RLLM_Subsystem {

RLLM_Dispatcher::RLLM_Dispatcher() = default;

RLLM_Dispatcher::~RLLM_Dispatcher() = default;

void RLLM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::COMMAND_RLLM) {
        return;
    }
    // A message that claims the kind without being a command is ignored, not trusted.
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(this);
    }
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
