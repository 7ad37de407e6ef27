#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/Logger.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "settings/AddressForms.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"
#include "core/Response.h"
#include "core/TextRules.h"
#include "modes/SubmittedChange.h"
#include "outputs/CIM_Dispatcher.h"

// What the reader's own system may not hold of the configuration in force is state that
// outlives the process: a change the stop cut short in the middle of a reader-shell step,
// or a set-back the stop did not let run, is set again at the next start, before the
// configuration is handed to anyone. The file names the parts and the network values the
// reader should hold (no configuration file holds the network section: it is read back from
// the reader at start, and would otherwise come back as the half-done change left it).

namespace RORA_Subsystem {

const char* const RORA_Dispatcher::NOT_RUN_FOR_THE_STOP = "not run: the program is stopping";

namespace {

// The words the file names the parts by, in the order of GLOBAL::ReaderSystemPart.
const char* partWord(GLOBAL::ReaderSystemPart part) {
    switch (part) {
        case GLOBAL::ReaderSystemPart::Ntp:
            return "ntp";
        case GLOBAL::ReaderSystemPart::Dns:
            return "dns";
        case GLOBAL::ReaderSystemPart::HostName:
            return "hostname";
        case GLOBAL::ReaderSystemPart::Address:
            return "address";
        case GLOBAL::ReaderSystemPart::Power:
            return "power";
    }
    return "";
}

// One network value of the file: its key, how it is read from and written into the
// section, and whether a text is of its form (the file is outside input at the next start).
struct NetworkValue {
    const char* key;
    // The field of the web API's configuration document.
    const char* documentField;
    GLOBAL::ReaderSystemPart part;
    std::string (INTERFACES::INetworkSettings::*get)();
    void (INTERFACES::INetworkSettings::*set)(const std::string&);
    bool (*valid)(const std::string&);
};

bool isAddressMode(const std::string& text) { return text == "0" || text == "1"; }

std::string addressModeOf(INTERFACES::INetworkSettings& network) {
    return std::to_string(network.getNetworkAddressMode());
}

const NetworkValue NETWORK_VALUES[] = {
    {"hostname", "network.hostname", GLOBAL::ReaderSystemPart::HostName, &INTERFACES::INetworkSettings::getNetworkHostname,
     &INTERFACES::INetworkSettings::setNetworkHostname, GLOBAL::isHostName},
    {"ip", "network.ip_address", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkIp,
     &INTERFACES::INetworkSettings::setNetworkIp, GLOBAL::isIPv4Address},
    {"netmask", "network.netmask", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkNetmask,
     &INTERFACES::INetworkSettings::setNetworkNetmask, GLOBAL::isIPv4Address},
    {"broadcast", "network.broadcast_address", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkBroadcastAddress,
     &INTERFACES::INetworkSettings::setNetworkBroadcastAddress, GLOBAL::isIPv4Address},
    {"gateway", "network.gateway", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkGateway,
     &INTERFACES::INetworkSettings::setNetworkGateway, GLOBAL::isIPv4Address},
    {"dns1", "network.dns1", GLOBAL::ReaderSystemPart::Dns, &INTERFACES::INetworkSettings::getNetworkStaticDns1,
     &INTERFACES::INetworkSettings::setNetworkStaticDns1, GLOBAL::isIPv4Address},
    {"dns2", "network.dns2", GLOBAL::ReaderSystemPart::Dns, &INTERFACES::INetworkSettings::getNetworkStaticDns2,
     &INTERFACES::INetworkSettings::setNetworkStaticDns2, GLOBAL::isIPv4Address},
};

const char* const ADDRESS_MODE_KEY = "address_mode";

// The file's keys of `part`'s values, the address mode first.
std::vector<std::string> keysOf(GLOBAL::ReaderSystemPart part) {
    std::vector<std::string> keys;
    if (part == GLOBAL::ReaderSystemPart::Address) keys.emplace_back(ADDRESS_MODE_KEY);
    for (const NetworkValue& value : NETWORK_VALUES) {
        if (value.part == part) keys.emplace_back(value.key);
    }
    return keys;
}

// The values of `part` in `network`, by key.
std::map<std::string, std::string> valuesIn(INTERFACES::INetworkSettings& network, GLOBAL::ReaderSystemPart part) {
    std::map<std::string, std::string> values;
    if (part == GLOBAL::ReaderSystemPart::Address) values[ADDRESS_MODE_KEY] = addressModeOf(network);
    for (const NetworkValue& value : NETWORK_VALUES) {
        if (value.part == part) values[value.key] = (network.*value.get)();
    }
    return values;
}

const char* const PARTS_KEY = "parts";
// The SHA-256 digest of the configuration file the file belongs to: a copy of another
// configuration (a restored backup, a removal a power cut undid) sets nothing back.
const char* const CONFIGURATION_KEY = "configuration";
// The NTP the reader was set to with the configuration in force, which no configuration file
// may hold (a change in Disabled, one that could not be stored): the next start sets NTP only
// when it differs from the configuration loaded, and sets it back to this on a refusal.
const char* const NTP_MODE_KEY = "ntp_mode";
const char* const NTP_SERVER1_KEY = "ntp_server1";
const char* const NTP_SERVER2_KEY = "ntp_server2";

// The suffix of the keys of the values a change was setting ("hostname_change=").
const char* const CHANGE_SUFFIX = "_change";

// `readerNtp`: the NTP the reader holds when it is not that of `holding` (empty: it is);
// `targets`: the values of the change that left the parts unsettled, by key.
std::string pendingText(GLOBAL::ReaderSystemParts parts, const std::shared_ptr<INTERFACES::IContext>& holding,
                        const std::string& readerNtp, const std::map<std::string, std::string>& targets) {
    std::string text = "# The reader's own system may not hold these parts; the next start sets them again.\n";
    text += std::string(PARTS_KEY) + "=";
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) != 0) text += std::string(partWord(part)) + " ";
    }
    text += "\n";
    if (const auto network = holding ? holding->getNetworkSettings() : nullptr) {
        text += std::string(ADDRESS_MODE_KEY) + "=" + addressModeOf(*network) + "\n";
        for (const NetworkValue& value : NETWORK_VALUES) {
            text += std::string(value.key) + "=" + ((*network).*value.get)() + "\n";
        }
    }
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) == 0) continue;
        for (const std::string& key : keysOf(part)) {
            const auto target = targets.find(key);
            if (target != targets.end()) text += key + CHANGE_SUFFIX + "=" + target->second + "\n";
        }
    }
    if (!readerNtp.empty()) {
        std::istringstream lines(readerNtp);
        std::string line;
        for (const char* key : {NTP_MODE_KEY, NTP_SERVER1_KEY, NTP_SERVER2_KEY}) {
            std::getline(lines, line);
            text += std::string(key) + "=" + line + "\n";
        }
    } else if (const auto system = holding ? holding->getSystemSettings() : nullptr) {
        text += std::string(NTP_MODE_KEY) + "=" + std::to_string(system->getSystemNtpMode()) + "\n";
        text += std::string(NTP_SERVER1_KEY) + "=" + system->getNtpServer1() + "\n";
        text += std::string(NTP_SERVER2_KEY) + "=" + system->getNtpServer2() + "\n";
    }
    return text;
}

