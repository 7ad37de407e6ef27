/*
 * Carries out reader-system operations by running commands in the reader's shell and reading the
 * answers. update keeps the latest context and capabilities under a mutex and executes incoming
 * commands, which call the operations below. An operation takes its values from the current
 * context, checks the texts that go into a command line, runs one or more commands through
 * executeShellCommand and decides by the status parsed from the answer. Results go back as a
 * ShellOutcome, leave as a response record through send, or end in the log. stopCommands refuses
 * new commands first and then cancels the running one.
 */
#include "manager/RLLM_Dispatcher.h"

#include <cctype>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/Response.h"
#include "core/TextRules.h"
#include "modes/IContext.h"
#include "settings/AddressForms.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

namespace RLLM_Subsystem {

namespace {

// Lets components below this one address the reader shell by role (core/Receivers.h).
const INTERFACES::ReceiverClass<RLLM_Dispatcher> receiverClass(INTERFACES::Receiver::ReaderShell);

// The reader-shell commands. The shell receives each as one argument after "-c"; those
// ending in a blank take their values after it.
const char* const REBOOT = "reboot";
const char* const SHOW_LOGGING_SUMMARY = "show logging summary";
// The stem of three commands: with "system" and a level it sets the level, with "add" and an
// address it adds a server, with "delall" it removes the servers.
const char* const CONFIG_LOGGING = "config logging ";
const char* const CONFIG_NETWORK_HOSTNAME = "config network hostname ";
const char* const CONFIG_NETWORK_IP = "config network ip ";
const char* const SHOW_NETWORK_SUMMARY = "show network summary";
const char* const SHOW_SYSTEM_PLATFORM = "show system platform";
const char* const SHOW_NETWORK_DNS = "show network dns";
// Servers are replaced by deleting all of them and adding the configured ones again; no command in
// this list changes a single entry. The NTP commands work the same way.
const char* const CONFIG_NETWORK_DNS_DELALL = "config network dns delall";
const char* const CONFIG_NETWORK_DNS_ADD = "config network dns add ";
const char* const CONFIG_NETWORK_NTP_ADD = "config network ntp add ";
const char* const CONFIG_NETWORK_NTP_DISABLE = "config network ntp disable";
const char* const CONFIG_NETWORK_NTP_ENABLE = "config network ntp enable";
const char* const CONFIG_NETWORK_NTP_DELALL = "config network ntp delall";
const char* const NTP_DYNAMIC_SERVERS_ENABLE = "config network ntp dynamicservers enable";
const char* const NTP_DYNAMIC_SERVERS_DISABLE = "config network ntp dynamicservers disable";
const char* const CONFIG_SYSTEM_TIME = "config system time ";
const char* const CONFIG_SYSTEM_POWER_SOURCE = "config system power source ";
// The scheme is part of the text, so an absolute path is appended as it is and brings the third
// slash itself.
const char* const CONFIG_IMAGE_UPGRADE = "config image upgrade file://";
const char* const SHOW_IMAGE_SUMMARY = "show image summary";
const char* const LOGGING_LEVEL_KEYWORD = "system";

// This model differs in three places below: it may be restarted after a new host name, it is not
// rebooted when the DNS delete fails, and its network summary uses the "ip4" keys.
constexpr int MODEL_USB_SERIAL = 2001052;

// ---- Kinds of the values that go into a command ---------------------------------------------

// An absolute file path of plain names: letters, digits, dot, dash, underscore.
bool isPlainPath(const std::string& text) {
    // ".." is refused anywhere, even inside a name such as "a..b". Blanks and quotes fail in the
    // loop below, so an accepted path stays one word of the shell command.
    if (text.empty() || text[0] != '/' || text.find("..") != std::string::npos) return false;
    for (char c : text) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// Six pairs of hexadecimal digits joined by colons.
bool isMacAddress(const std::string& text) {
    // Six pairs and five colons make 17 characters. The colons stand at indexes 2, 5, 8, 11 and
    // 14, the ones where i % 3 is 2.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Logs the refusal of a value that is not of its kind; true when the value may be used.
bool accepted(bool valid, const std::string& what) {
    // The verdict is handed back unchanged, so a caller can test and log in one condition. The log
    // line names the kind of value and leaves out the value itself.
    if (!valid) {
        GLOBAL::log("RSHELL: " + what + " refused: not of its form, no reader-shell command run", GLOBAL::ERROR);
    }
    return valid;
}

// The fields of the configuration document that the reader-system commands set.
const char* const NTP_MODE_FIELD = "system.ntp_mode";
const char* const NTP_SERVER1_FIELD = "system.ntp_server1";
const char* const NTP_SERVER2_FIELD = "system.ntp_server2";
const char* const DATE_FIELD = "system.system_date";
const char* const POWER_FIELD = "system.power";
const char* const HOSTNAME_FIELD = "network.hostname";
const char* const ADDRESS_MODE_FIELD = "network.address_mode";
const char* const IP_FIELD = "network.ip_address";
const char* const DNS1_FIELD = "network.dns1";
const char* const DNS2_FIELD = "network.dns2";

// The reason given to whoever asked for the change; the log line for the same refusal comes from
// accepted.
const char* const NOT_OF_ITS_FORM = "not of its form, no reader-shell command run";
const char* const NO_CONFIGURATION = "no configuration yet, no reader-shell command run";

// Why a reader-shell command did not go through, for whoever asked for the change: its
// status and the shell's own message.
std::string shellRefusal(int status, const std::string& message) {
    // Tested before the text is looked at, because without an answer `message` can still hold what
    // an earlier command left there.
    if (status == SHELL_NO_ANSWER) {
        return "the reader shell gave no answer";
    }
    // The shell's text, as a log line may carry it: the answer is logged too.
    std::string said = message;
    // parseShellStatus cuts off just one character at the end. An answer "Status='5,Bad value'"
    // followed by a line end therefore arrives as "Bad value'" and loses its quote here, which
    // gives "(status 5: Bad value)".
    while (!said.empty() && (said.back() == '\'' || std::isspace(static_cast<unsigned char>(said.back())))) {
        said.pop_back();
    }
    said = GLOBAL::peerTextForLog(said);
    return "the reader shell refused it (status " + std::to_string(status) + (said.empty() ? "" : ": " + said) + ")";
}

// A command's outcome when it did not go through: with no answer the reader may have
// carried it out all the same.
GLOBAL::ShellOutcome refusedBy(const char* field, int status, const std::string& message, bool touchedBefore = false) {
    // The last argument tells that the reader may have been changed: an earlier step went through,
    // or the missing answer leaves it open.
    return GLOBAL::ShellOutcome::notDone(field, shellRefusal(status, message),
                                         touchedBefore || status == SHELL_NO_ANSWER);
}

}  // namespace

// ---- The shell runner and its readers ---------------------------------------------------------

int executeShellCommand(GLOBAL::IProcessRunner& runner, const std::string& shellPath, const std::string& command,
                        std::string& message, std::string& output) {
    // The command travels as one argument, blanks included. `message` and `output` are written
    // only when there is an answer to parse; on the early returns below they keep what the caller
    // had in them.
    const GLOBAL::ProcessResult result = runner.run({shellPath, "-c", command}, std::string(), true);
    // A cancelled run, a failed start and a timeout differ in their log lines alone. Callers get
    // SHELL_NO_ANSWER for each and cannot tell whether the command took effect.
    if (result.cancelled) {
        GLOBAL::log("RSHELL: '" + command + "' ended or not run: the program is stopping", GLOBAL::DEBUG);
        return SHELL_NO_ANSWER;
    }
    if (!result.started) {
        GLOBAL::log("RSHELL: the reader shell " + shellPath + " could not be started", GLOBAL::ERROR);
        return SHELL_NO_ANSWER;
    }
    if (result.timedOut) {
        GLOBAL::log("RSHELL: '" + command + "' gave no answer in time and was stopped", GLOBAL::ERROR);
        return SHELL_NO_ANSWER;
    }
    // A process that ran to its end but printed nothing has no status to read, so it counts as no
    // answer too.
    if (result.output.empty()) {
        return SHELL_NO_ANSWER;
    }
    const int status = parseShellStatus(result.output, message);
    output = result.output;
    return status;
}

// Reads the number and the text that follow the first "Status". In "Status='0,Success'" the comma
// is at index 9, so the number is the one character at index 8 and the text starts at index 10. An
// answer without this shape gives SHELL_NO_ANSWER.
int parseShellStatus(const std::string& output, std::string& message) {
    static const std::string KEY = "Status";
    // Past the key, the equals sign and the opening quote.
    constexpr std::size_t NUMBER_OFFSET = 8;
    if (output.empty()) return SHELL_NO_ANSWER;
    const std::size_t start = output.find(KEY);
    if (start == std::string::npos) return SHELL_NO_ANSWER;
    const std::string tail = output.substr(start);
    // Guards the substr calls below: a start beyond the end would throw, and a comma before
    // NUMBER_OFFSET would make the unsigned length wrap round to a huge value.
    if (tail.size() < NUMBER_OFFSET) return SHELL_NO_ANSWER;
    const std::size_t comma = tail.find(',');
    if (comma != std::string::npos && comma < NUMBER_OFFSET) return SHELL_NO_ANSWER;
    const std::string number =
        comma == std::string::npos ? tail.substr(NUMBER_OFFSET) : tail.substr(NUMBER_OFFSET, comma - NUMBER_OFFSET);
    // The output's last character (a line end or the closing quote) is not part of it.
    const std::size_t messageStart = comma == std::string::npos ? 0 : comma + 1;
    // Written even if the number then turns out to be empty. Without a comma the text is the whole
    // tail from "Status" on, less its last character; a comma at the very end gives an empty text.
    message = messageStart < tail.size() ? tail.substr(messageStart, tail.size() - 1 - messageStart) : std::string();
    if (number.empty()) return SHELL_NO_ANSWER;
    // Read the way a stream reads an int: no leading number gives 0.
    std::istringstream in(number);
    // Extraction stops at the first character that cannot belong to the number, so in an answer
    // without a comma the quote in "0'" is simply left unread.
    int status = 0;
    in >> status;
    return status;
}

// Returns the text between the next two single quotes after the first place where the key occurs,
// or an empty text if the key or a quote is missing. The search is a plain substring match, so
// keys are passed with their equals sign: "ipAddress=" does not match "ipAddressMode=".
std::string getKeyValue(const std::string& output, const std::string& key) {
    if (output.empty() || key.empty()) return std::string();
    const std::size_t at = output.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t open = output.find('\'', at);
    if (open == std::string::npos) return std::string();
    const std::size_t close = output.find('\'', open + 1);
    if (close == std::string::npos) return std::string();
    return output.substr(open + 1, close - open - 1);
}

// ---- The dispatcher -----------------------------------------------------------------------------

RLLM_Dispatcher::RLLM_Dispatcher(std::shared_ptr<GLOBAL::IProcessRunner> runner, std::string shellPath)
    : runner(runner ? std::move(runner) : std::make_shared<GLOBAL::PosixProcessRunner>(SHELL_TIME_LIMIT)),
      shellPath(std::move(shellPath)) {}

RLLM_Dispatcher::~RLLM_Dispatcher() = default;

void RLLM_Dispatcher::stopCommands() {
    // Set before the cancel: in the other order, update could still start a command after the
    // running one was cancelled.
    stopping.store(true);
    runner->cancel(SHELL_STOP_GRACE);
}

void RLLM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    // Null messages and kinds not listed below are dropped silently. A message whose kind does not
    // fit its real type fails the cast and leaves the held context or capabilities as they were.
    if (!message) {
        return;
    }
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                std::lock_guard<std::mutex> lock(mutex);
                context = received;
            }
            return;
        case GLOBAL::CAPABILITIES:
            if (auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                std::lock_guard<std::mutex> lock(mutex);
                capabilities = received;
            }
            return;
        case GLOBAL::COMMAND_RLLM:
            // Holds back new commands only; contexts and capabilities are still taken in. An
            // operation already under way does not look at this flag and ends through the
            // cancelled results of its commands.
            if (stopping.load()) {
                GLOBAL::log("RSHELL: no new operation: the program is stopping", GLOBAL::DEBUG);
                return;
            }
            // A message that claims the kind without being a command is ignored, not trusted.
            if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
                // Executed without holding the mutex. The operations call getContext and
                // getCapabilities, which lock it themselves, and locking a std::mutex twice on one
                // thread would hang or worse.
                command->execute(this);
            }
            return;
        default:
            return;
    }
}

