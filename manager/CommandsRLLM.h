#pragma once

#include <string>

#include "manager/ICommand.h"

namespace RLLM_Subsystem {
class RLLM_Dispatcher;
}

namespace GLOBAL {

// Reader-shell commands (kind 7), executed by the reader-shell dispatcher. Each calls the
// operation named after it without "Command" and "RShell" (CommandRShellNTPConfig calls
// ntpConfig). The operations read what they need from the dispatcher's current context.
using CommandForRLLM = CommandFor<RLLM_Subsystem::RLLM_Dispatcher, COMMAND_RLLM>;
extern template class CommandFor<RLLM_Subsystem::RLLM_Dispatcher, COMMAND_RLLM>;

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
