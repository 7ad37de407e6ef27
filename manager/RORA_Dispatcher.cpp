#include "manager/RORA_Dispatcher.h"

#include <utility>

#include "manager/ICommand.h"

namespace RORA_Subsystem {

RORA_Dispatcher::RORA_Dispatcher(std::string readerAddress) : readerAddress(std::move(readerAddress)) {}

RORA_Dispatcher::~RORA_Dispatcher() = default;

void RORA_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::COMMAND_RORA) {
        return;
    }
    // A message that claims the kind without being a command is ignored, not trusted.
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(this);
    }
}

// Placeholders until the manager's configuration and upgrade handling are built.
void RORA_Dispatcher::startReadingEPC() {}
void RORA_Dispatcher::stopReadingEPC() {}
void RORA_Dispatcher::setupGPO(int, bool) {}
void RORA_Dispatcher::readConfigFile() {}
void RORA_Dispatcher::resetConfigToDefault() {}
void RORA_Dispatcher::deleteConfiguration() {}
void RORA_Dispatcher::prepareUpgradeImage(const std::string&, const std::string&, const std::string&,
                                          const std::string&) {}

}  // namespace RORA_Subsystem