// Returns a shared pointer copied under the lock, so an operation can go on using its context
// while update puts a newer one in place.
std::shared_ptr<INTERFACES::IContext> RLLM_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> RLLM_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(mutex);
    return capabilities;
}

int RLLM_Dispatcher::run(const std::string& command, std::string& message, std::string& output) {
    return executeShellCommand(*runner, shellPath, command, message, output);
}

// For callers that decide by the status alone; the shell's text and output are dropped.
int RLLM_Dispatcher::run(const std::string& command) {
    std::string message;
    std::string output;
    return run(command, message, output);
}

std::shared_ptr<INTERFACES::ISystemSettings> RLLM_Dispatcher::systemSettings() {
    const auto current = getContext();
    // Null both before the first context and for a context without system settings. Callers test
    // for it and leave before any shell command.
    auto settings = current ? current->getSystemSettings() : nullptr;
    if (!settings) GLOBAL::log("RSHELL: no system settings yet, nothing done", GLOBAL::DEBUG);
    return settings;
}

std::shared_ptr<INTERFACES::INetworkSettings> RLLM_Dispatcher::networkSettings() {
    const auto current = getContext();
    auto settings = current ? current->getNetworkSettings() : nullptr;
    if (!settings) GLOBAL::log("RSHELL: no network settings yet, nothing done", GLOBAL::DEBUG);
    return settings;
}

