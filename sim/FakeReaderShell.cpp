/*
 * Keeps a simulated reader's administration state in text files, so that it outlives the single
 * process that answers one command. A command enters through run, which records it, looks for a
 * fault line that matches and otherwise passes the loaded state to execute and writes it back. For
 * the hold and slow faults run returns only a marker; the caller waits and then calls resume,
 * which executes the command without recording it or looking at the faults again. The static
 * helpers that read or change the records take the same folder lock as run, while the gate has a
 * lock file of its own.
 */
#include "sim/FakeReaderShell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace SIM {

namespace {

// The names carry their leading slash because they are appended to the folder path as they stand.
const char* const STATE_FILE = "/state";
const char* const CALLS_FILE = "/calls";
const char* const SHELL_FAULTS_FILE = "/faults";
// The lock has a file to itself because saveState replaces the state file by a rename: a lock on
// the replaced file would not keep out a process that opens the new one.
const char* const LOCK_FILE = "/lock";
const char* const GATE_FILE = "/gate";

// Status numbers the administration commands answer with.
constexpr int OK = 0;
constexpr int INVALID = 1;
constexpr int NOT_FOUND = 2;
constexpr int ALREADY_SET = 6;
constexpr int UPGRADE_STARTED = 10;
// Answering with this number does not count as a reboot; the "reboots" value rises only with the
// command "reboot".
constexpr int REBOOT_REQUIRED = 14;

// Holds the folder's lock for the life of the object.
class FolderLock {
public:
    // Blocks until no other holder is left. The lock belongs to this one opening of the file, so a
    // second FolderLock on the same folder in the same process waits for the first as well: a
    // method that holds one must not call another method that takes one.
    explicit FolderLock(const std::string& folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise
        // hold the lock on after this object is gone.
        fd = ::open((folder + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~FolderLock() {
        // Closing the only descriptor of this opening releases the lock, so no explicit unlock is
        // needed.
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time and end the lock while the other object
    // still counts on it.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd = -1;
};

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Lays the stored lines over the defaults, so a missing or partial state file still yields every
// default key. The first "=" separates key and text, so the text may contain more of them; a line
// without one is skipped. Callers hold the folder lock.
std::map<std::string, std::string> loadState(const std::string& folder) {
    auto state = FakeReaderShell::defaults();
    for (const std::string& line : readLines(folder + STATE_FILE)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) state[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return state;
}

// The caller must hold the folder lock, as every writer uses the same temporary name. Texts must
// be free of line breaks, or the rest of a text would be read back as a line of its own.
void saveState(const std::string& folder, const std::map<std::string, std::string>& state) {
    const std::string path = folder + STATE_FILE;
    {
        std::ofstream out(path + ".tmp", std::ios::trunc);
        for (const auto& entry : state) out << entry.first << '=' << entry.second << '\n';
    }
    // The block above has closed the stream by now, so its buffered text is written before the
    // rename puts the new file in the place of the old one in a single step.
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// Command arguments come as one text; newlines would break the line-based files.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Splits at any run of white space, so extra blanks between words vanish here, though they still
// count where execute compares the whole command text.
std::vector<std::string> words(const std::string& command) {
    std::vector<std::string> out;
    std::istringstream in(command);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

std::string status(int number, const std::string& message) {
    return "Status='" + std::to_string(number) + "," + message + "'\n";
}

std::string keyValue(const std::string& key, const std::string& text) { return key + "='" + text + "'\n"; }

// Empty items are dropped, so an empty text gives an empty list and the first server added to it
// becomes "a", not ",a".
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

std::string joinList(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// An index past the end gives an empty text, which lets callers read optional words and absent
// servers without a size check.
std::string at(const std::vector<std::string>& items, std::size_t index) {
    return index < items.size() ? items[index] : std::string();
}

// A text shorter than the prefix does not match, and an empty prefix matches every text: a fault
// line with nothing after its tab applies to every command.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

FakeReaderShell::FakeReaderShell(std::string stateFolder) : folder(std::move(stateFolder)) {}

std::map<std::string, std::string> FakeReaderShell::defaults() {
    return {
        {"model", "2001002"},
        {"mac", "0a:1b:2c:3d:4e:5f"},
        {"hostname", "reader-sim"},
        {"ip_mode", "Dynamic"},
        {"ip", "192.168.1.50"},
        {"netmask", "255.255.255.0"},
        {"gateway", "192.168.1.1"},
        {"broadcast", "192.168.1.255"},
        {"dns", ""},
        {"ntp", "disabled"},
        {"ntp_dynamic", "disabled"},
        {"ntp_servers", ""},
        {"time", ""},
        {"syslog_level", "Error"},
        {"syslog_servers", ""},
        {"power", "auto"},
        {"reboots", "0"},
        {"upgrade_status", "WaitingForImageFileTransfer"},
        {"last_operation", "None"},
        // How many status queries after the start of an upgrade still see it running, and
        // how it ends.
        {"upgrade_checks", "1"},
        {"upgrade_checks_left", "0"},
        {"upgrade_outcome", "Waiting for manual reboot"},
    };
}

std::string FakeReaderShell::stateFolderFor(const std::string& shellPath) {
    const std::filesystem::path bin = std::filesystem::path(shellPath).parent_path();
    return (bin.parent_path().parent_path() / "var" / "lib" / "rshell").string();
}

FakeReaderShell::Answer FakeReaderShell::run(const std::string& command, int pid) {
    FolderLock lock(folder);
    {
        // The command is recorded before the faults are looked at, so that a command that is then
        // made to hang or fail shows up in the calls too. The stream appends, which keeps the
        // order of the invocations.
        std::ofstream calls(folder + CALLS_FILE, std::ios::app);
        calls << pid << ' ' << oneLine(command) << '\n';
    }
    std::vector<std::string> faults = readLines(folder + SHELL_FAULTS_FILE);
    // The first matching line in file order decides, so a fault added earlier wins over a later
    // one with the same or a longer prefix.
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const std::string& line = faults[i];
        const auto tab = line.find('\t');
        if (tab == std::string::npos || !startsWith(command, line.substr(tab + 1))) continue;
        std::string rest = line.substr(0, tab);
        if (startsWith(rest, "once ")) {
            // Spent on this command: the commands after it meet the next line, or none.
            rest = rest.substr(5);
            // The action was copied into rest beforehand, because the erase moves the following
            // lines down and line no longer refers to the matched one. The loop does not go on
            // after this, so the index needs no correction.
            faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
            std::ofstream out(folder + SHELL_FAULTS_FILE, std::ios::trunc);
            for (const std::string& kept : faults) out << kept << '\n';
        }
        // With "once " removed, both forms of a fault line are read alike: "once fail 1 Busy" and
        // "fail 1 Busy" both give the words fail, 1 and Busy.
        const std::vector<std::string> action = words(rest);
        const std::string kind = at(action, 0);
        Answer answer;
        if (kind == "hang") {
            answer.hang = true;
        } else if (kind == "hold") {
            answer.hold = true;
        } else if (kind == "slow") {
            // At least 1, because 0 is what the field holds when no delay is asked for. "slow"
            // without a number reads as 0 and becomes 1 as well.
            answer.delayMs = std::max(1, std::atoi(at(action, 1).c_str()));
        } else if (kind == "garbage") {
            answer.text = "\x01\x7f garbled \xff answer = '\n'";
        } else if (kind == "fail") {
            // Position 5 is just behind "fail ", so the search finds the blank after the number.
            // In "fail 1 Busy now" it is at 6 and the message is "Busy now", blanks included; in
            // "fail 1" there is none and the message becomes "Failed".
            const auto messageStart = rest.find(' ', 5);
            answer.text = status(std::atoi(at(action, 1).c_str()),
                                 messageStart == std::string::npos ? "Failed" : rest.substr(messageStart + 1));
        }  // "silent" prints nothing
        // Returns before the state is loaded, so a fault by itself changes nothing in it. The
        // folder lock ends here too, which lets other invocations work while this one hangs or
        // waits.
        return answer;
    }
    auto state = loadState(folder);
    Answer answer = execute(command, state);
    saveState(folder, state);
    return answer;
}

// Loads the state afresh under a new lock, so the command sees what other invocations changed
// while it was waiting.
FakeReaderShell::Answer FakeReaderShell::resume(const std::string& command) {
    FolderLock lock(folder);
    auto state = loadState(folder);
    Answer answer = execute(command, state);
    saveState(folder, state);
    return answer;
}

// Takes the exclusive lock on the gate file and hands the open descriptor to the caller, who owns
// it until openGate closes it. The call itself waits while another closer or a passing shell holds
// the lock. The folder lock is not involved, so other commands run on while the gate is closed.
int FakeReaderShell::closeGate(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const int fd = ::open((folder + GATE_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void FakeReaderShell::openGate(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

// Asks for a shared lock, which is granted only when nobody holds the exclusive one; several held
// shells can thus pass together. When no gate was ever closed, the file is created and the call
// returns at once.
void FakeReaderShell::waitAtGate(const std::string& folder) {
    const int fd = ::open((folder + GATE_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::flock(fd, LOCK_SH);
    ::close(fd);
}

// Changes only the map it is given; run and resume store it afterwards. Commands without arguments
// are compared as whole text, those with arguments word by word, and what matches no branch is
// answered with status 1 and leaves the state as it is.
FakeReaderShell::Answer FakeReaderShell::execute(const std::string& command, std::map<std::string, std::string>& s) {
    const std::vector<std::string> w = words(command);
    Answer a;
    // Tests only the leading words, so each use adds its own check of the word count before it
    // reads the arguments behind them.
    auto is = [&](std::initializer_list<const char*> expected) {
        if (w.size() < expected.size()) return false;
        std::size_t i = 0;
        for (const char* e : expected) {
            if (w[i++] != e) return false;
        }
        return true;
    };
    // This model names its address keys differently in the network summary; the state keys stay
    // the same for both.
    const bool ip4Keys = s["model"] == "2001052";

    if (w.size() == 1 && w[0] == "reboot") {
        s["reboots"] = std::to_string(std::atoi(s["reboots"].c_str()) + 1);
        // A reboot completes only an upgrade that has reached "Ready"; one still waiting for its
        // commit keeps its status and its remaining checks.
        if (s["upgrade_status"] == "Ready") {
            s["upgrade_status"] = "WaitingForImageFileTransfer";
        }
        a.text = status(OK, "Success");
    } else if (command == "show logging summary") {
        // The summary has room for two servers: a missing one is shown as an empty text, and any
        // after the second stay in the state without being shown.
        const auto servers = splitList(s["syslog_servers"]);
        a.text = status(OK, "Success") + keyValue("SystemLevel", s["syslog_level"]) +
                 keyValue("StaticServer1", at(servers, 0)) + keyValue("StaticServer2", at(servers, 1));
    } else if (is({"config", "logging", "system"}) && w.size() == 4) {
        if (s["syslog_level"] == w[3]) {
            a.text = status(ALREADY_SET, "Level already set");
        } else {
            s["syslog_level"] = w[3];
            a.text = status(OK, "Success");
        }
    } else if (command == "config logging delall") {
        s["syslog_servers"] = "";
        a.text = status(OK, "Success");
    } else if (is({"config", "logging", "add"}) && w.size() == 4) {
        auto servers = splitList(s["syslog_servers"]);
        servers.push_back(w[3]);
        s["syslog_servers"] = joinList(servers);
        a.text = status(OK, "Success");
    } else if (is({"config", "network", "hostname"}) && w.size() == 4) {
        s["hostname"] = w[3];
        a.text = status(OK, "Success");
    } else if (command == "config network ip dynamic") {
        const bool changed = s["ip_mode"] != "Dynamic";
        s["ip_mode"] = "Dynamic";
        a.text = changed ? status(REBOOT_REQUIRED, "Network changed, rebooting") : status(OK, "Success");
    } else if (is({"config", "network", "ip", "static"}) && w.size() >= 5 && w.size() <= 8) {
        const std::map<std::string, std::string> before = s;
        s["ip_mode"] = "Static";
        s["ip"] = w[4];
        s["netmask"] = at(w, 5);
        s["gateway"] = at(w, 6);
        s["broadcast"] = at(w, 7);
        a.text = s != before ? status(REBOOT_REQUIRED, "Network changed, rebooting") : status(OK, "Success");
    } else if (command == "show network summary") {
        a.text = status(OK, "Success") + keyValue("ipAddressMode", s["ip_mode"]) +
                 keyValue(ip4Keys ? "ip4Address" : "ipAddress", s["ip"]) +
                 keyValue(ip4Keys ? "ip4Mask" : "ipMask", s["netmask"]) +
                 keyValue(ip4Keys ? "ip4GatewayAddress" : "gatewayAddress", s["gateway"]) +
                 keyValue(ip4Keys ? "ip4BroadcastAddress" : "broadcastAddress", s["broadcast"]) +
                 keyValue("Hostname", s["hostname"]);
    } else if (command == "show system platform") {
        a.text = status(OK, "Success") + keyValue("MACAddress", s["mac"]) + keyValue("ModelNumber", s["model"]);
    } else if (command == "show network dns") {
        const auto servers = splitList(s["dns"]);
        a.text = status(OK, "Success") + keyValue("ServerStatic1", at(servers, 0)) + keyValue("ServerStatic2", at(servers, 1));
    } else if (command == "config network dns delall") {
        s["dns"] = "";
        a.text = status(OK, "Success");
    } else if (is({"config", "network", "dns", "add"}) && w.size() == 5) {
        auto servers = splitList(s["dns"]);
        // Two servers are the limit, so a third is refused with status 1 and the list stays as it
        // was; "delall" makes room again.
        if (servers.size() >= 2) {
            a.text = status(INVALID, "Too many DNS servers");
        } else {
            servers.push_back(w[4]);
            s["dns"] = joinList(servers);
            a.text = status(OK, "Success");
        }
    } else if (is({"config", "network", "ntp", "add"}) && w.size() == 5) {
        auto servers = splitList(s["ntp_servers"]);
        servers.push_back(w[4]);
        s["ntp_servers"] = joinList(servers);
        a.text = status(OK, "Success");
    } else if (command == "config network ntp enable" || command == "config network ntp disable") {
        // Both command texts have the same length in words, so the fourth word tells them apart;
        // the state holds "enabled" or "disabled", not the word of the command.
        s["ntp"] = w[3] == "enable" ? "enabled" : "disabled";
        a.text = status(OK, "Success");
    } else if (command == "config network ntp delall") {
        s["ntp_servers"] = "";
        a.text = status(OK, "Success");
    } else if (command == "config network ntp dynamicservers enable" ||
               command == "config network ntp dynamicservers disable") {
        const std::string wanted = w[4] == "enable" ? "enabled" : "disabled";
        // The reader refuses to enable what is on already (6); switching off is always fine.
        if (wanted == "enabled" && s["ntp_dynamic"] == wanted) {
            a.text = status(ALREADY_SET, "Already " + wanted);
        } else {
            s["ntp_dynamic"] = wanted;
            a.text = status(OK, "Success");
        }
    } else if (is({"config", "system", "time"}) && w.size() == 4) {
        s["time"] = w[3];
        a.text = status(OK, "Success");
    } else if (is({"config", "system", "power", "source"}) && w.size() == 5) {
        if (w[4] != "auto" && w[4] != "poe" && w[4] != "poe+") {
            a.text = status(INVALID, "Invalid power source");
        } else if (s["power"] == w[4]) {
            // Asking for the source already set needs no reboot and answers 0; only a real change
            // answers 14.
            a.text = status(OK, "Success");
        } else {
            s["power"] = w[4];
            a.text = status(REBOOT_REQUIRED, "Power source changed, rebooting");
        }
    } else if (is({"config", "image", "upgrade"}) && w.size() == 4 && startsWith(w[3], "file://")) {
        if (!std::filesystem::is_regular_file(w[3].substr(7))) {
            a.text = status(NOT_FOUND, "Image file not found");
        } else {
            s["upgrade_status"] = "WaitingForCommitImage";
            // The countdown starts anew with each upgrade, and "upgrade_checks" keeps the
            // configured number for the next one.
            s["upgrade_checks_left"] = s["upgrade_checks"];
            a.text = status(UPGRADE_STARTED, "Upgrade started");
        }
    } else if (command == "show image summary") {
        if (s["upgrade_status"] == "WaitingForCommitImage") {
            // Each query while the upgrade runs uses up one check. With "upgrade_checks" at 1, the
            // first query lowers the rest to 0 and still reports "WaitingForCommitImage"; the
            // second finds 0, moves to "Ready" and reports the outcome.
            const int left = std::atoi(s["upgrade_checks_left"].c_str());
            if (left <= 0) {
                s["upgrade_status"] = "Ready";
                s["last_operation"] = s["upgrade_outcome"];
            } else {
                s["upgrade_checks_left"] = std::to_string(left - 1);
            }
        }
        a.text = status(OK, "Success") + keyValue("UpgradeStatus", s["upgrade_status"]) +
                 keyValue("LastOperationStatus", s["last_operation"]);
    } else {
        a.text = status(INVALID, "Unknown command or arguments");
    }
    return a;
}

std::map<std::string, std::string> FakeReaderShell::readState(const std::string& folder) {
    FolderLock lock(folder);
    return loadState(folder);
}

// Takes no lock of its own, since readState does and a second one would wait for ever. An unknown
// key gives an empty text, just as a key with an empty value does.
std::string FakeReaderShell::value(const std::string& folder, const std::string& key) {
    const auto state = readState(folder);
    const auto found = state.find(key);
    return found == state.end() ? std::string() : found->second;
}

// Any key is accepted, including ones without a default. Line breaks become blanks so that the
// entry stays on one line of the state file.
void FakeReaderShell::setValue(const std::string& folder, const std::string& key, const std::string& text) {
    FolderLock lock(folder);
    auto state = loadState(folder);
    state[key] = oneLine(text);
    saveState(folder, state);
}

// Appends, so the new line is tried after those already there. The action must contain no tab,
// because run takes the first tab as the end of the action.
void FakeReaderShell::addFault(const std::string& folder, const std::string& action, const std::string& commandPrefix) {
    FolderLock lock(folder);
    std::ofstream(folder + SHELL_FAULTS_FILE, std::ios::app) << action << '\t' << oneLine(commandPrefix) << '\n';
}

void FakeReaderShell::clearFaults(const std::string& folder) {
    FolderLock lock(folder);
    std::remove((folder + SHELL_FAULTS_FILE).c_str());
}

std::vector<FakeReaderShell::Call> FakeReaderShell::calls(const std::string& folder) {
    FolderLock lock(folder);
    std::vector<Call> out;
    for (const std::string& line : readLines(folder + CALLS_FILE)) {
        // Only the first blank separates, so the command keeps its own: "42 show image summary"
        // gives 42 and "show image summary".
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        out.push_back({std::atoi(line.substr(0, blank).c_str()), line.substr(blank + 1)});
    }
    return out;
}

std::vector<std::string> FakeReaderShell::commands(const std::string& folder) {
    std::vector<std::string> out;
    for (const Call& call : calls(folder)) out.push_back(call.command);
    return out;
}

void FakeReaderShell::clearCalls(const std::string& folder) {
    FolderLock lock(folder);
    std::remove((folder + CALLS_FILE).c_str());
}

// The lock file must stay: if it were removed while held, the next process would create and lock a
// new one and no longer be kept out. The gate file stays for the same reason.
void FakeReaderShell::reset(const std::string& folder) {
    FolderLock lock(folder);
    for (const char* name : {STATE_FILE, CALLS_FILE, SHELL_FAULTS_FILE}) std::remove((folder + name).c_str());
}

}  // namespace SIM
