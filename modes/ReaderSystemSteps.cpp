/*
 * Compares the system and network sections of two contexts and turns the differences into an
 * ordered list of reader-shell commands. readerSystemSteps drives the work: for each part it first
 * checks that both contexts have the section and that the reader has the part, then compares the
 * values, and then has commandFor build the command. The commands are returned to the caller in
 * that order, not run here. Apart from constant tables no state is kept between calls.
 */
#include "modes/ReaderSystemSteps.h"

#include <iterator>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

namespace GLOBAL {

namespace {
// Its power source is switched through the reader shell (and the reader restarts for it).
constexpr int MODEL_WITH_POWER_SOURCE = 2001052;

// readerSystemSteps walks this array, so its order is the order of the steps, and a part left out
// of it never gets one.
constexpr ReaderSystemPart PARTS[] = {ReaderSystemPart::Ntp, ReaderSystemPart::Dns, ReaderSystemPart::HostName,
                                      ReaderSystemPart::Address, ReaderSystemPart::Power};

// The sections of `next` and of the context before it that the parts read.
struct Sections {
    // Each of the four may be null, so bothHave has to pass before changes dereferences a pair.
    std::shared_ptr<INTERFACES::ISystemSettings> system;
    std::shared_ptr<INTERFACES::ISystemSettings> oldSystem;
    std::shared_ptr<INTERFACES::INetworkSettings> network;
    std::shared_ptr<INTERFACES::INetworkSettings> oldNetwork;
};

// A part not named here counts as a network part; naming it wrongly makes bothHave check the wrong
// pair and lets changes meet a null section.
bool readsTheSystemSection(ReaderSystemPart part) {
    return part == ReaderSystemPart::Ntp || part == ReaderSystemPart::Power;
}

// Whether both contexts have the section `part` reads.
bool bothHave(ReaderSystemPart part, const Sections& s) {
    return readsTheSystemSection(part) ? s.system && s.oldSystem : s.network && s.oldNetwork;
}

// Whether `next` sets `part` otherwise than the context before it; both have its section.
bool changes(ReaderSystemPart part, const Sections& s) {
    switch (part) {
        case ReaderSystemPart::Ntp:
            return s.system->getSystemNtpMode() != s.oldSystem->getSystemNtpMode() ||
                   s.system->getNtpServer1() != s.oldSystem->getNtpServer1() ||
                   s.system->getNtpServer2() != s.oldSystem->getNtpServer2();
        case ReaderSystemPart::Dns:
            // Servers are compared by position, so swapping two different servers counts as a
            // change.
            return s.network->getNetworkStaticDns1() != s.oldNetwork->getNetworkStaticDns1() ||
                   s.network->getNetworkStaticDns2() != s.oldNetwork->getNetworkStaticDns2();
        case ReaderSystemPart::HostName:
            return s.network->getNetworkHostname() != s.oldNetwork->getNetworkHostname();
        case ReaderSystemPart::Address:
            return s.network->getNetworkAddressMode() != s.oldNetwork->getNetworkAddressMode() ||
                   s.network->getNetworkIp() != s.oldNetwork->getNetworkIp() ||
                   s.network->getNetworkNetmask() != s.oldNetwork->getNetworkNetmask() ||
                   s.network->getNetworkBroadcastAddress() != s.oldNetwork->getNetworkBroadcastAddress() ||
                   s.network->getNetworkGateway() != s.oldNetwork->getNetworkGateway();
        case ReaderSystemPart::Power:
            return s.system->getPower() != s.oldSystem->getPower();
    }
    // Reached only by a value outside the enum, which counts as unchanged.
    return false;
}
}  // namespace

std::shared_ptr<CommandRShellSystemPart> commandFor(ReaderSystemPart part, bool setBack, bool setsClock) {
    switch (part) {
        case ReaderSystemPart::Ntp:
            // Setting back wins over the clock: with both flags true the command gets false.
            return std::make_shared<CommandRShellNTPConfig>(setsClock && !setBack);
        case ReaderSystemPart::Dns:
            return std::make_shared<CommandRShellDNSConfig>(setBack);
        case ReaderSystemPart::HostName:
            return std::make_shared<CommandRShellHostname>();
        case ReaderSystemPart::Address:
            return std::make_shared<CommandRShellNetworkConfig>();
        case ReaderSystemPart::Power:
            return std::make_shared<CommandRShellPowerConfig>();
    }
    return nullptr;
}

bool readerHasPart(ReaderSystemPart part, const std::shared_ptr<ContextCapabilities>& reader) {
    // Parts other than the power source never look at `reader`, so it may be null for them.
    return part != ReaderSystemPart::Power || (reader && reader->getModelNumber() == MODEL_WITH_POWER_SOURCE);
}

const char* partField(ReaderSystemPart part) {
    switch (part) {
        case ReaderSystemPart::Ntp:
            return "system.ntp_mode";
        case ReaderSystemPart::Dns:
            return "network.dns1";
        case ReaderSystemPart::HostName:
            return "network.hostname";
        case ReaderSystemPart::Address:
            return "network.address_mode";
        case ReaderSystemPart::Power:
            return "system.power";
    }
    return "";
}

const std::vector<ReaderSystemPart>& readerSystemParts() {
    // Built once, on the first call; later calls return a reference to the same vector.
    static const std::vector<ReaderSystemPart> parts(std::begin(PARTS), std::end(PARTS));
    return parts;
}

std::vector<ReaderSystemStep> readerSystemSteps(const std::shared_ptr<INTERFACES::IContext>& next,
                                                const std::shared_ptr<INTERFACES::IContext>& previous,
                                                const std::shared_ptr<ContextCapabilities>& reader, bool setsClock,
                                                ReaderSystemParts unsettled) {
    std::vector<ReaderSystemStep> steps;
    // This holds even with `setsClock` or bits in `unsettled`.
    if (!next || !previous) {
        return steps;
    }
    const Sections sections{next->getSystemSettings(), previous->getSystemSettings(), next->getNetworkSettings(),
                            previous->getNetworkSettings()};
    for (const ReaderSystemPart part : PARTS) {
        // Comes before the clock and `unsettled` are considered, so neither can force a step for a
        // part that is skipped here.
        if (!bothHave(part, sections) || !readerHasPart(part, reader)) {
            continue;
        }
        const bool clock = part == ReaderSystemPart::Ntp && setsClock;
        // With `clock` true the NTP values are not compared, and the step counts as changed even
        // when they are equal.
        const bool changed = clock || changes(part, sections);
        // With `unsettled` 2, the bit of Dns (1 << 1), and equal servers, `changed` is false and
        // commandFor gets `setBack` true. If the servers differ, the same bit adds nothing: one
        // step results, marked changed and not set back.
        if (changed || (unsettled & partBit(part)) != 0) {
            steps.push_back({commandFor(part, !changed, clock), part, changed});
        }
    }
    return steps;
}

}  // namespace GLOBAL
