/*
 * Turns each reader command into one call on the LLRP manager's interface, on whichever executor
 * perform is handed. The command's type picks the operation; the few commands with fields pass
 * them on unchanged. The operations return nothing except disconnectReader, whose code is handed
 * back, so elsewhere COMMAND_PERFORMED means only that the call returned, not that the reader did
 * what was asked.
 */
#include "core/CommandsLLRPM.h"

namespace GLOBAL {

// The header declares this instantiation extern, so files that include it do not generate the base
// class themselves; without this line their links would lack any base member not inlined.
template class CommandFor<INTERFACES::ILLRPMCommands, COMMAND_LLRPM>;

// The operation mode is carried by the command's type, not by a value. A new mode therefore needs
// its own pure virtual operations in ILLRPMCommands, its own classes in the header and bodies like
// these for configure, start and stop, and the interface's implementers have to follow.
int CommandConfigureExpert::perform(Executor& executor) const {
    executor.configureExpert();
    return COMMAND_PERFORMED;
}

int CommandStartReadingExpert::perform(Executor& executor) const {
    executor.startReadingExpert();
    return COMMAND_PERFORMED;
}

int CommandStopReadingExpert::perform(Executor& executor) const {
    executor.stopReadingExpert();
    return COMMAND_PERFORMED;
}

int CommandConfigureLiteCab::perform(Executor& executor) const {
    executor.configureLiteCab();
    return COMMAND_PERFORMED;
}

int CommandStartReadingLiteCab::perform(Executor& executor) const {
    executor.startReadingLiteCab();
    return COMMAND_PERFORMED;
}

int CommandStopReadingLiteCab::perform(Executor& executor) const {
    executor.stopReadingLiteCab();
    return COMMAND_PERFORMED;
}

int CommandConfigureCab::perform(Executor& executor) const {
    executor.configureCab();
    return COMMAND_PERFORMED;
}

int CommandStartReadingCab::perform(Executor& executor) const {
    executor.startReadingCab();
    return COMMAND_PERFORMED;
}

int CommandStopReadingCab::perform(Executor& executor) const {
    executor.stopReadingCab();
    return COMMAND_PERFORMED;
}

int CommandConfigurePortal::perform(Executor& executor) const {
    executor.configurePortal();
    return COMMAND_PERFORMED;
}

int CommandStartReadingPortal::perform(Executor& executor) const {
    executor.startReadingPortal();
    return COMMAND_PERFORMED;
}

int CommandStopReadingPortal::perform(Executor& executor) const {
    executor.stopReadingPortal();
    return COMMAND_PERFORMED;
}

int CommandConfigurePortal201::perform(Executor& executor) const {
    executor.configurePortal201();
    return COMMAND_PERFORMED;
}

int CommandStartReadingPortal201::perform(Executor& executor) const {
    executor.startReadingPortal201();
    return COMMAND_PERFORMED;
}

int CommandStopReadingPortal201::perform(Executor& executor) const {
    executor.stopReadingPortal201();
    return COMMAND_PERFORMED;
}

int CommandConfigurePortalPlus::perform(Executor& executor) const {
    executor.configurePortalPlus();
    return COMMAND_PERFORMED;
}

int CommandStartReadingPortalPlus::perform(Executor& executor) const {
    executor.startReadingPortalPlus();
    return COMMAND_PERFORMED;
}

int CommandStopReadingPortalPlus::perform(Executor& executor) const {
    executor.stopReadingPortalPlus();
    return COMMAND_PERFORMED;
}

int CommandConfigureTabletop::perform(Executor& executor) const {
    executor.configureTabletop();
    return COMMAND_PERFORMED;
}

int CommandStartReadingTabletop::perform(Executor& executor) const {
    executor.startReadingTabletop();
    return COMMAND_PERFORMED;
}

int CommandStopReadingTabletop::perform(Executor& executor) const {
    executor.stopReadingTabletop();
    return COMMAND_PERFORMED;
}

int CommandConfigureArch::perform(Executor& executor) const {
    executor.configureArch();
    return COMMAND_PERFORMED;
}

int CommandStartReadingArch::perform(Executor& executor) const {
    executor.startReadingArch();
    return COMMAND_PERFORMED;
}

int CommandStopReadingArch::perform(Executor& executor) const {
    executor.stopReadingArch();
    return COMMAND_PERFORMED;
}

int CommandConfigureRof::perform(Executor& executor) const {
    executor.configureRof();
    return COMMAND_PERFORMED;
}

int CommandStartReadingRof::perform(Executor& executor) const {
    executor.startReadingRof();
    return COMMAND_PERFORMED;
}

// Goes to the LLRP manager and carries no time; the ROF stop that data processing gets is a
// separate command with the time in it.
int CommandStopReadingRof::perform(Executor& executor) const {
    executor.stopReadingRof();
    return COMMAND_PERFORMED;
}

int CommandConfigureTunnel2::perform(Executor& executor) const {
    executor.configureTunnel2();
    return COMMAND_PERFORMED;
}

int CommandStartReadingTunnel2::perform(Executor& executor) const {
    executor.startReadingTunnel2();
    return COMMAND_PERFORMED;
}

int CommandStopReadingTunnel2::perform(Executor& executor) const {
    executor.stopReadingTunnel2();
    return COMMAND_PERFORMED;
}

// The cause tells whose error is lifted: an executor that overrides communicationClearanceOf can
// clear KeepaliveWatch and leave HttpPost standing. With the interface's default the cause is
// dropped and communicationClearance runs.
int CommandCommunicationClearance::perform(Executor& executor) const {
    executor.communicationClearanceOf(cause);
    return COMMAND_PERFORMED;
}

int CommandCommunicationError::perform(Executor& executor) const {
    executor.communicationErrorOf(cause);
    return COMMAND_PERFORMED;
}

int CommandDeleteAllRospecs::perform(Executor& executor) const {
    executor.deleteAllRospecs();
    return COMMAND_PERFORMED;
}

// Passes on the manager's own result instead of a fixed COMMAND_PERFORMED, so whoever runs the
// command must be ready for other values.
int CommandDisconnectReader::perform(Executor& executor) const {
    return executor.disconnectReader();
}

int CommandEnableImpinjExtensions::perform(Executor& executor) const {
    executor.enableImpinjExtensions();
    return COMMAND_PERFORMED;
}

// getCapabilities returns nothing, so what it reads cannot come back through this command.
int CommandGetCapabilities::perform(Executor& executor) const {
    executor.getCapabilities();
    return COMMAND_PERFORMED;
}

int CommandGetImpinjHubConfig::perform(Executor& executor) const {
    executor.getImpinjHubConfig();
    return COMMAND_PERFORMED;
}

int CommandReconnectReader::perform(Executor& executor) const {
    executor.reconnectReader();
    return COMMAND_PERFORMED;
}

int CommandStartReadingSim::perform(Executor& executor) const {
    executor.startReadingSim();
    return COMMAND_PERFORMED;
}

// Both values are plain ints, so a swap would compile: first arrives as the interface's antenna
// parameter, second as request.
int CommandSetGPO::perform(Executor& executor) const {
    executor.setGPO(first, second);
    return COMMAND_PERFORMED;
}

// The code goes on undivided: 21, for port 2 in state 1, reaches gpiSim as 21.
int CommandGPISim::perform(Executor& executor) const {
    executor.gpiSim(eventCode, timestamp);
    return COMMAND_PERFORMED;
}

// Unlike the simulated start, which takes no argument, the stop hands over the time given at
// construction.
int CommandStopReadingSim::perform(Executor& executor) const {
    executor.stopReadingSim(timestamp);
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
