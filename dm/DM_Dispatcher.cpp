#include "dm/DM_Dispatcher.h"

#include "manager/ICommand.h"

namespace DM_Subsystem {

DM_Dispatcher::DM_Dispatcher() = default;

DM_Dispatcher::~DM_Dispatcher() = default;

void DM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::COMMAND_DM) {
        return;
    }
    // A message that claims the kind without being a command is ignored, not trusted.
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(this);
    }
}

// Placeholders until the worker chain is built.
void DM_Dispatcher::startReading() {}
void DM_Dispatcher::stopReading() {}
void DM_Dispatcher::abortReading() {}
void DM_Dispatcher::rofStop(std::uint64_t) {}
void DM_Dispatcher::keepaliveAckClearance() {}
void DM_Dispatcher::communicationError() {}
void DM_Dispatcher::communicationClearance() {}

}  // namespace DM_Subsystem
