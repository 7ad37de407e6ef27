#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/Logger.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "settings/AddressForms.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"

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
    {"hostname", GLOBAL::ReaderSystemPart::HostName, &INTERFACES::INetworkSettings::getNetworkHostname,
     &INTERFACES::INetworkSettings::setNetworkHostname, GLOBAL::isHostName},
    {"ip", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkIp,
     &INTERFACES::INetworkSettings::setNetworkIp, GLOBAL::isIPv4Address},
    {"netmask", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkNetmask,
     &INTERFACES::INetworkSettings::setNetworkNetmask, GLOBAL::isIPv4Address},
    {"broadcast", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkBroadcastAddress,
     &INTERFACES::INetworkSettings::setNetworkBroadcastAddress, GLOBAL::isIPv4Address},
    {"gateway", GLOBAL::ReaderSystemPart::Address, &INTERFACES::INetworkSettings::getNetworkGateway,
     &INTERFACES::INetworkSettings::setNetworkGateway, GLOBAL::isIPv4Address},
    {"dns1", GLOBAL::ReaderSystemPart::Dns, &INTERFACES::INetworkSettings::getNetworkStaticDns1,
     &INTERFACES::INetworkSettings::setNetworkStaticDns1, GLOBAL::isIPv4Address},
    {"dns2", GLOBAL::ReaderSystemPart::Dns, &INTERFACES::INetworkSettings::getNetworkStaticDns2,
     &INTERFACES::INetworkSettings::setNetworkStaticDns2, GLOBAL::isIPv4Address},
};

const char* const ADDRESS_MODE_KEY = "address_mode";
const char* const PARTS_KEY = "parts";

std::string pendingText(GLOBAL::ReaderSystemParts parts, const std::shared_ptr<INTERFACES::INetworkSettings>& network) {
    std::string text = "# The reader's own system may not hold these parts; the next start sets them again.\n";
    text += std::string(PARTS_KEY) + "=";
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) != 0) text += std::string(partWord(part)) + " ";
    }
    text += "\n";
    if (network) {
        text += std::string(ADDRESS_MODE_KEY) + "=" + addressModeOf(*network) + "\n";
        for (const NetworkValue& value : NETWORK_VALUES) {
            text += std::string(value.key) + "=" + ((*network).*value.get)() + "\n";
        }
    }
    return text;
}

// The file read back: its parts and the values it holds for them. A part whose values are
// not all of their form is still set again, with what the reader reported.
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

// Whether every value the file holds for `part` is of its form.
bool valuesUsable(const Pending& pending, GLOBAL::ReaderSystemPart part) {
    const auto has = [&](const char* key, bool (*valid)(const std::string&)) {
        const auto found = pending.values.find(key);
        return found != pending.values.end() && (found->second.empty() ? part != GLOBAL::ReaderSystemPart::HostName
                                                                       : valid(found->second));
    };
    if (part == GLOBAL::ReaderSystemPart::Address && !has(ADDRESS_MODE_KEY, isAddressMode)) return false;
    for (const NetworkValue& value : NETWORK_VALUES) {
        if (value.part == part && !has(value.key, value.valid)) return false;
    }
    return true;
}

}  // namespace

void RORA_Dispatcher::keepUnsettledParts(const std::shared_ptr<INTERFACES::IContext>& holding,
                                         GLOBAL::ReaderSystemParts alsoUnsure) {
    const GLOBAL::ReaderSystemParts parts = unsettledParts.load() | alsoUnsure;
    const std::string text = parts == 0 ? std::string() : pendingText(parts, holding ? holding->getNetworkSettings() : nullptr);
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (text == pendingWritten) {
        return;
    }
    if (text.empty()) {
        if (GLOBAL::fileExists(readerSystemPath) && GLOBAL::removeFile(readerSystemPath) != 0) {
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
}

void RORA_Dispatcher::setAgainAtStart(const std::shared_ptr<INTERFACES::IContext>& loaded) {
    if (!readerShell) {
        // Nothing here could set a part: what the file holds waits for a start that can.
        return;
    }
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        std::string text;
        if (GLOBAL::fileExists(readerSystemPath) && GLOBAL::readWholeFile(readerSystemPath, text)) {
            pending = parsePending(text);
            pendingWritten = text;
        }
    }
    const auto network = loaded->getNetworkSettings();
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((pending.parts & GLOBAL::partBit(part)) == 0 || !network) continue;
        if (part == GLOBAL::ReaderSystemPart::Ntp || part == GLOBAL::ReaderSystemPart::Power) continue;
        if (!valuesUsable(pending, part)) {
            GLOBAL::log(std::string("Reader system: ") + readerSystemPath + " holds no usable " + partWord(part) +
                            " values; it is set again as the reader reports it",
                        GLOBAL::ERROR);
            continue;
        }
        // What the reader held before the change cut short, which the reader now reports half-done.
        if (part == GLOBAL::ReaderSystemPart::Address) {
            network->setNetworkAddressMode(std::atoi(pending.values[ADDRESS_MODE_KEY].c_str()));
        }
        for (const NetworkValue& value : NETWORK_VALUES) {
            if (value.part == part) ((*network).*value.set)(pending.values[value.key]);
        }
    }
    if (pending.parts != 0) {
        GLOBAL::log("Reader system: " + pending.values[PARTS_KEY] + "set again, as a change before the last stop "
                    "left them",
                    GLOBAL::WARNING);
    }
    unsettledParts.store(pending.parts);
    // The reader shell cannot report NTP: it is set from the configuration loaded, so that
    // what is shown is what the reader does whatever a change in Disabled or a stop left.
    const GLOBAL::ReaderSystemParts parts = pending.parts | GLOBAL::partBit(GLOBAL::ReaderSystemPart::Ntp);
    if (const auto reader = getCapabilities()) sendTo<RLLM_Subsystem::RLLM_Dispatcher>(reader);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(loaded);
    for (const GLOBAL::ReaderSystemPart part : GLOBAL::readerSystemParts()) {
        if ((parts & GLOBAL::partBit(part)) == 0) continue;
        const auto command = GLOBAL::commandFor(part);
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(command);
        const GLOBAL::ShellOutcome outcome = command->getOutcome();
        markPart(part, outcome.done);
        if (!outcome.done) {
            GLOBAL::log(std::string("Reader system: ") + (outcome.field.empty() ? GLOBAL::partField(part) : outcome.field) +
                            " could not be set at start (" +
                            (outcome.reason.empty() ? NOT_RUN_FOR_THE_STOP : outcome.reason) +
                            "); it is set again with the next change",
                        GLOBAL::ERROR);
        }
    }
    keepUnsettledParts(loaded);
}

}  // namespace RORA_Subsystem
