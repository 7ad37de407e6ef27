// LLRP manager: the ZAV OdodazUvez crossing. GPI 1 watches side A of the portal, GPI 2 side
// B. A crossing begins when one side's input goes low while the other's is high; reading
// then runs in short ROSpecs, each restarted while the crossing's active time lasts; the far
// side's low edge measures the crossing time, which sets the active time. At its end the
// window is closed and the outcome shown on GPO 1 to 3, or, when the far side was never
// reached, an alarm blinks and the window is aborted.
//
// Everything here runs on PPPThread: the mode's GPI edges and ROSpec ends are queued to it
// in the order LLRPThread received them, so the window continuation's pause and the alarm
// hold back only the crossing steps behind them while tag reports keep flowing, and every
// GPO write still reaches the send queue in the crossing's own order.

#include <chrono>

#include "core/CommandsDM.h"
#include "core/Logger.h"
#include "llrp/LLRPM_ContextAccess.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "modes/ContextUHFPortalPlus.h"
#include "modes/IContext.h"
#include "settings/IUHFSettings.h"
#include "settings/OperationMode.h"

namespace LLRPM_Subsystem {

namespace {

constexpr int CONTINUATION_MARGIN_MS = 30;
// A window is continued only when more than this much of the active time is left.
constexpr std::uint64_t CONTINUATION_MIN_LEFT_MS = 100;
constexpr int ALARM_BLINKS = 10;

std::shared_ptr<INTERFACES::IUHFSettings> uhfOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    auto rfid = context ? context->getRFIDSettings() : nullptr;
    return rfid ? rfid->getUHFSettings() : nullptr;
}

GLOBAL::ContextUHFPortalPlus* portalOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    return dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(context.get());
}

bool bothInputsHigh(INTERFACES::IContext& context) { return context.getGpi1State() && context.getGpi2State(); }

}  // namespace

void LLRPM_Dispatcher::setPortalPlusTiming(const PortalPlusTiming& timing) {
    continuationPauseMs.store(timing.continuationPauseMs);
    blinkIntervalMs.store(timing.blinkIntervalMs);
    pauseSecondMs.store(timing.pauseSecondMs);
}

// A change within the mode keeps the portal's crossing: the side it began at, whether its
// crossing time was taken and the active time that follows from it are the portal's, not
// the configuration's. A crossing whose reading goes on through the change ends as it would
// have without it; one that a change of the triggers stopped starts nothing, as the next
// crossing sets them afresh.
void LLRPM_Dispatcher::handCrossingOn(INTERFACES::IContext& previous, INTERFACES::IContext& next) {
    auto* from = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(&previous);
    auto* to = dynamic_cast<GLOBAL::ContextUHFPortalPlus*>(&next);
    if (from == nullptr || to == nullptr || from == to) {
        return;
    }
    to->setPortalSide(from->getPortalSide());
    to->setCrossingDone(from->isCrossingDone());
    auto fromUhf = previous.getRFIDSettings() ? previous.getRFIDSettings()->getUHFSettings() : nullptr;
    auto toUhf = next.getRFIDSettings() ? next.getRFIDSettings()->getUHFSettings() : nullptr;
    if (fromUhf && toUhf) toUhf->setPortalplusActiveTimeout(fromUhf->getPortalplusActiveTimeout());
}

// ---- PPPThread ------------------------------------------------------------------------------

void LLRPM_Dispatcher::startPPPThread() { pppThread.start([this] { runPPPThread(); }); }

void LLRPM_Dispatcher::stopPPPThread() {
    pppThread.stop([this] {
        std::lock_guard<std::mutex> lock(pppMutex);
        pppCondition.notify_all();
    });
    // Steps of a context that is gone are dropped; a waiter learns that nothing is left.
    std::lock_guard<std::mutex> lock(pppMutex);
    crossingStepsRun += crossingSteps.size();
    crossingSteps.clear();
    pppWake = false;
    pppActive = false;
    crossingStepsDone.notify_all();
}

