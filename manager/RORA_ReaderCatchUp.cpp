#include <algorithm>
#include <memory>
#include <string>

#include "core/CommandsRLLM.h"
#include "core/CommandsRORA.h"
#include "core/Logger.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

// What the program says of the reader's own system is what it read from the reader. The start
// asks the reader shell for the MAC address and the network values once, within the shell's
// limit; what it did not answer is not known, never shown or set back as the reader's, and is
// asked again in the background ("RShellCatchUp"), the start not held for it. So are the
// parts the start could not set (an NTP the shell refused) set again until the shell takes
// them. Both are taken on the line of changes, in order with the changes.

namespace RORA_Subsystem {

namespace {

constexpr GLOBAL::ReaderSystemParts NETWORK_PARTS = GLOBAL::partBit(GLOBAL::ReaderSystemPart::HostName) |
                                                    GLOBAL::partBit(GLOBAL::ReaderSystemPart::Address) |
                                                    GLOBAL::partBit(GLOBAL::ReaderSystemPart::Dns);

// The network parts `reading` holds values of.
GLOBAL::ReaderSystemParts partsRead(const GLOBAL::ReaderReport& reading) {
    GLOBAL::ReaderSystemParts parts = 0;
    if (reading.summaryRead) {
        parts |= GLOBAL::partBit(GLOBAL::ReaderSystemPart::HostName) | GLOBAL::partBit(GLOBAL::ReaderSystemPart::Address);
    }
    if (reading.dnsRead) parts |= GLOBAL::partBit(GLOBAL::ReaderSystemPart::Dns);
    return parts;
}

}  // namespace

void RORA_Dispatcher::takeReading(INTERFACES::INetworkSettings& network, const GLOBAL::ReaderReport& reading,
                                  GLOBAL::ReaderSystemParts parts) {
    if ((parts & GLOBAL::partBit(GLOBAL::ReaderSystemPart::HostName)) != 0) {
        network.setNetworkHostname(reading.hostname);
    }
    if ((parts & GLOBAL::partBit(GLOBAL::ReaderSystemPart::Address)) != 0) {
        if (reading.addressMode >= 0) network.setNetworkAddressMode(reading.addressMode);
        network.setNetworkIp(reading.ip);
        network.setNetworkNetmask(reading.netmask);
        network.setNetworkGateway(reading.gateway);
        network.setNetworkBroadcastAddress(reading.broadcast);
    }
    if ((parts & GLOBAL::partBit(GLOBAL::ReaderSystemPart::Dns)) != 0) {
        network.setNetworkStaticDns1(reading.dns1);
        network.setNetworkStaticDns2(reading.dns2);
    }
}

std::string RORA_Dispatcher::askReaderAtStart(const std::shared_ptr<INTERFACES::INetworkSettings>& network) {
    // Executed at once, on this thread, within the reader shell's limit for each question.
    const auto question = std::make_shared<GLOBAL::CommandRShellAskReader>();
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(question);
    const GLOBAL::ReaderReport reading = question->getReading();
    const GLOBAL::ReaderSystemParts read = partsRead(reading);
    if (network) {
        takeReading(*network, reading, read);
        network->setNetworkMacAddress(reading.mac);
    }
    macRead.store(reading.macRead);
    unreadParts.store(NETWORK_PARTS & ~read);
    if (!reading.macRead || (NETWORK_PARTS & ~read) != 0) {
        std::string fields;
        for (const std::string& field : notReadFields()) fields += (fields.empty() ? "" : ", ") + field;
        GLOBAL::log("Reader system: the reader shell did not report " + fields +
                        "; not known until it does, and asked again",
                    GLOBAL::WARNING);
    }
    return reading.mac;
}

void RORA_Dispatcher::takeReaderReport(const GLOBAL::ReaderReport& reading, std::uint64_t stepsRunBefore) {
    std::lock_guard<std::recursive_mutex> turn(inForceMutex);
    const auto current = getContext();
    // A reading that reader-shell steps overtook may show what they changed part-way.
    const GLOBAL::ReaderSystemParts parts =
        stepsRun.load() == stepsRunBefore ? partsRead(reading) & unreadParts.load() : 0;
    const bool mac = reading.macRead && !macRead.load();
    if (!current || stopping.load() || (parts == 0 && !mac)) {
        caughtUp();
        return;
    }
    // Taken as a change that only takes in what the reader reported: every holder of the
    // configuration learns the reader's values, and no reader-shell step runs for them.
    const auto received = current->clone();
    if (const auto network = received->getNetworkSettings()) takeReading(*network, reading, parts);
    if (const auto system = received->getSystemSettings(); system && mac) {
        system->setInformationMacAddress(reading.mac);
    }
    const GLOBAL::ConfigurationVerdict verdict = applyNewContext(received, false, false, true);
    if (verdict.inForce()) {
        unreadParts.fetch_and(~parts);
        if (mac) {
            macRead.store(true);
            printMacAddress(reading.mac);
        }
        GLOBAL::log("Reader system: the reader's own values read, as the reader shell reported them late",
                    GLOBAL::INFO);
        reportUnsettledParts();
    }
    caughtUp();
}

bool RORA_Dispatcher::hasCatchingUpToDo() const {
    return unreadParts.load() != 0 || !macRead.load() || unsettledParts.load() != 0;
}

void RORA_Dispatcher::startCatchUpThread() {
    if (!hasCatchingUpToDo() || stopping.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(catchUpMutex);
        catchUpStopping = false;
    }
    catchUpThread.start([this] { runCatchUpThread(); });
}

void RORA_Dispatcher::stopCatchUpThread() {
    {
        std::lock_guard<std::mutex> lock(catchUpMutex);
        catchUpStopping = true;
    }
    catchUpCondition.notify_all();
    catchUpThread.stop();
}

void RORA_Dispatcher::runCatchUpThread() {
    // A shell that just gave no answer in time is given as long again before it is asked
    // again, and longer each time it still does not answer.
    std::chrono::milliseconds pause = std::max(seams.readerShellTimeLimit, std::chrono::milliseconds(1));
    while (catchUpThread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(catchUpMutex);
            if (catchUpCondition.wait_for(lock, pause, [this] { return catchUpStopping; })) {
                return;
            }
        }
        pause = std::min(pause * 2, std::chrono::milliseconds(CATCH_UP_PAUSE_LIMIT));
        if (unreadParts.load() != 0 || !macRead.load()) {
            const std::uint64_t before = stepsRun.load();
            // Asked on this thread: the questions never hold the line of changes.
            const auto question = std::make_shared<GLOBAL::CommandRShellAskReader>();
            sendTo<RLLM_Subsystem::RLLM_Dispatcher>(question);
            const GLOBAL::ReaderReport reading = question->getReading();
            if (reading.macRead || partsRead(reading) != 0) {
                catchUpOnTheLine(std::make_shared<GLOBAL::CommandTakeReaderReport>(reading, before));
            }
        }
        if (unsettledParts.load() != 0) {
            catchUpOnTheLine(std::make_shared<GLOBAL::CommandSettleReaderSystem>());
        }
        if (!hasCatchingUpToDo()) {
            return;
        }
    }
}

void RORA_Dispatcher::catchUpOnTheLine(const std::shared_ptr<GLOBAL::Object>& command) {
    {
        std::lock_guard<std::mutex> lock(catchUpMutex);
        catchUpHandled = false;
    }
    // The output hub's line of commands takes the manager's own commands whatever its
    // clients sent: it is not offered, it is sent.
    sendTo<CIM_Subsystem::CIM_Dispatcher>(command);
    std::unique_lock<std::mutex> lock(catchUpMutex);
    // The changes before it on the line take their reader-shell steps, each bounded.
    catchUpCondition.wait_for(lock, CATCH_UP_PAUSE_LIMIT, [this] { return catchUpStopping || catchUpHandled; });
}

void RORA_Dispatcher::caughtUp() {
    {
        std::lock_guard<std::mutex> lock(catchUpMutex);
        catchUpHandled = true;
    }
    catchUpCondition.notify_all();
}

}  // namespace RORA_Subsystem
