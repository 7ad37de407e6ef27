// LLRP manager: a reading window bounded by a duration keeps its end through a change that
// carries reading over. The change removes the ROSpec and adds the new configuration's; the
// reader would count the new one's duration afresh from its start, so the window would
// last the time before the change, the change, and a whole duration more. What is left of
// the window is kept here, apart from the ROSpec: the reader keeps that ROSpec for every
// later window, which must last the configured duration, so the carried window is ended by
// a STOP_ROSPEC at its own end instead of by a shortened duration.

#include <algorithm>
#include <chrono>
#include <string>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPProtocol.h"
#include "llrp/ROSpecFrame.h"
#include "modes/IContext.h"

namespace LLRPM_Subsystem {

namespace {

std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool LLRPM_Dispatcher::noteWindowStart(INTERFACES::IContext& current) {
    // With no window under way (the start carried over had not reached the reader), the
    // start opens one.
    if (current.takesReadingOver() && windowStartMs.load() != NO_WINDOW) {
        return false;  // the window under way goes on
    }
    windowStartMs.store(steadyNowMs());
    windowEndMs.store(NO_WINDOW);
    return true;
}

void LLRPM_Dispatcher::noteWindowEnd(INTERFACES::IContext& current) {
    // The ROSpec removed at a change ends on the reader, not the window carried over it.
    if (current.handsReadingOn() || current.takesReadingOver()) {
        return;
    }
    windowStartMs.store(NO_WINDOW);
    windowEndMs.store(NO_WINDOW);
}

void LLRPM_Dispatcher::keepWindowEnd(LLRP::CROSpec& rospec, INTERFACES::IContext& current) {
    auto& stop = rospec.ROBoundarySpec.ROSpecStopTrigger;
    const std::int64_t startedMs = windowStartMs.load();
    // With no window under way (the start carried over had not reached the reader), the
    // start opens one with the whole duration.
    if (!current.takesReadingOver() || stop.ROSpecStopTriggerType != LLRP_Subsystem::Value::STOP_DURATION ||
        startedMs == NO_WINDOW) {
        return;
    }
    const std::int64_t endMs = startedMs + static_cast<std::int64_t>(stop.DurationTriggerValue);
    const std::int64_t leftMs = endMs - steadyNowMs();
    if (leftMs > 0) {
        // The ROSpec keeps the configured duration for the windows after this one; this
        // window's end is kept by a STOP_ROSPEC (stopWindowAtItsEndIfDue), which also holds
        // when the reader starts the ROSpec a round trip or more late.
        windowEndMs.store(endMs);
        GLOBAL::log("LLRP: the reading window goes on through the change for its last " + std::to_string(leftMs) +
                        " ms",
                    GLOBAL::DEBUG);
        return;
    }
    // As without the change, the reader waits for the next start: an immediate start would
    // open a new window at once.
    auto& startTrigger = rospec.ROBoundarySpec.ROSpecStartTrigger;
    if (startTrigger.ROSpecStartTriggerType == LLRP_Subsystem::Value::START_IMMEDIATE) {
        startTrigger = LLRP::CROSpecStartTrigger{};
    }
    closeContinuedWindow(current);
}

void LLRPM_Dispatcher::dropContinuationPastItsEnd(INTERFACES::IContext& current) {
    const std::int64_t endMs = windowEndMs.load();
    // Only a start held for the end of the configuration: an immediate start ran at the
    // enabling, and its STOP_ROSPEC ends it.
    if (endMs == NO_WINDOW || steadyNowMs() < endMs || !current.takesReadingOver() || !current.isHeadingForReading()) {
        return;
    }
    closeContinuedWindow(current);
}

void LLRPM_Dispatcher::closeContinuedWindow(INTERFACES::IContext& current) {
    GLOBAL::log("LLRP: the reading window ended while the change was applied", GLOBAL::INFO);
    // Withdraws the start held, and with it what is said of reading.
    current.stopReading();
    windowStartMs.store(NO_WINDOW);
    windowEndMs.store(NO_WINDOW);
    sendToDataProcessing(std::make_shared<GLOBAL::CommandStopReading>());
}

int LLRPM_Dispatcher::windowEndWaitMs() const {
    const std::int64_t endMs = windowEndMs.load();
    const std::shared_ptr<INTERFACES::IContext> current = getContext();
    // Until the reader reads for the window, its start is awaited: that start checks again.
    if (endMs == NO_WINDOW || !current || !current->isStateReading()) {
        return -1;
    }
    return static_cast<int>(std::max<std::int64_t>(0, endMs - steadyNowMs()));
}

void LLRPM_Dispatcher::stopWindowAtItsEndIfDue() {
    std::int64_t endMs = windowEndMs.load();
    if (endMs == NO_WINDOW || steadyNowMs() < endMs) {
        return;
    }
    const std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current || !current->isStateReading()) {
        return;
    }
    // Once: the reader's end of the ROSpec ends the window as its own duration would.
    if (!windowEndMs.compare_exchange_strong(endMs, NO_WINDOW)) {
        return;
    }
    GLOBAL::log("LLRP: the reading window continued over a change reached its end", GLOBAL::DEBUG);
    protocol.stopROSpec(LLRP_Subsystem::rospecIdOf(current->getOperationMode()));
}

}  // namespace LLRPM_Subsystem
