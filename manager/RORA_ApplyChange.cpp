#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "modes/SubmittedChange.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/AddressForms.h"
#include "settings/BasicComboSettings.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/OperationMode.h"

// The reader manager puts a configuration change in force: the reader's own system first,
// then the reader link (from Disabled), then the configuration in force and the files. A
// change is done whole or not at all, and says which.

namespace RORA_Subsystem {

namespace {

using Verdict = GLOBAL::ConfigurationVerdict;

Verdict verdictOf(Verdict::Result result, std::string field = std::string(), std::string text = std::string()) {
    Verdict verdict;
    verdict.result = result;
    verdict.field = std::move(field);
    verdict.text = std::move(text);
    return verdict;
}

// With the cloud connection on, the program keeps NTP on the pool servers and sets it again
// with every change: a step of the change like those the change makes, whose refusal
// refuses the change, so that no change is answered as done while the reader's NTP is
// half set.
void keepCloudNtp(std::vector<GLOBAL::ReaderSystemStep>& steps, const std::shared_ptr<INTERFACES::IContext>& received) {
    if (!GLOBAL::cloudSwitchedOn(received)) {
        return;
    }
    for (GLOBAL::ReaderSystemStep& step : steps) {
        if (step.part == GLOBAL::ReaderSystemPart::Ntp) {
            step.changed = true;
            return;
        }
    }
    steps.insert(steps.begin(), {GLOBAL::commandFor(GLOBAL::ReaderSystemPart::Ntp), GLOBAL::ReaderSystemPart::Ntp, true});
}

// A switch to a static address, or a new address or netmask, that carries the broadcast
// address along from before (a DHCP lease's) would give the reader a broadcast address of
// another subnet: it follows the new subnet. One the change sets itself is left as it is.
void broadcastFollowsSubnet(INTERFACES::IContext& received, INTERFACES::IContext& current) {
    const auto next = received.getNetworkSettings();
    const auto before = current.getNetworkSettings();
    if (!next || !before || next->getNetworkAddressMode() != 0) {
        return;
    }
    const std::string broadcast = next->getNetworkBroadcastAddress();
    const bool carried = !broadcast.empty() && broadcast == before->getNetworkBroadcastAddress();
    const bool subnetChanged = before->getNetworkAddressMode() != 0 || next->getNetworkIp() != before->getNetworkIp() ||
                               next->getNetworkNetmask() != before->getNetworkNetmask();
    const std::string wanted = GLOBAL::subnetBroadcast(next->getNetworkIp(), next->getNetworkNetmask());
    if (!carried || !subnetChanged || wanted.empty() || wanted == broadcast) {
        return;
    }
    next->setNetworkBroadcastAddress(wanted);
    GLOBAL::log("Reader system: network.broadcast_address follows the new subnet: " + wanted, GLOBAL::INFO);
}

// The parts whose steps the change alters.
GLOBAL::ReaderSystemParts changedParts(const std::vector<GLOBAL::ReaderSystemStep>& steps) {
    GLOBAL::ReaderSystemParts parts = 0;
    for (const GLOBAL::ReaderSystemStep& step : steps) {
        if (step.changed) parts |= GLOBAL::partBit(step.part);
    }
    return parts;
}

// Reading goes on through a change as it was, and idle stays idle, unless the change names
// the mode or the triggers. Reading that goes on is said to go on all through the change
// (the status, the cloud's reading window), and its window with it. True when `received`
// is to hold a start for the end of its configuration (an immediate start needs none: the
// reader reads once the ROSpec is enabled).
bool carryReadingOver(INTERFACES::IContext& current, INTERFACES::IContext& received) {
    if (!current.keepsTriggersUnder(received)) {
        return false;
    }
    const bool wasReading = current.isHeadingForReading();
    const bool readerStartsItself = GLOBAL::readingTriggersOf(received).immediateStart;
    received.keepReadingAsItWas(wasReading);
    if (wasReading) {
        received.takeReadingOver(readerStartsItself);
        current.handReadingOn();
    }
    return wasReading && !readerStartsItself;
}

}  // namespace

Verdict RORA_Dispatcher::applyChange(const std::shared_ptr<GLOBAL::Object>& message, bool setsClock) {
    if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
        return applyNewContext(received, setsClock);
    }
    return verdictOf(Verdict::Result::NotInForce, "", "not a configuration");
}

void RORA_Dispatcher::markPart(GLOBAL::ReaderSystemPart part, bool held) {
    if (held) {
        unsettledParts.fetch_and(~GLOBAL::partBit(part));
        if (part == GLOBAL::ReaderSystemPart::Ntp) {
            std::lock_guard<std::mutex> lock(pendingMutex);
            ntpOnReader.clear();
        }
    } else if ((unreadParts.load() & GLOBAL::partBit(part)) == 0) {
        unsettledParts.fetch_or(GLOBAL::partBit(part));
    }
}

