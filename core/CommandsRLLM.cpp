/*
 * Runs the reader-shell commands on the executor they are given. The return value is
 * COMMAND_PERFORMED throughout; what a settings command came to, or what the reader answered, is
 * stored in the command object, where its sender reads it after the run.
 */
#include "core/CommandsRLLM.h"

namespace GLOBAL {

template class CommandFor<INTERFACES::IRLLMCommands, COMMAND_RLLM>;

int CommandRShellReboot::perform(Executor& executor) const {
    executor.reboot();
    return COMMAND_PERFORMED;
}

int CommandRShellSyslogConfig::perform(Executor& executor) const {
    executor.syslogConfig();
    return COMMAND_PERFORMED;
}

// A ShellOutcome with done false still returns COMMAND_PERFORMED, so failure shows only in
// getOutcome.
int CommandRShellPowerConfig::perform(Executor& executor) const {
    outcome.set(executor.powerConfig());
    return COMMAND_PERFORMED;
}

int CommandRShellHostname::perform(Executor& executor) const {
    outcome.set(executor.hostname());
    return COMMAND_PERFORMED;
}

int CommandRShellGetMAC::perform(Executor& executor) const {
    executor.getMAC();
    return COMMAND_PERFORMED;
}

int CommandRShellNetworkConfig::perform(Executor& executor) const {
    outcome.set(executor.networkConfig());
    return COMMAND_PERFORMED;
}

// An executor that does not override dnsSetBack ends in dnsConfig either way.
int CommandRShellDNSConfig::perform(Executor& executor) const {
    outcome.set(setBack ? executor.dnsSetBack() : executor.dnsConfig());
    return COMMAND_PERFORMED;
}

int CommandRShellNTPConfig::perform(Executor& executor) const {
    outcome.set(setsClock ? executor.clockConfig() : executor.ntpConfig());
    return COMMAND_PERFORMED;
}

int CommandRShellGetNetworkConfig::perform(Executor& executor) const {
    // 0 marks the start-up form. For a question such as 7, the return below keeps the start-up
    // read into the configuration from following the answer.
    if (question != 0) {
        executor.answerNetworkQuestion(question);
        return COMMAND_PERFORMED;
    }
    executor.getNetworkConfig();
    return COMMAND_PERFORMED;
}

int CommandRShellAskReader::perform(Executor& executor) const {
    reading.set(executor.askReader());
    return COMMAND_PERFORMED;
}

int CommandRShellCheckImageStatus::perform(Executor& executor) const {
    executor.checkImageStatus();
    return COMMAND_PERFORMED;
}

int CommandRShellUpgradeImage::perform(Executor& executor) const {
    executor.upgradeImage(path);
    return COMMAND_PERFORMED;
}

}  // namespace GLOBAL
