#include "llrp/LLRPM_Dispatcher.h"

#include <utility>

#include "manager/ICommand.h"

namespace LLRPM_Subsystem {

LLRPM_Dispatcher::LLRPM_Dispatcher(std::string readerAddress) : readerAddress(std::move(readerAddress)) {}

LLRPM_Dispatcher::~LLRPM_Dispatcher() = default;

void LLRPM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message || message->getType() != GLOBAL::COMMAND_LLRPM) {
        return;
    }
    // A message that claims the kind without being a command is ignored, not trusted.
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(this);
    }
}

// The bodies below are placeholders until the reader link is built: the link reports
// "not connected" and the reader operations do nothing.

int LLRPM_Dispatcher::connect() { return -1; }
int LLRPM_Dispatcher::start() { return 0; }
bool LLRPM_Dispatcher::isConnected() const { return false; }

void LLRPM_Dispatcher::reconnectReader() {}
int LLRPM_Dispatcher::disconnectReader() { return 0; }
void LLRPM_Dispatcher::enableImpinjExtensions() {}
void LLRPM_Dispatcher::getCapabilities() {}
void LLRPM_Dispatcher::getImpinjHubConfig() {}
void LLRPM_Dispatcher::deleteAllRospecs() {}
void LLRPM_Dispatcher::communicationError() {}
void LLRPM_Dispatcher::communicationClearance() {}
void LLRPM_Dispatcher::setGPO(int, int) {}
void LLRPM_Dispatcher::gpiSim(int, std::uint64_t) {}
void LLRPM_Dispatcher::startReadingSim() {}
void LLRPM_Dispatcher::stopReadingSim(std::uint64_t) {}

void LLRPM_Dispatcher::configureExpert() {}
void LLRPM_Dispatcher::configureLiteCab() {}
void LLRPM_Dispatcher::configureCab() {}
void LLRPM_Dispatcher::configurePortal() {}
void LLRPM_Dispatcher::configurePortal201() {}
void LLRPM_Dispatcher::configurePortalPlus() {}
void LLRPM_Dispatcher::configureTabletop() {}
void LLRPM_Dispatcher::configureArch() {}
void LLRPM_Dispatcher::configureRof() {}
void LLRPM_Dispatcher::configureTunnel2() {}

void LLRPM_Dispatcher::startReadingExpert() {}
void LLRPM_Dispatcher::stopReadingExpert() {}
void LLRPM_Dispatcher::startReadingLiteCab() {}
void LLRPM_Dispatcher::stopReadingLiteCab() {}
void LLRPM_Dispatcher::startReadingCab() {}
void LLRPM_Dispatcher::stopReadingCab() {}
void LLRPM_Dispatcher::startReadingPortal() {}
void LLRPM_Dispatcher::stopReadingPortal() {}
void LLRPM_Dispatcher::startReadingPortal201() {}
void LLRPM_Dispatcher::stopReadingPortal201() {}
void LLRPM_Dispatcher::startReadingPortalPlus() {}
void LLRPM_Dispatcher::stopReadingPortalPlus() {}
void LLRPM_Dispatcher::startReadingTabletop() {}
void LLRPM_Dispatcher::stopReadingTabletop() {}
void LLRPM_Dispatcher::startReadingArch() {}
void LLRPM_Dispatcher::stopReadingArch() {}
void LLRPM_Dispatcher::startReadingRof() {}
void LLRPM_Dispatcher::stopReadingRof() {}
void LLRPM_Dispatcher::startReadingTunnel2() {}
void LLRPM_Dispatcher::stopReadingTunnel2() {}

}  // namespace LLRPM_Subsystem