void LLRPM_Dispatcher::queueCrossingStep(const std::shared_ptr<INTERFACES::IContext>& current,
                                         std::function<void()> step) {
    {
        std::lock_guard<std::mutex> lock(pppMutex);
        crossingSteps.push_back({current, current == nullptr, std::move(step)});
        ++crossingStepsQueued;
    }
    pppCondition.notify_all();
}

bool LLRPM_Dispatcher::waitForCrossingSteps(int timeoutMs) {
    std::unique_lock<std::mutex> lock(pppMutex);
    const std::uint64_t target = crossingStepsQueued;
    return crossingStepsDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return crossingStepsRun >= target; });
}

bool LLRPM_Dispatcher::pausePPPThread(int milliseconds) {
    std::unique_lock<std::mutex> lock(pppMutex);
    pppCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !pppThread.isRunning(); });
    return pppThread.isRunning();
}

// The queue of crossing steps and the outcome sequence of a completed crossing. The
// sequence's pause is a deadline, not a sleep: the steps queued meanwhile run at once and
// find `pppActive` set, so an edge during the pause begins and completes nothing.
void LLRPM_Dispatcher::runPPPThread() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(pppMutex);
    bool showing = false;
    Clock::time_point showingEnd;
    while (pppThread.isRunning()) {
        if (pppWake && !showing) {
            std::shared_ptr<INTERFACES::IContext> current = getContext();
            auto uhf = uhfOf(current);
            if (!current || current->getOperationMode() != GLOBAL::UHF_PORTAL_PLUS) {
                pppWake = false;
                continue;
            }
            pppActive = true;
            protocol.setGPO(1, false);
            protocol.setGPO(2, true);
            protocol.setGPO(3, true);
            const int pauseSeconds = uhf ? uhf->getPortalplusPause() : 0;
            showing = true;
            showingEnd = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(pauseSeconds) *
                                                                  pauseSecondMs.load());
            continue;
        }
        if (showing && Clock::now() >= showingEnd) {
            std::shared_ptr<INTERFACES::IContext> current = getContext();
            if (current && current->isStateIdle() && bothInputsHigh(*current) && !communicationErrorFlag.load()) {
                protocol.setGPO(1, true);
                protocol.setGPO(2, false);
            }
            // A wake-up that came during the sequence starts no second one.
            pppActive = false;
            pppWake = false;
            showing = false;
            continue;
        }
        if (!crossingSteps.empty()) {
            CrossingStep step = std::move(crossingSteps.front());
            crossingSteps.pop_front();
            lock.unlock();
            std::shared_ptr<INTERFACES::IContext> stepContext = step.context.lock();
            if (step.anyContext || (stepContext && stepContext == getContext())) {
                step.run();
            }
            step = CrossingStep{};
            lock.lock();
            ++crossingStepsRun;
            crossingStepsDone.notify_all();
            continue;
        }
        const auto wakes = [this] { return !pppThread.isRunning() || pppWake || !crossingSteps.empty(); };
        if (showing) {
            pppCondition.wait_until(lock, showingEnd, [&] { return !pppThread.isRunning() || !crossingSteps.empty(); });
        } else {
            pppCondition.wait(lock, wakes);
        }
    }
}

// ---- sensor steps ---------------------------------------------------------------------------

void LLRPM_Dispatcher::handlePortalPlusSensor(int port, bool high, std::uint64_t timestamp) {
    if (high) {
        portalPlusSensorHigh();
    } else {
        portalPlusSensorLow(port, timestamp);
    }
}