std::string tiedText(const std::string& body, const std::string& configurationHash) {
    return body + CONFIGURATION_KEY + "=" + configurationHash + "\n";
}

// The file read back: its parts and the values it holds for them.
struct Pending {
    GLOBAL::ReaderSystemParts parts = 0;
    std::map<std::string, std::string> values;
};

Pending parsePending(const std::string& text) {
    Pending pending;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        pending.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::istringstream words(pending.values[PARTS_KEY]);
    std::string word;
    while (words >> word) {
        for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
            if (word == partWord(part)) pending.parts |= GLOBAL::partBit(part);
        }
    }
    return pending;
}

std::string valueOf(const Pending& pending, const char* key) {
    const auto found = pending.values.find(key);
    return found == pending.values.end() ? std::string() : found->second;
}

// Why the values the file holds for `part` are not taken, as a change's would not be:
// each of its form, and a static address with the values it needs. Empty: they are taken.
std::string valuesFault(const Pending& pending, GLOBAL::ReaderSystemPart part) {
    for (const NetworkValue& value : NETWORK_VALUES) {
        if (value.part != part) continue;
        const auto found = pending.values.find(value.key);
        if (found == pending.values.end()) return std::string("no ") + value.key;
        const bool mayBeEmpty = part != GLOBAL::ReaderSystemPart::HostName;
        if (found->second.empty() ? !mayBeEmpty : !value.valid(found->second)) {
            return std::string(value.key) + " not of its form";
        }
    }
    if (part != GLOBAL::ReaderSystemPart::Address) return std::string();
    const std::string mode = valueOf(pending, ADDRESS_MODE_KEY);
    if (!isAddressMode(mode)) return "address_mode not of its form";
    if (mode == "1") return std::string();
    return GLOBAL::staticAddressFault(valueOf(pending, "ip"), valueOf(pending, "netmask"),
                                      valueOf(pending, "gateway"), valueOf(pending, "broadcast"));
}