// Also false while no capabilities have arrived, so an unknown reader is treated like any other
// model.
bool RLLM_Dispatcher::hasModelNumber(int model) const {
    const auto held = getCapabilities();
    return held && held->getModelNumber() == model;
}

// ---- Reboot, syslog, power source, host name, MAC address ---------------------------------

void RLLM_Dispatcher::reboot() {
    // Failure is logged and not returned. Operations that end with a reboot therefore report their
    // own outcome, whatever becomes of the restart.
    if (run(REBOOT) == SHELL_SUCCESS) {
        GLOBAL::log("Rebooting...", GLOBAL::NOTICE);
    } else {
        GLOBAL::log("Error: Can not reboot!", GLOBAL::ERROR);
    }
}

void RLLM_Dispatcher::syslogConfig() {
    // Brings the reader in line with the settings: switched off, the level goes to "error" and the
    // servers are deleted; switched on, the reader is asked first and only a level or server that
    // differs is written.
    const auto system = systemSettings();
    if (!system) return;
    if (!system->getEnableSyslog()) {
        configureSyslog("error");
        deleteSyslogServers();
        return;
    }
    // Checked before the reader's servers are touched.
    const std::string address = system->getSyslogAddress();
    // An empty address is allowed and means that no server is wanted.
    if (!address.empty() && !accepted(GLOBAL::isServerAddress(address), "syslog server")) return;
    // If the reader cannot be asked, both stay empty. They then differ from any setting that is
    // not empty, so the level and the server are written anew.
    std::string level;
    std::string server;
    getSyslogInfo(level, server);
    if (isSyslogLevelChanged(level)) {
        configureSyslog(system->getSyslogLevelName());
    }
    if (isSyslogServerChanged(server)) {
        // Deleting comes first so that the old server does not stay beside the new one. With an
        // empty configured address addSyslogServer adds nothing, and the delete alone does the
        // work.
        deleteSyslogServers();
        addSyslogServer();
    }
}

