/*
 * Carries each manager command out by one call on the executor, passing the arguments the command
 * was built with. The configuration commands keep the returned verdict for their sender.
 * COMMAND_PERFORMED means only that the call returned.
 */
#include "core/CommandsRORA.h"

namespace GLOBAL {

// The one instantiation behind the header's extern template, which keeps other files from
// instantiating it implicitly.
template class CommandFor<INTERFACES::IRORACommands, COMMAND_RORA>;

int CommandStartReadingEPC::perform(Executor& executor) const {
    executor.startReadingEPC();
    return COMMAND_PERFORMED;
}

int CommandStopReadingEPC::perform(Executor& executor) const {
    executor.stopReadingEPC();
    return COMMAND_PERFORMED;
}

int CommandReadConfigFile::perform(Executor& executor) const {
    // Set before the return, so even a Refused result counts as performed; the sender learns it
    // from getVerdict().
    verdict.set(executor.readConfigFile());
    return COMMAND_PERFORMED;
}

int CommandResetConfigToDefault::perform(Executor& executor) const {
    verdict.set(executor.resetConfigToDefault());
    return COMMAND_PERFORMED;
}

int CommandDeleteConfiguration::perform(Executor& executor) const {
    executor.deleteConfiguration();
    return COMMAND_PERFORMED;
}

int CommandSetupGPO::perform(Executor& executor) const {
    executor.setupGPO(port, state);
    return COMMAND_PERFORMED;
}

int CommandPrepareUpgradeImage::perform(Executor& executor) const {
    executor.prepareUpgradeImage(fwUrl, fwHash, upgUrl, upgHash);
    return COMMAND_PERFORMED;
}

int CommandApplyChange::perform(Executor& executor) const {
    // The verdict tells a stored change from one in force but NotStored.
    verdict.set(executor.applyChange(context, setsClock));
    return COMMAND_PERFORMED;
}

int CommandTakeReaderReport::perform(Executor& executor) const {
    executor.takeReaderReport(reading, stepsRunBefore);
    return COMMAND_PERFORMED;
}

int CommandSettleReaderSystem::perform(Executor& executor) const {
    executor.settleReaderSystem();
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