// The NTP of a system section or of the file, compared as one.
struct Ntp {
    std::string mode;
    std::string server1;
    std::string server2;
    bool operator!=(const Ntp& other) const {
        return mode != other.mode || server1 != other.server1 || server2 != other.server2;
    }
};

Ntp ntpOf(INTERFACES::ISystemSettings& system) {
    return {std::to_string(system.getSystemNtpMode()), system.getNtpServer1(), system.getNtpServer2()};
}

std::string ntpText(const Ntp& ntp) { return ntp.mode + "\n" + ntp.server1 + "\n" + ntp.server2; }

Ntp ntpOfText(const std::string& text) {
    std::istringstream lines(text);
    Ntp ntp;
    std::getline(lines, ntp.mode);
    std::getline(lines, ntp.server1);
    std::getline(lines, ntp.server2);
    return ntp;
}

// The NTP the file records, when it records one of its form.
bool recordedNtp(const Pending& pending, Ntp& ntp) {
    ntp = {valueOf(pending, NTP_MODE_KEY), valueOf(pending, NTP_SERVER1_KEY), valueOf(pending, NTP_SERVER2_KEY)};
    const auto server = [](const std::string& text) { return text.empty() || GLOBAL::isServerAddress(text); };
    return (ntp.mode == "0" || ntp.mode == "1" || ntp.mode == "2") && server(ntp.server1) && server(ntp.server2);
}

void setNtp(INTERFACES::ISystemSettings& system, const Ntp& ntp) {
    system.setSystemNtpMode(std::atoi(ntp.mode.c_str()));
    system.setNtpServer1(ntp.server1);
    system.setNtpServer2(ntp.server2);
}

// Whether the reader, holding `onReader` of `part`, holds `values` or is on its way to them:
// the DNS servers are deleted and then added one by one, so their first ones count.
bool heldOnTheWay(GLOBAL::ReaderSystemPart part, const std::map<std::string, std::string>& onReader,
                  const std::map<std::string, std::string>& values) {
    if (onReader == values) return true;
    if (part != GLOBAL::ReaderSystemPart::Dns) return false;
    const auto listed = [](const std::map<std::string, std::string>& servers) {
        std::vector<std::string> list;
        for (const char* key : {"dns1", "dns2"}) {
            const auto found = servers.find(key);
            if (found != servers.end() && !found->second.empty()) list.push_back(found->second);
        }
        return list;
    };
    const std::vector<std::string> held = listed(onReader);
    const std::vector<std::string> wanted = listed(values);
    return held.size() <= wanted.size() && std::equal(held.begin(), held.end(), wanted.begin());
}

}  // namespace

