// LLRP manager: the reader's inputs through a change. A change lets the configuration go
// (factory reset, all ROSpecs deleted) and puts the new one in (inputs set up again, ROSpec
// added and enabled). Meanwhile no ROSpec takes a GPI trigger's edge, and until the inputs
// are set up again the reader does not even report them; the portal's crossing sensors are
// read only by the program. An edge in that gap counts as it would have without the change:
// edges heard are held, the inputs are read as the change begins and again once the new
// ROSpec is enabled, and an edge never heard shows as a level other than the one known.
// Once the new configuration is in force, what its ROSpec's GPI triggers would have made of
// those edges, the program does; the other reactions to an edge (the crossing, a cabinet's
// presence, delayed triggers, data processing) take a held edge when it is heard, and an
// edge never heard when the inputs are read again.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Logger.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ROSpecFrame.h"
#include "modes/IContext.h"

namespace LLRPM_Subsystem {

namespace {

constexpr std::uint8_t GPI_LOW = 0;
constexpr std::uint8_t GPI_HIGH = 1;

}  // namespace

int LLRPM_Dispatcher::knownLevel(int port) const {
    return port >= 1 && port <= KNOWN_INPUTS ? inputLevels[static_cast<std::size_t>(port)].load() : -1;
}

void LLRPM_Dispatcher::setKnownLevel(int port, bool high) {
    if (port >= 1 && port <= KNOWN_INPUTS) inputLevels[static_cast<std::size_t>(port)].store(high ? 1 : 0);
}

void LLRPM_Dispatcher::beginChange() {
    std::unique_ptr<LLRP::CMessage> query;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        changeEnabled = false;
        if (changeUnderWay) {
            return;  // a change that follows one not yet in force goes on from where it began
        }
        changeUnderWay = true;
        heldEdges.clear();
        // Before the factory reset, while the inputs still report their edges: the levels the
        // change starts from.
        query.reset(LLRP_Subsystem::makeGetGPIStates());
        expectAnswer(query->getMessageID(), {RequestPurpose::InputsBeforeChange, {}, false});
    }
    protocol.send(query.release());
}

void LLRPM_Dispatcher::noteRospecTriggers(const LLRP::CROSpec& rospec) {
    RospecGpiTriggers triggers;
    const auto& start = rospec.ROBoundarySpec.ROSpecStartTrigger;
    if (start.ROSpecStartTriggerType == LLRP_Subsystem::Value::START_GPI && start.GPITriggerValue) {
        triggers.startPort = start.GPITriggerValue->GPIPortNum;
        triggers.startHigh = start.GPITriggerValue->GPIEvent;
    }
    const auto& stop = rospec.ROBoundarySpec.ROSpecStopTrigger;
    if (stop.ROSpecStopTriggerType == LLRP_Subsystem::Value::STOP_GPI_WITH_TIMEOUT && stop.GPITriggerValue) {
        triggers.stopPort = stop.GPITriggerValue->GPIPortNum;
        triggers.stopHigh = stop.GPITriggerValue->GPIEvent;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    rospecTriggers = triggers;
}

bool LLRPM_Dispatcher::missedEdgeBefore(int port, bool high) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!changeUnderWay) {
            return false;
        }
    }
    return knownLevel(port) == (high ? 1 : 0);
}

void LLRPM_Dispatcher::noteEdge(int port, bool high, std::uint64_t timestamp, bool missed) {
    setKnownLevel(port, high);
    std::lock_guard<std::mutex> lock(stateMutex);
    if (changeUnderWay && heldEdges.size() < MAX_HELD_EDGES) {
        // An edge the reader did not report came while its inputs were not set up, before the
        // new ROSpec was enabled.
        heldEdges.push_back({port, high, timestamp, missed || !changeEnabled});
    }
}