void RLLM_Dispatcher::getSyslogInfo(std::string& level, std::string& server) {
    std::string message;
    std::string output;
    if (run(SHOW_LOGGING_SUMMARY, message, output) != SHELL_SUCCESS) {
        GLOBAL::log("Can not get Syslog information", GLOBAL::DEBUG);
        return;
    }
    // The first static server is the one compared, since the settings hold a single syslog
    // address.
    level = getKeyValue(output, "SystemLevel=");
    server = getKeyValue(output, "StaticServer1=");
}

void RLLM_Dispatcher::configureSyslog(const std::string& level) {
    // The lower-case "error" is what syslogConfig passes when syslog is switched off. The
    // comparison is exact, so another spelling such as "warning" is refused before a command is
    // built.
    static const char* const LEVELS[] = {"error", "Error", "Warning", "Notice", "Info", "Debug"};
    bool known = false;
    for (const char* name : LEVELS) known = known || level == name;
    if (!accepted(known, "syslog level")) return;
    const int status = run(std::string(CONFIG_LOGGING) + LOGGING_LEVEL_KEYWORD + " " + level);
    if (status == SHELL_SUCCESS) {
        GLOBAL::log("Syslog configured", GLOBAL::DEBUG);
    } else if (status != SHELL_ALREADY_SET) {
        GLOBAL::log("Can't configure Syslog", GLOBAL::DEBUG);
    }
}

void RLLM_Dispatcher::deleteSyslogServers() {
    if (run(std::string(CONFIG_LOGGING) + "delall") == SHELL_SUCCESS) {
        GLOBAL::log("Syslog server deleted", GLOBAL::DEBUG);
    } else {
        GLOBAL::log("Can't delete Syslog server", GLOBAL::DEBUG);
    }
}

void RLLM_Dispatcher::addSyslogServer() {
    // The settings are fetched again and the address is checked again, because update may have put
    // in a new context since syslogConfig made its check.
    const auto system = systemSettings();
    if (!system) return;
    const std::string address = system->getSyslogAddress();
    if (address.empty() || !system->getEnableSyslog()) return;
    if (!accepted(GLOBAL::isServerAddress(address), "syslog server")) return;
    if (run(std::string(CONFIG_LOGGING) + "add " + address) == SHELL_SUCCESS) {
        GLOBAL::log("Syslog server added", GLOBAL::DEBUG);
    } else {
        GLOBAL::log("Can't add Syslog server", GLOBAL::DEBUG);
    }
}

bool RLLM_Dispatcher::isSyslogLevelChanged(const std::string& level) {
    const auto system = systemSettings();
    // Without settings there is nothing to compare with, and the answer is "not changed", which
    // keeps the caller from writing.
    return system && system->getSyslogLevelName() != level;
}

bool RLLM_Dispatcher::isSyslogServerChanged(const std::string& server) {
    const auto system = systemSettings();
    return system && system->getSyslogAddress() != server;
}

GLOBAL::ShellOutcome RLLM_Dispatcher::powerConfig() {
    const auto system = systemSettings();
    if (!system) return GLOBAL::ShellOutcome::notDone(POWER_FIELD, NO_CONFIGURATION);
    const int power = system->getPower();
    // 1 selects "poe" and 2 "poe+"; each other value, 0 and negative ones included, falls back to
    // "auto". The word comes from this fixed choice, so it needs no check of its form.
    const char* word = power == 1 ? "poe" : power == 2 ? "poe+" : "auto";
    std::string message;
    std::string output;
    const int status = run(std::string(CONFIG_SYSTEM_POWER_SOURCE) + word, message, output);
    // The level is set and takes a restart, which is sent from here. The change counts as carried
    // out even if that reboot command fails. A level that was already set is a success without a
    // restart.
    if (status == SHELL_REBOOTING) {
        GLOBAL::log("Power level set. Rebooting...", GLOBAL::NOTICE);
        reboot();
    } else if (status != SHELL_SUCCESS && status != SHELL_ALREADY_SET) {
        GLOBAL::log("Error: Can not set power level!", GLOBAL::ERROR);
        return refusedBy(POWER_FIELD, status, message);
    }
    return GLOBAL::ShellOutcome::carriedOut();
}