void RORA_Dispatcher::keepUnsettledParts(const std::shared_ptr<INTERFACES::IContext>& holding,
                                         GLOBAL::ReaderSystemParts alsoUnsure,
                                         const std::shared_ptr<INTERFACES::IContext>& changing) {
    // A part never read from the reader has no values to be set back to.
    const GLOBAL::ReaderSystemParts parts = (unsettledParts.load() | alsoUnsure) & ~unreadParts.load();
    // The NTP in force is on the reader, and no file may hold it: Disabled is never stored.
    const bool ntpNotStored =
        holding && (holding->getOperationMode() == GLOBAL::DISABLED || isStoreBehind());
    const auto changingNetwork = changing ? changing->getNetworkSettings() : nullptr;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
            const bool named = (parts & GLOBAL::partBit(part)) != 0;
            const bool changed = changingNetwork && (alsoUnsure & GLOBAL::partBit(part)) != 0;
            for (const std::string& key : keysOf(part)) {
                if (!named) pendingTargets.erase(key);
            }
            if (named && changed) {
                for (const auto& [key, value] : valuesIn(*changingNetwork, part)) pendingTargets[key] = value;
            }
        }
        const bool ntpElsewhere = (parts & GLOBAL::partBit(GLOBAL::ReaderSystemPart::Ntp)) != 0;
        const std::string body =
            parts == 0 && !ntpNotStored
                ? std::string()
                : pendingText(parts, holding, ntpElsewhere ? ntpOnReader : std::string(), pendingTargets);
        writePending(body);
    }
    reportUnsettledParts();
}

void RORA_Dispatcher::writePending(const std::string& body) {
    const std::string text = body.empty() ? std::string() : tiedText(body, sha256OfFile(getConfigPath()));
    if (text == pendingWritten) {
        return;
    }
    if (text.empty()) {
        // On disk before the change that settled the parts is answered: a removal a power
        // cut undid would set back what was answered as done.
        if (!GLOBAL::removeFileDurably(readerSystemPath)) {
            GLOBAL::log("Reader system: " + readerSystemPath + " could not be removed", GLOBAL::ERROR);
            return;
        }
    } else if (!GLOBAL::writeFileAtomically(readerSystemPath, text, 0600)) {
        GLOBAL::log("Reader system: " + readerSystemPath + " could not be written; what the reader's system may not "
                    "hold is set again with the next change, but not after a stop",
                    GLOBAL::ERROR);
        return;
    }
    pendingWritten = text;
    pendingBody = body;
}

void RORA_Dispatcher::tiePendingToStoredFile() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (!pendingBody.empty()) writePending(pendingBody);
}

void RORA_Dispatcher::reportUnsettledParts() {
    const GLOBAL::ReaderSystemParts parts = unsettledParts.load();
    const GLOBAL::ReaderSystemParts unread = unreadParts.load();
    const std::uint64_t told = parts | std::uint64_t(unread) << 16 | std::uint64_t(macRead.load() ? 0 : 1) << 32;
    if (reportedParts.exchange(told) == told) {
        return;
    }
    std::vector<std::string> fields;
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) != 0) fields.emplace_back(GLOBAL::partField(part));
    }
    sendTo<CIM_Subsystem::CIM_Dispatcher>(
        std::make_shared<GLOBAL::ResponseReaderSystem>(std::move(fields), notReadFields()));
}

std::vector<std::string> RORA_Dispatcher::notReadFields() const {
    std::vector<std::string> fields;
    if (!macRead.load()) fields.emplace_back("network.mac_address");
    const GLOBAL::ReaderSystemParts unread = unreadParts.load();
    for (const NetworkValue& value : NETWORK_VALUES) {
        if ((unread & GLOBAL::partBit(value.part)) == 0) continue;
        // The address mode, read with the address, is the first of its part.
        if (value.part == GLOBAL::ReaderSystemPart::Address && std::string(value.key) == "ip") {
            fields.emplace_back("network.address_mode");
        }
        fields.emplace_back(value.documentField);
    }
    return fields;
}