void LLRPM_Dispatcher::readInputsAfterChange(const std::shared_ptr<INTERFACES::IContext>& current) {
    // Sent behind whatever the configuration's end started (a start held over the change, a
    // start at the first enabling): the reader reads its inputs once it has taken all of it.
    std::unique_ptr<LLRP::CMessage> query(LLRP_Subsystem::makeGetGPIStates());
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!changeUnderWay) {
            return;
        }
        changeEnabled = true;
        expectAnswer(query->getMessageID(), {RequestPurpose::InputsAfterChange, current, false});
    }
    protocol.send(query.release());
}

void LLRPM_Dispatcher::takeInputsBeforeChange(const LLRP::CMessage& answer) {
    const auto& config = static_cast<const LLRP::CGET_READER_CONFIG_RESPONSE&>(answer);
    for (const LLRP::CGPIPortCurrentState& gpi : config.GPIPortCurrentState) {
        // A reader may not say a level (Unknown): what was known of it stays.
        if (gpi.State == GPI_LOW || gpi.State == GPI_HIGH) setKnownLevel(gpi.GPIPortNum, gpi.State == GPI_HIGH);
    }
}

void LLRPM_Dispatcher::finishChange(const LLRP::CMessage* answer,
                                    const std::shared_ptr<INTERFACES::IContext>& current) {
    std::vector<HeldEdge> edges;
    RospecGpiTriggers triggers;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!changeUnderWay) {
            return;
        }
        changeUnderWay = false;
        edges = std::move(heldEdges);
        heldEdges.clear();
        triggers = rospecTriggers;
    }
    // An input now at another level than the one last known changed while it was not
    // reported, before the edges heard since its input was set up again. It is taken as an
    // edge now: what reacts to edges hears of it, and a GPI trigger of the new ROSpec, which
    // could not have seen it, counts it below.
    std::vector<HeldEdge> missed;
    if (answer != nullptr) {
        const std::uint64_t now = nowMicros();
        const auto& config = static_cast<const LLRP::CGET_READER_CONFIG_RESPONSE&>(*answer);
        for (const LLRP::CGPIPortCurrentState& gpi : config.GPIPortCurrentState) {
            if (gpi.State != GPI_LOW && gpi.State != GPI_HIGH) continue;
            const bool high = gpi.State == GPI_HIGH;
            const int known = knownLevel(gpi.GPIPortNum);
            setKnownLevel(gpi.GPIPortNum, high);
            if (known < 0 || (known == 1) == high) continue;
            GLOBAL::log("LLRP: GPI " + std::to_string(gpi.GPIPortNum) + " went " + (high ? "high" : "low") +
                            " while the change was put in the reader",
                        GLOBAL::INFO);
            handleGPIEdge(gpi.GPIPortNum, high, now);
            missed.push_back({gpi.GPIPortNum, high, now, true});
        }
    }
    edges.insert(edges.begin(), missed.begin(), missed.end());
    if (!current) {
        return;
    }
    for (const HeldEdge& edge : edges) {
        // The ROSpec's start trigger took the edges after its enabling itself.
        if (edge.port == triggers.startPort && edge.high == triggers.startHigh && edge.beforeEnabling &&
            !current->isHeadingForReading()) {
            GLOBAL::log("LLRP: the start edge on GPI " + std::to_string(edge.port) +
                            " met during the change starts reading",
                        GLOBAL::INFO);
            current->startReading();
        } else if (edge.port == triggers.stopPort && edge.high == triggers.stopHigh && current->isHeadingForReading()) {
            GLOBAL::log("LLRP: the stop edge on GPI " + std::to_string(edge.port) +
                            " met during the change stops reading",
                        GLOBAL::INFO);
            current->stopReading();
        }
    }
}

void LLRPM_Dispatcher::dropChange() {
    std::lock_guard<std::mutex> lock(stateMutex);
    changeUnderWay = false;
    changeEnabled = false;
    heldEdges.clear();
}

}  // namespace LLRPM_Subsystem