GLOBAL::ShellOutcome RLLM_Dispatcher::hostname() {
    const auto network = networkSettings();
    if (!network) return GLOBAL::ShellOutcome::notDone(HOSTNAME_FIELD, NO_CONFIGURATION);
    const std::string name = network->getNetworkHostname();
    // The reader keeps a host name: an empty one would leave its name as it is.
    if (name.empty()) {
        return GLOBAL::ShellOutcome::notDone(HOSTNAME_FIELD, "the reader keeps a host name: an empty one is not taken");
    }
    // Checked here because the name is appended to the command line as it stands.
    if (!accepted(GLOBAL::isHostName(name), "host name")) {
        return GLOBAL::ShellOutcome::notDone(HOSTNAME_FIELD, NOT_OF_ITS_FORM);
    }
    std::string message;
    std::string output;
    const int status = run(CONFIG_NETWORK_HOSTNAME + name, message, output);
    if (status != SHELL_SUCCESS) {
        GLOBAL::log("Error: Can not configure hostname!", GLOBAL::DEBUG);
        return refusedBy(HOSTNAME_FIELD, status, message);
    }
    GLOBAL::log("Hostname configured", GLOBAL::DEBUG);
    // This reader takes a new host name only after a restart.
    const auto held = getCapabilities();
    // The restart needs both the model and a firmware version that begins with '8'. While no
    // capabilities are held, the name is set and the reader keeps running.
    if (held && held->getModelNumber() == MODEL_USB_SERIAL) {
        const std::string firmware = held->getReaderFirmwareVersion();
        if (!firmware.empty() && firmware[0] == '8') reboot();
    }
    return GLOBAL::ShellOutcome::carriedOut();
}

void RLLM_Dispatcher::getMAC() {
    // Asked for first: without network settings there is no place to store the address, and the
    // shell is not called.
    const auto network = networkSettings();
    if (!network) return;
    std::string message;
    std::string output;
    if (run(SHOW_SYSTEM_PLATFORM, message, output) != SHELL_SUCCESS) {
        GLOBAL::log("Error: Can not read the MAC address!", GLOBAL::ERROR);
        return;
    }
    std::string mac = getKeyValue(output, "MACAddress=");
    // Stored in upper case whatever case the shell prints, so "0a" becomes "0A".
    for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A missing key gives an empty text, which fails here as well, so the address held in the
    // settings is not overwritten by a bad answer.
    if (!isMacAddress(mac)) {
        GLOBAL::log("Error: the reader shell reported no valid MAC address!", GLOBAL::ERROR);
        return;
    }
    network->setNetworkMacAddress(mac);
}

// ---- Network and DNS ------------------------------------------------------------------------------

GLOBAL::ShellOutcome RLLM_Dispatcher::networkConfig() {
    const auto network = networkSettings();
    if (!network) return GLOBAL::ShellOutcome::notDone(ADDRESS_MODE_FIELD, NO_CONFIGURATION);
    std::string command = CONFIG_NETWORK_IP;
    // Names the setting that a refusal is reported against: the address mode for a dynamic
    // address, the IP address once the static branch is taken.
    const char* field = ADDRESS_MODE_FIELD;
    if (network->getNetworkAddressMode() == 1) {
        command += "dynamic";
    } else {
        field = IP_FIELD;
        // The reader shell takes these by position: address, netmask, gateway, broadcast.
        const std::string values[] = {network->getNetworkIp(), network->getNetworkNetmask(),
                                      network->getNetworkGateway(), network->getNetworkBroadcastAddress()};
        // Runs parallel to `values`: what[i] names values[i] in the log, so both lists must keep
        // the same order.
        const char* const what[] = {"network IP address", "network netmask", "network gateway",
                                    "network broadcast address"};
        for (std::size_t i = 0; i < std::size(values); ++i) {
            // Empty values pass this loop, which looks at the form of each value by itself.
            // Whether the four fit together is decided by staticAddressFault below.
            if (!values[i].empty() && !accepted(GLOBAL::isIPv4Address(values[i]), what[i])) {
                return GLOBAL::ShellOutcome::notDone(IP_FIELD, NOT_OF_ITS_FORM);
            }
        }
        // An empty result means no fault. Otherwise its text goes both into the log and back to
        // whoever asked, and the reader has not been touched yet.
        const std::string fault = GLOBAL::staticAddressFault(values[0], values[1], values[2], values[3]);
        if (!fault.empty()) {
            GLOBAL::log("Error: Can not configure network! " + fault, GLOBAL::ERROR);
            return GLOBAL::ShellOutcome::notDone(IP_FIELD, fault);
        }
        command += "static " + values[0];
        for (std::size_t i = 1; i < std::size(values); ++i) {
            if (!values[i].empty()) command += " " + values[i];
        }
    }
    std::string message;
    std::string output;
    const int status = run(command, message, output);
    // The reader takes the new address with a restart, sent from here. An address that was already
    // set counts as carried out and causes no restart.
    if (status == SHELL_REBOOTING) {
        GLOBAL::log("Network configuration changed", GLOBAL::INFO);
        reboot();
    } else if (status != SHELL_SUCCESS && status != SHELL_ALREADY_SET) {
        GLOBAL::log("Error: Can not configure network!", GLOBAL::DEBUG);
        return refusedBy(field, status, message);
    }
    return GLOBAL::ShellOutcome::carriedOut();
}

GLOBAL::ShellOutcome RLLM_Dispatcher::dnsConfig() { return setDnsServers(true); }

// A set-back runs at a start or after a refused change: a reboot for it would come at every
// start while the shell refuses the delete, and the part stays marked for the next change.
GLOBAL::ShellOutcome RLLM_Dispatcher::dnsSetBack() { return setDnsServers(false); }

