/*
 * Carries out the data-processing commands: each perform makes one call on the executor it is
 * handed and reports COMMAND_PERFORMED once that call returns.
 */
#include "core/CommandsDM.h"

namespace GLOBAL {

// Pairs with the extern template in the header: the base class is generated once, here, and other
// files link to it.
template class CommandFor<INTERFACES::IDMCommands, COMMAND_DM>;

int CommandStartReading::perform(Executor& executor) const {
    executor.startReading();
    return COMMAND_PERFORMED;
}

int CommandStopReading::perform(Executor& executor) const {
    executor.stopReading();
    return COMMAND_PERFORMED;
}

int CommandAbortReading::perform(Executor& executor) const {
    executor.abortReading();
    return COMMAND_PERFORMED;
}

int CommandKeepaliveAckClearance::perform(Executor& executor) const {
    executor.keepaliveAckClearance();
    return COMMAND_PERFORMED;
}

int CommandCommunicationErrorDM::perform(Executor& executor) const {
    executor.communicationError();
    return COMMAND_PERFORMED;
}

int CommandCommunicationClearanceDM::perform(Executor& executor) const {
    executor.communicationClearance();
    return COMMAND_PERFORMED;
}

int CommandRofStopCli::perform(Executor& executor) const {
    executor.rofStop(time);
    return COMMAND_PERFORMED;
}

int CommandRofEnd::perform(Executor& executor) const {
    executor.rofEnd(time);
    return COMMAND_PERFORMED;
}

// Ends in the same rofStop as CommandRofStopCli, so the executor sees only the time, not which
// source asked.
int CommandRofStopGPI::perform(Executor& executor) const {
    executor.rofStop(time);
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