void RORA_Dispatcher::setBackSystemParts(const std::vector<GLOBAL::ReaderSystemStep>& steps) {
    stepsRun.fetch_add(1);
    for (const GLOBAL::ReaderSystemStep& step : steps) {
        if ((unreadParts.load() & GLOBAL::partBit(step.part)) != 0) {
            // Never read from the reader: there is nothing known to set it back to. It is
            // read again, and shown as the reader then reports it.
            GLOBAL::log(std::string("Reader system: ") + GLOBAL::partField(step.part) +
                            " not set back: the reader's own values were never read; they are read again",
                        GLOBAL::WARNING);
            continue;
        }
        const auto command = GLOBAL::commandFor(step.part, true);
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(command);
        const GLOBAL::ShellOutcome outcome = command->getOutcome();
        markPart(step.part, outcome.done);
        if (!outcome.done) {
            GLOBAL::log(std::string("Reader system: ") + GLOBAL::partField(step.part) + " could not be set back (" +
                            (outcome.reason.empty() ? NOT_RUN_FOR_THE_STOP : outcome.reason) +
                            "); it is set again with the next change",
                        GLOBAL::ERROR);
        }
    }
}

GLOBAL::ShellOutcome RORA_Dispatcher::carryOutSystemPart(const std::vector<GLOBAL::ReaderSystemStep>& steps,
                                                         const std::shared_ptr<INTERFACES::IContext>& received,
                                                         const std::shared_ptr<INTERFACES::IContext>& current) {
    // The commands read the settings the reader shell holds.
    stepsRun.fetch_add(1);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(received);
    std::vector<GLOBAL::ReaderSystemStep> taken;
    for (const GLOBAL::ReaderSystemStep& step : steps) {
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(step.command);
        GLOBAL::ShellOutcome outcome = step.command->getOutcome();
        if (outcome.reason.empty() && !outcome.done) {
            // The reader shell took no new operation: the program is stopping.
            outcome.field = GLOBAL::partField(step.part);
            outcome.reason = NOT_RUN_FOR_THE_STOP;
        }
        if (outcome.done) {
            markPart(step.part, true);
            if (step.changed) taken.push_back(step);
            continue;
        }
        if (!step.changed) {
            // Set again only because the reader may not hold it: the change does not rest on it.
            markPart(step.part, false);
            GLOBAL::log("Reader system: " + outcome.field + " still not set (" + outcome.reason +
                            "); it is set again with the next change",
                        GLOBAL::WARNING);
            continue;
        }
        // A refusal that left the reader untouched leaves the part as the reader held it, and
        // its mark as it was: only a part the reader may hold otherwise is set back.
        if (outcome.touched) {
            taken.push_back(step);
        }
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(current);
        setBackSystemParts(taken);
        return outcome;
    }
    return GLOBAL::ShellOutcome::carriedOut();
}