GLOBAL::ShellOutcome RLLM_Dispatcher::setDnsServers(bool rebootsOnFailedDelete) {
    // Replaces the reader's static DNS servers: both entries are checked, all servers deleted,
    // then the configured ones added. With both entries empty, the delete is the whole job. The
    // flag decides whether a failed delete may reboot the reader.
    const auto network = networkSettings();
    if (!network) return GLOBAL::ShellOutcome::notDone(DNS1_FIELD, NO_CONFIGURATION);
    const std::string dns1 = network->getNetworkStaticDns1();
    const std::string dns2 = network->getNetworkStaticDns2();
    // Checked before anything is deleted, so a bad entry leaves the reader's servers alone.
    if (!dns1.empty() && !accepted(GLOBAL::isIPv4Address(dns1), "static DNS1")) {
        return GLOBAL::ShellOutcome::notDone(DNS1_FIELD, NOT_OF_ITS_FORM);
    }
    if (!dns2.empty() && !accepted(GLOBAL::isIPv4Address(dns2), "static DNS2")) {
        return GLOBAL::ShellOutcome::notDone(DNS2_FIELD, NOT_OF_ITS_FORM);
    }
    std::string message;
    std::string output;
    const int deleted = run(CONFIG_NETWORK_DNS_DELALL, message, output);
    if (deleted != SHELL_SUCCESS) {
        GLOBAL::log("Error: Can not delete Static DNS1 and DNS2!", GLOBAL::DEBUG);
        // Takes the flag and a model other than MODEL_USB_SERIAL; a reader whose capabilities are
        // not known yet counts as another model. The refusal is returned even when the reboot is
        // sent.
        if (rebootsOnFailedDelete && !hasModelNumber(MODEL_USB_SERIAL)) reboot();
        return refusedBy(DNS1_FIELD, deleted, message);
    }
    GLOBAL::log("Static DNS1 and DNS2 deleted", GLOBAL::DEBUG);
    GLOBAL::ShellOutcome outcome = GLOBAL::ShellOutcome::carriedOut();
    const struct {
        // Points at dns1 or dns2 above, which live until the function returns.
        const std::string* address;
        const char* name;
        const char* field;
    } entries[] = {{&dns1, "DNS1", DNS1_FIELD}, {&dns2, "DNS2", DNS2_FIELD}};
    for (const auto& entry : entries) {
        if (entry.address->empty()) continue;
        // A failed first server does not end the loop: the second one is still tried, so the
        // reader may end up with one of the two.
        const int status = run(CONFIG_NETWORK_DNS_ADD + *entry.address, message, output);
        if (status == SHELL_SUCCESS) {
            GLOBAL::log(std::string(entry.name) + " configured", GLOBAL::DEBUG);
        } else {
            GLOBAL::log(std::string("Error: Can not configure ") + entry.name + "!", GLOBAL::DEBUG);
            // The first failure is the one answered; the servers were deleted already.
            if (outcome.done) outcome = refusedBy(entry.field, status, message, true);
        }
    }
    return outcome;
}

// ---- NTP and time --------------------------------------------------------------------------------

