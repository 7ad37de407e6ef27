#pragma once

#include <string>

#include "core/ICommand.h"

namespace INTERFACES {

// The operations that the commands of this family call on the reader shell
// (RLLM_Subsystem::RLLM_Dispatcher, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class IRLLMCommands {
public:
    virtual ~IRLLMCommands() = default;
    virtual void reboot() = 0;
    virtual void syslogConfig() = 0;
    virtual void powerConfig() = 0;
    virtual void hostname() = 0;
    virtual void getMAC() = 0;
    virtual void networkConfig() = 0;
    virtual void dnsConfig() = 0;
    virtual void ntpConfig() = 0;
    virtual void getNetworkConfig() = 0;
    virtual void checkImageStatus() = 0;
    virtual void upgradeImage(const std::string& path) = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// Reader-shell commands (kind 7), executed by the reader-shell dispatcher. Each calls the
// operation named after it without "Command" and "RShell" (CommandRShellNTPConfig calls
// ntpConfig). The operations read what they need from the dispatcher's current context.
using CommandForRLLM = CommandFor<INTERFACES::IRLLMCommands, COMMAND_RLLM>;
extern template class CommandFor<INTERFACES::IRLLMCommands, COMMAND_RLLM>;

class CommandRShellReboot final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellSyslogConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellPowerConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellHostname final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellGetMAC final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellNetworkConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellDNSConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellNTPConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellGetNetworkConfig final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellCheckImageStatus final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

// Installs the downloaded image file at `path`.
class CommandRShellUpgradeImage final : public CommandForRLLM {
public:
    explicit CommandRShellUpgradeImage(const std::string& path) : path(path) {}
    const std::string& getPath() const { return path; }

private:
    int perform(Executor& executor) const override;

    const std::string path;
};

}  // namespace GLOBAL
