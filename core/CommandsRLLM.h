#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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
    // The network summary as a question's answer (GLOBAL::CommandRShellGetNetworkConfig with
    // a question): only sent back, never written into the configuration. By default the
    // summary as getNetworkConfig reads it.
    virtual void answerNetworkQuestion(std::uint64_t question) {
        (void)question;
        getNetworkConfig();
    }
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

// Without a question (start-up): the reader's MAC-less network values are read into the
// configuration the reader shell holds, and the summary is sent. With one (the web API's
// network query): a question asked on behalf of whoever holds `interest`; the summary is only
// sent back, carrying the question's number (ResponseNetwork::getQuestion), and a question
// whose interest has gone is not asked at all.
class CommandRShellGetNetworkConfig final : public CommandForRLLM {
public:
    CommandRShellGetNetworkConfig() = default;
    CommandRShellGetNetworkConfig(std::uint64_t question, std::weak_ptr<const void> interest)
        : question(question), interest(std::move(interest)) {}
    std::uint64_t getQuestion() const { return question; }
    // Whether someone still waits for the answer.
    bool wanted() const { return question == 0 || !interest.expired(); }

private:
    int perform(Executor& executor) const override;

    const std::uint64_t question = 0;
    const std::weak_ptr<const void> interest;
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
