#pragma once

// RLLM, the reader shell: the reader's own administration commands (network, time, reboot).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/CommandsRLLM.h"
#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/Process.h"
#include "core/StopBounds.h"

namespace INTERFACES {
class IContext;
class INetworkSettings;
class ISystemSettings;
}  // namespace INTERFACES
namespace GLOBAL {
class ContextCapabilities;
}

namespace RLLM_Subsystem {

// Status numbers that the reader shell prints on its status line.
constexpr int SHELL_SUCCESS = 0;
constexpr int SHELL_NO_ANSWER = -1;  // no output, no status in it, or no shell at all
constexpr int SHELL_ALREADY_SET = 6;
constexpr int SHELL_UPGRADE_STARTED = 10;
constexpr int SHELL_REBOOTING = 14;  // the change is made and the reader restarts for it

// How long one reader-shell command may take before it is stopped and counted as failed.
constexpr std::chrono::milliseconds SHELL_TIME_LIMIT{10000};
// How long the program's stop lets the reader-shell operation under way go on. An operation
// is several commands that belong together (the NTP settings are four to six), which the
// reader carries out in well under this; only a command that hangs is ended by it.
constexpr std::chrono::milliseconds SHELL_STOP_GRACE = GLOBAL::STOP_SHELL_BOUND;

// Runs one reader-shell command: the reader shell at `shellPath` is started with the
// arguments "-c" and `command` (no system shell in between) and its standard output read
// to the end. Returns the status that the output carries (parseShellStatus) and fills
// `message` and `output`. A shell that cannot be started, that prints nothing or that
// runs past the runner's time limit (then it is killed) gives SHELL_NO_ANSWER with a log
// line, and leaves message and output as they were; so does a runner that was cancelled.
int executeShellCommand(GLOBAL::IProcessRunner& runner, const std::string& shellPath, const std::string& command,
                        std::string& message, std::string& output);

// The status of the first "Status='<number>,<message>" in `output` (also inside a longer
// word). The message runs from after the comma to the output's last character, which is
// left out. No "Status", or fewer than 8 characters after it, or an empty number text give
// SHELL_NO_ANSWER; a number text that does not start with a number gives 0.
int parseShellStatus(const std::string& output, std::string& message);

// The text between the first two single quotes after the first occurrence of `key`
// (passed with its equals sign, "MACAddress="); empty when either is missing.
std::string getKeyValue(const std::string& output, const std::string& key);

// Administration of the reader's own system through its command shell: executes the
// reader-shell commands (kind 7). Outcomes go to the log; the commands that set the
// reader's own system also carry theirs back to their sender (GLOBAL::ShellOutcome); only
// the network information (ResponseNetwork, kind 16) and the upgrade progress
// (ResponseImageStatus, kind 18) are sent to the observers.
//
// It keeps the latest context and capabilities that the reader manager hands it: the very
// objects the manager holds, so the settings an operation reads are the ones in force,
// and the network settings it fills in at start-up are seen by every holder. A question's
// answer (answerNetworkQuestion) fills in nothing: the live values stay beside the
// configuration in force. Questions and commands may run at once, on different threads.
//
// Every value that goes into a command (addresses, names, date and time, the image path)
// is checked for its kind first and the command refused with a log line otherwise: the
// values come from the web API, the cloud and the reader shell's own answers, and the
// reader shell parses its command line into words.
//
// No thread of its own: update and the operations run on the delivering thread, which
// waits for each shell run (at most SHELL_TIME_LIMIT, or the runner's own limit).
// `mutex` guards the pointers `context` and `capabilities`; the settings objects guard
// themselves. The operations are virtual so tests can stand in for it.
class RLLM_Dispatcher : public INTERFACES::Dispatcher, public INTERFACES::IObserver,
                        public INTERFACES::IRLLMCommands {
public:
    // `runner` starts the reader shell (by default one that kills it after
    // SHELL_TIME_LIMIT); `shellPath` is where the reader shell is installed.
    explicit RLLM_Dispatcher(std::shared_ptr<GLOBAL::IProcessRunner> runner = nullptr,
                             std::string shellPath = GLOBAL::RSHELL_PATH);
    ~RLLM_Dispatcher() override;

    // Keeps contexts (kind 0) and capabilities (kind 2); executes reader-shell commands
    // (kind 7) on this dispatcher; every other kind is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;

    void reboot() override;
    void syslogConfig() override;
    // Each says what it came to, the field and the reader shell's reason when it did not
    // go through (a value not of its form is refused before anything runs).
    GLOBAL::ShellOutcome powerConfig() override;
    GLOBAL::ShellOutcome hostname() override;
    void getMAC() override;
    GLOBAL::ShellOutcome networkConfig() override;
    GLOBAL::ShellOutcome dnsConfig() override;
    GLOBAL::ShellOutcome dnsSetBack() override;
    GLOBAL::ShellOutcome ntpConfig() override;
    GLOBAL::ShellOutcome clockConfig() override;
    void getNetworkConfig() override;
    void answerNetworkQuestion(std::uint64_t question) override;
    GLOBAL::ReaderReport askReader() override;
    void checkImageStatus() override;
    void upgradeImage(const std::string& path) override;

    // The program is stopping, and whoever waits for the reader shell (a start-up
    // configuration, a new context) must not hold the stop up: no further operation is
    // begun, and the one under way may go on for SHELL_STOP_GRACE, after which its command
    // is ended and its later commands fail with SHELL_NO_ANSWER.
    void stopCommands();

    // The steps of syslogConfig.
    void getSyslogInfo(std::string& level, std::string& server);
    void configureSyslog(const std::string& level);
    void deleteSyslogServers();
    void addSyslogServer();
    bool isSyslogLevelChanged(const std::string& level);
    bool isSyslogServerChanged(const std::string& server);

private:
    // The network summary; for `question` 0 (start-up) read into the configuration too.
    void readNetworkSummary(std::uint64_t question);
    // One question each, its answer into `reading` (marked read only when it came, with the
    // values of their form); the shell's status.
    int readMac(GLOBAL::ReaderReport& reading);
    int readSummary(GLOBAL::ReaderReport& reading);
    int readDns(GLOBAL::ReaderReport& reading);
    // dnsConfig and dnsSetBack; `rebootsOnFailedDelete`: a refused delete has the reader
    // rebooted (a change's rule, never a set-back's).
    GLOBAL::ShellOutcome setDnsServers(bool rebootsOnFailedDelete);
    // ntpConfig and clockConfig: with `setsClock` and NTP off, the clock from the settings.
    GLOBAL::ShellOutcome setNtp(bool setsClock);
    int run(const std::string& command, std::string& message, std::string& output);
    int run(const std::string& command);
    std::shared_ptr<INTERFACES::ISystemSettings> systemSettings();
    std::shared_ptr<INTERFACES::INetworkSettings> networkSettings();
    bool hasModelNumber(int model) const;
    void sendImageStatus(int status, const std::string& text);

    const std::shared_ptr<GLOBAL::IProcessRunner> runner;
    const std::string shellPath;

    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
};

}  // namespace RLLM_Subsystem
