#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/ICommand.h"

namespace GLOBAL {

// What a reader-shell command that sets the reader's own system (NTP and clock, DNS, host
// name, address, power source) came to. By default: not carried out, nothing touched.
struct ShellOutcome {
    // The reader's system now holds what the settings said.
    bool done = false;
    // Not done, and the reader's system may have been changed part-way (a step of several
    // that went through, or a command whose answer never came).
    bool touched = false;
    // The configuration field it concerns, as the configuration document names it
    // ("network.hostname"), and why it was not done.
    std::string field;
    std::string reason;

    static ShellOutcome carriedOut() {
        ShellOutcome outcome;
        outcome.done = true;
        return outcome;
    }
    static ShellOutcome notDone(std::string field, std::string reason, bool touched = false) {
        ShellOutcome outcome;
        outcome.touched = touched;
        outcome.field = std::move(field);
        outcome.reason = std::move(reason);
        return outcome;
    }
};

// What the reader shell answered when asked about the reader itself (its MAC address, its
// network summary and its DNS servers): each value as the reader reported it, checked for
// its form, and whether it was read at all. A value not read is not known: it is never
// taken for the reader's.
struct ReaderReport {
    bool macRead = false;
    std::string mac;  // upper case
    // The address set-up and the host name, from the network summary.
    bool summaryRead = false;
    int addressMode = -1;  // 1 dynamic, 0 static; -1 when the summary named no mode
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string broadcast;
    std::string hostname;
    bool dnsRead = false;
    std::string dns1;
    std::string dns2;
};

}  // namespace GLOBAL

namespace INTERFACES {

// The operations that the commands of this family call on the reader shell
// (RLLM_Subsystem::RLLM_Dispatcher, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class IRLLMCommands {
public:
    virtual ~IRLLMCommands() = default;
    virtual void reboot() = 0;
    virtual void syslogConfig() = 0;
    // The operations that set the reader's own system from the settings in force say what
    // they came to.
    virtual GLOBAL::ShellOutcome powerConfig() = 0;
    virtual GLOBAL::ShellOutcome hostname() = 0;
    virtual void getMAC() = 0;
    virtual GLOBAL::ShellOutcome networkConfig() = 0;
    virtual GLOBAL::ShellOutcome dnsConfig() = 0;
    // The DNS servers set back to the settings in force, after a change or at a start: as
    // dnsConfig, but a set-back never has the reader rebooted. By default dnsConfig.
    virtual GLOBAL::ShellOutcome dnsSetBack() { return dnsConfig(); }
    // NTP as the settings in force say; with NTP off (mode 0) the clock is left as it runs.
    virtual GLOBAL::ShellOutcome ntpConfig() = 0;
    // The date route's: NTP as ntpConfig sets it and, with NTP off, the clock set from the
    // date and time in force. Only the user's own set-date sets the clock: a set-back, a
    // retry, a reset or a start sends no date and time the user did not just give. By
    // default ntpConfig.
    virtual GLOBAL::ShellOutcome clockConfig() { return ntpConfig(); }
    virtual void getNetworkConfig() = 0;
    // The network summary as a question's answer (GLOBAL::CommandRShellGetNetworkConfig with
    // a question): only sent back, never written into the configuration. By default the
    // summary as getNetworkConfig reads it.
    virtual void answerNetworkQuestion(std::uint64_t question) {
        (void)question;
        getNetworkConfig();
    }
    // Asks the reader for its MAC address, network summary and DNS servers and says what it
    // answered; writes nothing into the configuration. A question left without an answer in
    // time leaves the questions after it unasked. By default nothing is read.
    virtual GLOBAL::ReaderReport askReader() { return GLOBAL::ReaderReport(); }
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

// A command that sets a part of the reader's own system from the settings in force; its
// sender reads what it came to (getOutcome) once it was carried out.
class CommandRShellSystemPart : public CommandForRLLM {
public:
    ShellOutcome getOutcome() const { return outcome.get(); }

protected:
    CommandOutcome<ShellOutcome> outcome;
};

class CommandRShellPowerConfig final : public CommandRShellSystemPart {
    int perform(Executor& executor) const override;
};

class CommandRShellHostname final : public CommandRShellSystemPart {
    int perform(Executor& executor) const override;
};

class CommandRShellGetMAC final : public CommandForRLLM {
    int perform(Executor& executor) const override;
};

class CommandRShellNetworkConfig final : public CommandRShellSystemPart {
    int perform(Executor& executor) const override;
};

// With `setBack`, the servers are set back (dnsSetBack), never with a reboot.
class CommandRShellDNSConfig final : public CommandRShellSystemPart {
public:
    explicit CommandRShellDNSConfig(bool setBack = false) : setBack(setBack) {}

private:
    int perform(Executor& executor) const override;

    const bool setBack;
};

// With `setsClock` (the date route's change), the clock too (clockConfig).
class CommandRShellNTPConfig final : public CommandRShellSystemPart {
public:
    explicit CommandRShellNTPConfig(bool setsClock = false) : setsClock(setsClock) {}
    bool getSetsClock() const { return setsClock; }

private:
    int perform(Executor& executor) const override;

    const bool setsClock;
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

// The questions about the reader itself (readReader); its sender reads the answers
// (getReading) once it was carried out.
class CommandRShellAskReader final : public CommandForRLLM {
public:
    ReaderReport getReading() const { return reading.get(); }

private:
    int perform(Executor& executor) const override;

    CommandOutcome<ReaderReport> reading;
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