GLOBAL::ReaderSystemParts RORA_Dispatcher::takePendingAtStart(const std::shared_ptr<INTERFACES::IContext>& loaded,
                                                              bool& setsNtp, std::string& readerNtp) {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        std::string text;
        if (!GLOBAL::fileExists(readerSystemPath) || !GLOBAL::readWholeFile(readerSystemPath, text)) {
            return 0;
        }
        pending = parsePending(text);
        if (valueOf(pending, CONFIGURATION_KEY) != startConfigurationHash) {
            GLOBAL::log("Reader system: " + readerSystemPath + " belongs to another configuration than the one "
                        "stored; nothing is set back from it, and it is removed",
                        GLOBAL::WARNING);
            pendingWritten = text;
            writePending(std::string());
            return 0;
        }
        // Written again (or removed) once the start has set what it names.
        pendingWritten = text;
    }
    const auto reader = getCapabilities();
    const auto network = loaded->getNetworkSettings();
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((pending.parts & GLOBAL::partBit(part)) == 0) continue;
        if (!GLOBAL::readerHasPart(part, reader)) {
            GLOBAL::log(std::string("Reader system: ") + readerSystemPath + " names " + partWord(part) +
                            ", which this reader does not have; it is not set",
                        GLOBAL::WARNING);
            pending.parts &= ~GLOBAL::partBit(part);
            continue;
        }
        if (part == GLOBAL::ReaderSystemPart::Ntp || part == GLOBAL::ReaderSystemPart::Power || !network) continue;
        const std::string fault = valuesFault(pending, part);
        if (!fault.empty()) {
            GLOBAL::log(std::string("Reader system: ") + readerSystemPath + " holds no usable " + partWord(part) +
                            " values (" + GLOBAL::peerTextForLog(fault) + "); the part is left as the reader reports it",
                        GLOBAL::ERROR);
            pending.parts &= ~GLOBAL::partBit(part);
            continue;
        }
        // The file belongs to what the reader holds: the values it sets back, those of the
        // change that left the part unsettled, or a state between them. A copy from before
        // later changes (one restored by hand) would undo them.
        std::map<std::string, std::string> before;
        std::map<std::string, std::string> change;
        for (const std::string& key : keysOf(part)) {
            before[key] = valueOf(pending, key.c_str());
            const auto target = pending.values.find(key + CHANGE_SUFFIX);
            if (target != pending.values.end()) change[key] = target->second;
        }
        if (!change.empty() && (unreadParts.load() & GLOBAL::partBit(part)) == 0) {
            const auto onReader = valuesIn(*network, part);
            if (!heldOnTheWay(part, onReader, before) && !heldOnTheWay(part, onReader, change)) {
                GLOBAL::log(std::string("Reader system: ") + readerSystemPath + " names " + partWord(part) +
                                ", which the reader holds otherwise than before or after the change the file "
                                "belongs to (it was changed since); it is not set back",
                            GLOBAL::WARNING);
                pending.parts &= ~GLOBAL::partBit(part);
                continue;
            }
        }
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            for (const auto& [key, value] : change) pendingTargets[key] = value;
        }
        // What the reader held before the change cut short, which the reader now reports half-done.
        if (part == GLOBAL::ReaderSystemPart::Address) {
            network->setNetworkAddressMode(std::atoi(valueOf(pending, ADDRESS_MODE_KEY).c_str()));
        }
        for (const NetworkValue& value : NETWORK_VALUES) {
            if (value.part == part) ((*network).*value.set)(valueOf(pending, value.key));
        }
    }
    // NTP, which the reader shell cannot report, is set when the reader may not hold the
    // NTP loaded: a change cut short, or one in force that no file held.
    Ntp held;
    const auto system = loaded->getSystemSettings();
    if (system && recordedNtp(pending, held) && held != ntpOf(*system)) {
        setsNtp = true;
        readerNtp = ntpText(held);
    }
    setsNtp = setsNtp || (pending.parts & GLOBAL::partBit(GLOBAL::ReaderSystemPart::Ntp)) != 0;
    return pending.parts;
}