void LLRPM_Dispatcher::portalPlusSensorLow(int nearSide, std::uint64_t timestamp) {
    if (pppActive.load()) {
        return;
    }
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    GLOBAL::ContextUHFPortalPlus* portal = portalOf(current);
    if (portal == nullptr) {
        return;
    }
    const int farSide = nearSide == 1 ? 2 : 1;
    const int side = portal->getPortalSide();
    // The portal shows ready while a change is configured: a crossing that begins meanwhile
    // starts once the reader has the configuration (the start is held till then).
    const bool waiting =
        current->isStateIdle() || (current->isStateConfigure() && !current->isReadingAsSaid());
    if (side == farSide) {
        // Reading carried over a change counts: the crossing is handed on with it.
        if (current->isStateReading() || current->isStateRequestReading() || current->isReadingAsSaid()) {
            completePortalPlusCrossing(timestamp);
        }
        if (waiting) {
            portal->setPortalSide(nearSide);
            startPortalPlusCrossing(timestamp);
        }
    } else if (side == nearSide) {
        if (waiting) {
            startPortalPlusCrossing(timestamp);
        }
    }
}

void LLRPM_Dispatcher::portalPlusSensorHigh() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (!current || pppActive.load() || !current->isStateIdle() || !bothInputsHigh(*current) ||
        communicationErrorFlag.load()) {
        return;
    }
    protocol.setGPO(1, true);
    protocol.setGPO(2, false);
}

void LLRPM_Dispatcher::startPortalPlusCrossing(std::uint64_t timestamp) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    GLOBAL::ContextUHFPortalPlus* portal = portalOf(current);
    auto uhf = uhfOf(current);
    if (timestamp == 0 || portal == nullptr || !uhf || communicationErrorFlag.load()) {
        return;
    }
    const int side = portal->getPortalSide();
    const bool farHigh = (side == 1 && current->getGpi2State()) || (side == 2 && current->getGpi1State());
    if (!farHigh) {
        return;
    }
    portal->setCrossingDone(false);
    portalPlusTime = timestamp / 1000;
    uhf->setPortalplusActiveTimeout(uhf->getPortalplusNoExitTimeout());
    current->startReading();
}

void LLRPM_Dispatcher::completePortalPlusCrossing(std::uint64_t timestamp) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    GLOBAL::ContextUHFPortalPlus* portal = portalOf(current);
    auto uhf = uhfOf(current);
    if (portal == nullptr || !uhf || portal->isCrossingDone()) {
        return;
    }
    portal->setCrossingDone(true);
    const std::uint64_t crossing = timestamp == 0 ? 1 : timestamp / 1000 - portalPlusTime;
    GLOBAL::log("Portal+ crossing time " + std::to_string(crossing) + " ms", GLOBAL::INFO);
    // The reading goes on for the crossing time divided by 1.4 after the crossing time.
    const float extra = 1.0f / (1.4f / static_cast<float>(crossing));
    uhf->setPortalplusActiveTimeout(static_cast<std::int64_t>(crossing + static_cast<std::uint64_t>(extra)));
}

// ---- window end -----------------------------------------------------------------------------

// A change is under way or done (the context's configuration is being let go, or it handed
// its reading on, or another context is in force): the crossing's window is the change's to
// end or hand on (deleteAllRospecs), not the end of a ROSpec the change deleted. Read after
// the context stops reading, it cannot miss the change that stopped it: the reading is
// handed on before the configuration is let go.
bool LLRPM_Dispatcher::leftToAChange(INTERFACES::IContext& current) {
    return current.handsReadingOn() || current.isStateConfigure() || &current != getContext().get();
}

void LLRPM_Dispatcher::handlePortalPlusEndOfROSpec(std::uint64_t timestamp) {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    if (current && leftToAChange(*current)) {
        return;
    }
    GLOBAL::ContextUHFPortalPlus* portal = portalOf(current);
    auto uhf = uhfOf(current);
    if (portal == nullptr || !uhf) {
        if (current) current->readingStopped();
        windowClosed.store(true);
        return;
    }
    const std::uint64_t end = timestamp / 1000 + CONTINUATION_MARGIN_MS;
    const std::uint64_t elapsed = end - portalPlusTime;
    const auto active = static_cast<std::uint64_t>(uhf->getPortalplusActiveTimeout());
    // With time left the window goes on with a new ROSpec, unless the end is that of a
    // stop asked for: the reading then ends with it.
    const bool timeLeft = elapsed < active && active - elapsed > CONTINUATION_MIN_LEFT_MS;
    bool toggle = false;
    if (timeLeft && current->readingGoesOn()) {
        continuePortalPlusReading();
    } else {
        if (!timeLeft) current->readingStopped();
        toggle = closePortalPlusWindow(current, *portal);
    }
    if (communicationErrorFlag.load()) {
        reshowCommunicationError();
    }
    if (toggle) {
        toggleSessionAfterWindow(current);
    }
}