Verdict RORA_Dispatcher::applyNewContext(const std::shared_ptr<INTERFACES::IContext>& received, bool setsClock,
                                         bool replacesFiles, bool readFromReader) {
    std::unique_lock<std::recursive_mutex> turn(inForceMutex, std::try_to_lock);
    if (!turn.owns_lock()) {
        GLOBAL::log("New configuration waits until the one being put in force is", GLOBAL::DEBUG);
        turn.lock();
    }
    const auto current = getContext();
    if (stopping.load()) {
        // Its reader-shell part could no longer be carried out: nothing of it is taken.
        GLOBAL::log("New configuration dropped: the program is stopping", GLOBAL::ERROR);
        if (current) sendToAll(current);
        return verdictOf(Verdict::Result::NotInForce, "", "the program is stopping");
    }
    // The MAC address is the reader's, as read from it: no way in sets it.
    const auto macHolder = readFromReader ? received : current;
    const auto macSystem = macHolder ? macHolder->getSystemSettings() : nullptr;
    const std::string macAddress = macSystem ? macSystem->getInformationMacAddress() : std::string();

    const int mode = received->getOperationMode();
    const auto modeCapabilities = GLOBAL::makeCapabilitiesForMode(getCapabilities(), mode);
    auto system = received->getSystemSettings();
    if (system) {
        system->setInformationMacAddress(macAddress);
    }
    if (const auto network = received->getNetworkSettings()) {
        network->setNetworkMacAddress(macAddress);
    }
    if (modeCapabilities && modeCapabilities->getModelNumber() == MODEL_WITH_SERIAL_DEVICE) {
        // Combo codes come in over the USB serial device; without it they cannot.
        if (modeCapabilities->isSerialPortAvailable()) {
            if (!received->getComboSettings()) {
                received->setComboSettings(std::make_shared<GLOBAL::BasicComboSettings>());
                if (system) system->setEnabledSerialPort(true);
            }
        } else if (received->getComboSettings()) {
            if (system) system->setEnabledSerialPort(false);
            received->setComboSettings(nullptr);
        }
    }
    received->setDispatcher(this);
    applyDefaultNtpServers(received);

    // The reader's own system first, against the context in force until now and with what
    // this manager forces on the change: nothing else of it is in force until the reader's
    // system took its part.
    std::vector<GLOBAL::ReaderSystemStep> steps;
    if (!readFromReader) {
        if (current) broadcastFollowsSubnet(*received, *current);
        steps = GLOBAL::readerSystemSteps(received, current, modeCapabilities, setsClock, unsettledParts.load());
        if (current) keepCloudNtp(steps, received);
    }
    // Parts not read from the reader that the change sets: known once it is in force.
    const GLOBAL::ReaderSystemParts readByChange = changedParts(steps) & unreadParts.load();
    if (!steps.empty()) {
        // Kept on disk before anything runs: whatever step a stop or a kill cuts short, the
        // next start sets these parts back to what is in force now.
        keepUnsettledParts(current, changedParts(steps), received);
        const GLOBAL::ShellOutcome outcome = carryOutSystemPart(steps, received, current);
        if (!outcome.done) {
            keepUnsettledParts(current);
            // The output hub learns that the configuration in force stays.
            sendTo<CIM_Subsystem::CIM_Dispatcher>(current);
            if (stopping.load()) {
                GLOBAL::log("New configuration dropped: the program is stopping", GLOBAL::ERROR);
                return verdictOf(Verdict::Result::NotInForce, outcome.field, "the program is stopping");
            }
            GLOBAL::log("New configuration refused by the reader's system: " + outcome.field + ": " + outcome.reason,
                        GLOBAL::ERROR);
            return verdictOf(Verdict::Result::Refused, outcome.field, outcome.reason);
        }
    }
    const auto taken = [&] {
        std::vector<GLOBAL::ReaderSystemStep> changed;
        std::copy_if(steps.begin(), steps.end(), std::back_inserter(changed),
                     [](const GLOBAL::ReaderSystemStep& step) { return step.changed; });
        return changed;
    };
    // Taken before the reader's configuration is let go.
    const bool readingGoesOn = current && carryReadingOver(*current, *received);
    if (current) {
        current->deleteConfiguration();
        // Disabled released the reader; any other mode needs it back.
        if (current->getOperationMode() == GLOBAL::DISABLED && mode != GLOBAL::DISABLED) {
            sendTo<LLRPM_Subsystem::LLRPM_Dispatcher>(std::make_shared<GLOBAL::CommandReconnectReader>());
            if (!llrpManager || !llrpManager->isConnected()) {
                GLOBAL::log("New configuration dropped: the reader is not connected", GLOBAL::ERROR);
                sendTo<RLLM_Subsystem::RLLM_Dispatcher>(current);
                setBackSystemParts(taken());
                keepUnsettledParts(current);
                sendToAll(current);
                return verdictOf(Verdict::Result::NotInForce, "", "the reader is not connected");
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        context = received;
        capabilities = modeCapabilities;
    }
    unreadParts.fetch_and(~readByChange);
    configureLogger(received);
    if (current && current->getOperationMode() != mode) {
        // What the switch dropped as the new mode cannot hold it.
        for (const std::string& note : received->getSwitchNotes()) {
            GLOBAL::log("Mode switch to " + std::string(GLOBAL::modeRowOrExpert(mode).name) + ": " + note,
                        GLOBAL::WARNING);
        }
    }
    sendToAll(modeCapabilities);
    sendToAll(received);
    Verdict verdict = verdictOf(Verdict::Result::Unstored);
    if (mode != GLOBAL::DISABLED) {
        std::string failure;
        verdict = storeConfiguration(replacesFiles, &failure) ? verdictOf(Verdict::Result::Stored)
                                                             : verdictOf(Verdict::Result::NotStored, "", failure);
    }
    if (!steps.empty()) {
        // After the store: a kill before it leaves the parts to be set back to the
        // configuration the files still hold, and the NTP of a change no file holds is kept.
        keepUnsettledParts(received);
    }
    if (readingGoesOn) {
        // Held by the context until the reader has taken its configuration.
        received->startReading();
    }
    received->configure();
    GLOBAL::log("New configuration applied", GLOBAL::INFO);
    return verdict;
}

}  // namespace RORA_Subsystem