void RORA_Dispatcher::setAgainAtStart(const std::shared_ptr<INTERFACES::IContext>& loaded,
                                      const std::shared_ptr<INTERFACES::ISystemSettings>& stored) {
    if (!readerShell) {
        // Nothing here could set a part: what the file holds waits for a start that can.
        return;
    }
    bool setsNtp = false;
    std::string readerNtp;
    GLOBAL::ReaderSystemParts parts = takePendingAtStart(loaded, setsNtp, readerNtp);
    if (parts != 0) {
        std::string words;
        for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
            if ((parts & GLOBAL::partBit(part)) != 0) words += std::string(partWord(part)) + " ";
        }
        GLOBAL::log("Reader system: " + words + "set again, as a change before the last stop left them",
                    GLOBAL::WARNING);
    }
    // The reader holds the NTP of the file loaded, unless the reader-system file said
    // otherwise: it is set only when another is in force (the cloud connection's).
    const auto system = loaded->getSystemSettings();
    if (!setsNtp && system && stored && ntpOf(*stored) != ntpOf(*system)) {
        setsNtp = true;
        readerNtp = ntpText(ntpOf(*stored));
    }
    // The file's values are the configuration's, set on the reader now: no longer unknown.
    unreadParts.fetch_and(~parts);
    if (!readerNtp.empty()) {
        // What the reader holds until NTP is set: kept in the file while it is not.
        std::lock_guard<std::mutex> lock(pendingMutex);
        ntpOnReader = readerNtp;
    }
    unsettledParts.store(parts);
    if (setsNtp) parts |= GLOBAL::partBit(GLOBAL::ReaderSystemPart::Ntp);
    if (const auto reader = getCapabilities()) sendTo<RLLM_Subsystem::RLLM_Dispatcher>(reader);
    setPartsAgain(parts, loaded, true);
}

void RORA_Dispatcher::setPartsAgain(GLOBAL::ReaderSystemParts parts, const std::shared_ptr<INTERFACES::IContext>& holding,
                                    bool atStart) {
    std::string readerNtp;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        readerNtp = ntpOnReader;
    }
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(holding);
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) == 0) continue;
        const GLOBAL::ShellOutcome outcome = setPartAgain(part, atStart);
        if (!outcome.done && part == GLOBAL::ReaderSystemPart::Ntp && outcome.touched && !readerNtp.empty()) {
            setNtpBack(holding, readerNtp);
        }
    }
    keepUnsettledParts(holding);
}

GLOBAL::ShellOutcome RORA_Dispatcher::setPartAgain(GLOBAL::ReaderSystemPart part, bool atStart) {
    stepsRun.fetch_add(1);
    const auto command = GLOBAL::commandFor(part, true);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(command);
    const GLOBAL::ShellOutcome outcome = command->getOutcome();
    markPart(part, outcome.done);
    const std::string field = outcome.field.empty() ? GLOBAL::partField(part) : outcome.field;
    const std::string reason = outcome.reason.empty() ? NOT_RUN_FOR_THE_STOP : outcome.reason;
    if (outcome.done) {
        if (!atStart) GLOBAL::log("Reader system: " + field + " set again as the configuration says", GLOBAL::INFO);
    } else if (atStart) {
        GLOBAL::log("Reader system: " + field + " could not be set at start (" + reason +
                        "); the reader's system differs from the configuration until it is set again",
                    GLOBAL::ERROR);
    } else {
        GLOBAL::log("Reader system: " + field + " still not set (" + reason + "); it is tried again", GLOBAL::DEBUG);
    }
    return outcome;
}

void RORA_Dispatcher::setNtpBack(const std::shared_ptr<INTERFACES::IContext>& holding, const std::string& readerNtp) {
    const auto scratch = holding->clone();
    const auto system = scratch->getSystemSettings();
    if (!system) return;
    // The reader is left with the NTP it had rather than none: a copy with that NTP is held
    // by the reader shell for this one command.
    setNtp(*system, ntpOfText(readerNtp));
    const auto command = GLOBAL::commandFor(GLOBAL::ReaderSystemPart::Ntp, true);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(scratch);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(command);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(holding);
    const GLOBAL::ShellOutcome outcome = command->getOutcome();
    if (outcome.done) {
        std::lock_guard<std::mutex> lock(pendingMutex);
        ntpOnReader = readerNtp;
    }
    GLOBAL::log(outcome.done ? std::string("Reader system: NTP set back to what the reader had")
                             : "Reader system: NTP could not be set back to what the reader had either (" +
                                   (outcome.reason.empty() ? NOT_RUN_FOR_THE_STOP : outcome.reason) + ")",
                outcome.done ? GLOBAL::WARNING : GLOBAL::ERROR);
}

void RORA_Dispatcher::settleReaderSystem() {
    const auto current = getContext();
    const GLOBAL::ReaderSystemParts parts = unsettledParts.load();
    if (current && parts != 0 && !stopping.load()) {
        setPartsAgain(parts, current, false);
    }
    caughtUp();
}

}  // namespace RORA_Subsystem