void LLRPM_Dispatcher::toggleSessionAfterWindow(const std::shared_ptr<INTERFACES::IContext>& current) {
    if (!current->isFirstStart() && current->getOperationMode() == GLOBAL::UHF_PORTAL_PLUS) {
        toggleSessionAtWindowEnd(current);
    }
}

bool LLRPM_Dispatcher::closePortalPlusWindow(const std::shared_ptr<INTERFACES::IContext>& current,
                                             GLOBAL::ContextUHFPortalPlus& portal) {
    bool toggle = false;
    if (!portal.isCrossingDone()) {
        signalPortalPlusNoExit();
        windowClosed.store(true);
        toggle = toggleSessionOf(current);
    } else {
        const int side = portal.getPortalSide();
        if (side == 1 || side == 2) {
            const bool farHigh = side == 1 ? current->getGpi2State() : current->getGpi1State();
            protocol.setGPO(1, farHigh);
            protocol.setGPO(2, !farHigh);
            protocol.setGPO(3, true);
        }
        {
            std::lock_guard<std::mutex> lock(pppMutex);
            pppWake = true;
        }
        pppCondition.notify_all();
        windowClosed.store(true);
        sendToDataProcessing(std::make_shared<GLOBAL::CommandStopReading>());
        toggle = toggleSessionOf(current);
    }
    return toggle;
}

void LLRPM_Dispatcher::continuePortalPlusReading() {
    std::shared_ptr<INTERFACES::IContext> current = getContext();
    GLOBAL::ContextUHFPortalPlus* portal = portalOf(current);
    if (portal == nullptr) {
        return;
    }
    GLOBAL::log("Portal+ window continues", GLOBAL::DEBUG);
    if (!pausePPPThread(continuationPauseMs.load())) {
        return;
    }
    if (communicationErrorFlag.load()) {
        return;
    }
    if (leftToAChange(*current)) {
        return;
    }
    // The window stays open (windowClosed clear): the next ROSpec start continues it. The
    // start goes out only while the context still reads: a stop asked for during the pause
    // found the ROSpec ended already, so no end will be reported for it, and the window
    // ends here instead.
    const bool continued = current->whileReading(
        [this] { protocol.startROSpec(LLRP_Subsystem::rospecIdOf(GLOBAL::UHF_PORTAL_PLUS)); });
    if (!continued) {
        if (leftToAChange(*current)) {
            return;
        }
        current->readingStopped();
        if (closePortalPlusWindow(current, *portal)) {
            toggleSessionAfterWindow(current);
        }
        return;
    }
    current->setFirstStart(false);
    protocol.setGPO(1, false);
    protocol.setGPO(2, false);
}

void LLRPM_Dispatcher::signalPortalPlusNoExit() {
    protocol.setGPO(2, true);
    protocol.setGPO(3, true);
    sendToDataProcessing(std::make_shared<GLOBAL::CommandAbortReading>());
    bool level = true;
    for (int blink = 0; blink < ALARM_BLINKS; ++blink) {
        if (!pausePPPThread(blinkIntervalMs.load())) {
            return;
        }
        level = !level;
        protocol.setGPO(1, level);
    }
    protocol.setGPO(1, true);
    protocol.setGPO(2, false);
    protocol.setGPO(3, true);
}

}  // namespace LLRPM_Subsystem