GLOBAL::ShellOutcome RLLM_Dispatcher::ntpConfig() {
    const auto system = systemSettings();
    if (!system) return GLOBAL::ShellOutcome::notDone(NTP_MODE_FIELD, NO_CONFIGURATION);
    // 1 uses the configured servers, 2 the dynamic ones, and 0 a date and time set by hand. In any
    // other mode the service is switched off and nothing follows.
    const int mode = system->getSystemNtpMode();
    const std::string server1 = system->getNtpServer1();
    const std::string server2 = system->getNtpServer2();
    std::string date = system->getSystemDate();
    const std::string time = system->getSystemTime();
    // Checked before the service is switched off, so a bad value changes nothing.
    if (mode == 1) {
        // Each server may be empty and is then left out further down, so a list with only the
        // second one is accepted.
        if (!server1.empty() && !accepted(GLOBAL::isServerAddress(server1), "NTP server 1")) {
            return GLOBAL::ShellOutcome::notDone(NTP_SERVER1_FIELD, NOT_OF_ITS_FORM);
        }
        if (!server2.empty() && !accepted(GLOBAL::isServerAddress(server2), "NTP server 2")) {
            return GLOBAL::ShellOutcome::notDone(NTP_SERVER2_FIELD, NOT_OF_ITS_FORM);
        }
    } else if (mode == 0 && !date.empty() && !time.empty()) {
        // Checked only when both are there, the same condition under which mode 0 sets the clock
        // below.
        if (!accepted(GLOBAL::isDate(date), "date") || !accepted(GLOBAL::isTime(time), "time")) {
            return GLOBAL::ShellOutcome::notDone(DATE_FIELD, NOT_OF_ITS_FORM);
        }
    }

    // The status message carries over from one command to the next: a command without an
    // answer leaves the one before it. Once the first step went through, the reader's
    // service is changed whatever fails after it.
    std::string message;
    std::string output;
    GLOBAL::ShellOutcome outcome = GLOBAL::ShellOutcome::carriedOut();
    bool touched = false;
    // Runs one command of the sequence and returns whether to go on. On a failure it stores the
    // refusal in `outcome`, so callers just return that variable.
    const auto step = [&](const std::string& command, const char* failure, const char* field,
                          bool alsoAccepted6 = false) {
        const int status = run(command, message, output);
        // SHELL_ALREADY_SET is a failure unless the caller allows it, which one step does:
        // switching on the dynamic servers, where it means that the wanted state is there.
        if (status == SHELL_SUCCESS || (alsoAccepted6 && status == SHELL_ALREADY_SET)) {
            touched = true;
            return true;
        }
        GLOBAL::log(failure + GLOBAL::peerTextForLog(message), GLOBAL::DEBUG);
        // `touched` is still false if the very first step is refused, and the reader then counts
        // as unchanged. From the second step on, a refusal tells that the service was altered.
        outcome = refusedBy(field, status, message, touched);
        return false;
    };
    // All modes start from the same ground: service off, dynamic servers off, server list empty.
    // Without these steps, servers from an earlier mode would stay beside the new ones.
    if (!step(CONFIG_NETWORK_NTP_DISABLE, "Can not disable NTP Service: ", NTP_MODE_FIELD)) return outcome;
    if (!step(NTP_DYNAMIC_SERVERS_DISABLE, "Can not disable dynamic NTP Service: ", NTP_MODE_FIELD)) return outcome;
    if (!step(CONFIG_NETWORK_NTP_DELALL, "Can not delete NTP Server: ", NTP_MODE_FIELD)) return outcome;

    switch (mode) {
        case 1:
            if (!server1.empty()) {
                if (!step(CONFIG_NETWORK_NTP_ADD + server1, "Can not add NTP Server 1: ", NTP_SERVER1_FIELD)) {
                    return outcome;
                }
                GLOBAL::log("NTP server 1 added", GLOBAL::DEBUG);
            }
            if (!server2.empty()) {
                if (!step(CONFIG_NETWORK_NTP_ADD + server2, "Can not add NTP Server 2: ", NTP_SERVER2_FIELD)) {
                    return outcome;
                }
                GLOBAL::log("NTP server 2 added", GLOBAL::DEBUG);
            }
            // Switched on last, when the servers are in the list. The result needs no test,
            // because a failure is already in `outcome`, which is returned either way.
            step(CONFIG_NETWORK_NTP_ENABLE, "Can not configure NTP server: ", NTP_MODE_FIELD);
            return outcome;
        case 2:
            // The dynamic servers are allowed first and the service is started after that; if the
            // first step fails, the service stays off.
            if (!step(NTP_DYNAMIC_SERVERS_ENABLE, "Can't enable dynamic NTP Server: ", NTP_MODE_FIELD, true)) {
                return outcome;
            }
            if (step(CONFIG_NETWORK_NTP_ENABLE, "Can't enable NTP Server: ", NTP_MODE_FIELD)) {
                GLOBAL::log("Dynamic NTP configured", GLOBAL::DEBUG);
            }
            return outcome;
        case 0:
            // With one of the two missing the clock is left alone. NTP is off by now, and the
            // outcome is still carried out.
            if (date.empty() || time.empty()) return outcome;
            for (char& c : date) {
                // Leaves the '-' added below as the one between date and time: a date "a-b-c" and
                // a time "t" are sent as "a.b.c-t".
                if (c == '-') c = '.';
            }
            if (step(CONFIG_SYSTEM_TIME + date + "-" + time, "Can not set Date/Time: ", DATE_FIELD)) {
                GLOBAL::log("Date Time configured", GLOBAL::DEBUG);
            }
            return outcome;
        default:
            return outcome;
    }
}

// ---- Network information ------------------------------------------------------------------------

void RLLM_Dispatcher::getNetworkConfig() { readNetworkSummary(0); }

// A question number of 0 would be taken for the start-up reading and would write into the
// configuration.
void RLLM_Dispatcher::answerNetworkQuestion(std::uint64_t question) { readNetworkSummary(question); }

void RLLM_Dispatcher::readNetworkSummary(std::uint64_t question) {
    // At start-up the values are read into the configuration; a question's answer is only
    // sent back: the live values stay beside the configuration in force, which a way in
    // may send back unchanged.
    const auto network = networkSettings();
    // Null for a question, so each block that stores into the settings is skipped while the record
    // is filled in both cases.
    const auto into = question == 0 ? network : nullptr;
    auto record = std::make_shared<GLOBAL::ResponseNetwork>();
    record->setQuestion(question);
    std::string message;
    std::string output;
    // Whoever asked learns that no summary comes.
    if (!network || run(SHOW_NETWORK_SUMMARY, message, output) != SHELL_SUCCESS) {
        // The text tells a missing configuration from a shell that did not deliver. The settings
        // keep their values.
        record->setFailed(true);
        record->setText(network ? "Network summary not available" : "Network summary not available: no configuration");
        send(record, 0, true);
        return;
    }

    // This model names the address fields with the prefix "ip4"; the mode and the host name have
    // the same key on all readers.
    const bool ip4Keys = hasModelNumber(MODEL_USB_SERIAL);
    // The reader's answer is outside input too: a value not of its form is not taken in.
    const auto read = [&](const char* key, bool (*valid)(const std::string&), const char* what) {
        // `output` is captured by reference, so this looks into the latest answer. The summary's
        // values must all be read before the DNS command below replaces it.
        std::string text = getKeyValue(output, key);
        // An absent value is passed on as an empty text without a log line; only one that is there
        // and malformed is reported.
        if (!text.empty() && !valid(text)) {
            GLOBAL::log(std::string("RSHELL: the reader reported a malformed ") + what + ", left empty",
                        GLOBAL::ERROR);
            text.clear();
        }
        return text;
    };
    const std::string mode = getKeyValue(output, "ipAddressMode=");
    const std::string ip = read(ip4Keys ? "ip4Address=" : "ipAddress=", GLOBAL::isIPv4Address, "IP address");
    const std::string broadcast =
        read(ip4Keys ? "ip4BroadcastAddress=" : "broadcastAddress=", GLOBAL::isIPv4Address, "broadcast address");
    const std::string gateway =
        read(ip4Keys ? "ip4GatewayAddress=" : "gatewayAddress=", GLOBAL::isIPv4Address, "gateway");
    const std::string name = read("Hostname=", GLOBAL::isHostName, "host name");
    const std::string netmask = read(ip4Keys ? "ip4Mask=" : "ipMask=", GLOBAL::isIPv4Address, "netmask");

    if (!mode.empty()) {
        // The text is compared, not stored: exactly "Dynamic" gives mode 1, any other text mode 0.
        // With no mode in the answer, the setting and the record are left as they are.
        const bool dynamic = mode == "Dynamic";
        if (into) into->setNetworkAddressMode(dynamic ? 1 : 0);
        record->setDynamic(dynamic);
    }
    if (into) {
        // At start-up the reader's values replace the configured ones, and a value missing or
        // malformed in the answer is stored as empty.
        into->setNetworkIp(ip);
        into->setNetworkBroadcastAddress(broadcast);
        into->setNetworkGateway(gateway);
        into->setNetworkHostname(name);
        into->setNetworkNetmask(netmask);
    }
    record->setIpAddress(ip);
    record->setBroadcastAddress(broadcast);
    record->setGateway(gateway);
    record->setHostname(name);
    record->setNetmask(netmask);

    // The DNS servers come from a command of their own. If it fails, the record is sent without
    // them and not marked as failed, and the DNS settings keep their values.
    if (run(SHOW_NETWORK_DNS, message, output) == SHELL_SUCCESS) {
        const std::string dns1 = read("ServerStatic1=", GLOBAL::isIPv4Address, "static DNS1");
        const std::string dns2 = read("ServerStatic2=", GLOBAL::isIPv4Address, "static DNS2");
        if (into) {
            into->setNetworkStaticDns1(dns1);
            into->setNetworkStaticDns2(dns2);
        }
        record->setDns1(dns1);
        record->setDns2(dns2);
    }
    send(record, 0, true);
}

// ---- Image upgrade ----------------------------------------------------------------------------------

void RLLM_Dispatcher::sendImageStatus(int status, const std::string& text) {
    send(std::make_shared<GLOBAL::ResponseImageStatus>(status, text), 0, true);
}

void RLLM_Dispatcher::upgradeImage(const std::string& path) {
    // An empty path skips the form check; any other has to be a plain absolute path. The command
    // runs only after that test, and a start is recognised by its own status, not by
    // SHELL_SUCCESS.
    if ((path.empty() || accepted(isPlainPath(path), "image path")) &&
        run(CONFIG_IMAGE_UPGRADE + path) == SHELL_UPGRADE_STARTED) {
        GLOBAL::log("Upgrade process started", GLOBAL::DEBUG);
        // Sends a first status right after the start if the reader has already got that far;
        // otherwise later calls of this method report the progress.
        checkImageStatus();
        return;
    }
    GLOBAL::log("Upgrade process can not be started", GLOBAL::ERROR);
    // Without this record the manager would poll a reader that never started.
    sendImageStatus(GLOBAL::FAILED, "Upgrade process can not be started");
}

void RLLM_Dispatcher::checkImageStatus() {
    std::string message;
    std::string output;
    // A failed query sends no record: it says nothing about the upgrade itself, which may still be
    // running.
    if (run(SHOW_IMAGE_SUMMARY, message, output) != SHELL_SUCCESS) {
        GLOBAL::log("Error getting upgrade status information", GLOBAL::DEBUG);
        return;
    }
    // Translates the reader's stage into a status record. A stage not listed here, or a missing
    // one, sends nothing and leaves the receiver with the status it had.
    const std::string stage = getKeyValue(output, "UpgradeStatus=");
    if (stage == "WaitingForImageFileTransfer") {
        // Logged without a record, since the image has not been transferred yet.
        GLOBAL::log("Upgrade waiting for file transfer", GLOBAL::DEBUG);
    } else if (stage == "WaitingForCommitImage") {
        GLOBAL::log("Upgrade waiting for commit", GLOBAL::DEBUG);
        sendImageStatus(GLOBAL::UPGRADING, "");
    } else if (stage == "Ready") {
        GLOBAL::log("Upgrade ready for reboot", GLOBAL::DEBUG);
        // "Ready" alone does not tell success from failure. Only when the last operation waits for
        // a manual reboot is the image installed; any other text, also an empty one, is reported
        // as failed.
        if (getKeyValue(output, "LastOperationStatus=") == "Waiting for manual reboot") {
            sendImageStatus(GLOBAL::READY_FOR_REBOOT, "");
        } else {
            sendImageStatus(GLOBAL::FAILED, "Image installation failed");
        }
    }
}

}  // namespace RLLM_Subsystem
