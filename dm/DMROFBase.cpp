/*
 * Buffers tag reads in a ring and, once a stop arrives, picks out those from the time window in
 * which the goods passed the antennas. A stop request fixes the acquisition's end, the window and
 * the ring's mark under waitMutex and wakes the thread, which walks the ring, groups the reads by
 * EPC, runs the analysis and closes the acquisition. Other messages go straight down the chain.
 * After a hand-over, starts and stops are forwarded to the successor. Where both mutexes are
 * needed, handOverMutex is taken before waitMutex.
 */
#include "dm/DMROFBase.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"

namespace DM_Subsystem {

// The settings of the ROF geometry as the windows and the ring use them.
struct DMROFBase::Geometry {
    // Mode 0 works with times in milliseconds (the intervals, garmentWindow, timeBefore,
    // timeAfter). Mode 1 works with distances, which give seconds when divided by the speed.
    int conveyorMode = 0;
    float speed = 1.0f;  // never 0, negative or NaN: then the distances count as seconds
    float garmentWidth = 0;
    int garmentWindow = 0;
    float mainDistance = 0;
    float sniffDistance = 0;
    int mainInterval = 0;
    int sniffInterval = 0;
    float conBefore = 0;
    float conAfter = 0;
    int timeBefore = 0;
    int timeAfter = 0;
    bool valid = false;

    // Takes the settings as they are at the call, so each window follows the current values, while
    // the ring keeps the size worked out at construction. If any link to the ROF settings is
    // missing, the defaults stand.
    explicit Geometry(const std::shared_ptr<INTERFACES::IContext>& context) {
        std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
        std::shared_ptr<INTERFACES::IROFRFIDSettings> rof = rfid ? rfid->getROFRFIDSettings() : nullptr;
        if (!rof) {
            return;
        }
        valid = true;
        conveyorMode = rof->getConveyorMode();
        speed = rof->getConveyorSpeed();
        // Negated so that NaN, which fails every comparison, is replaced as well.
        if (!(speed > 0)) {
            speed = 1.0f;
        }
        garmentWidth = rof->getGarmentWidth();
        garmentWindow = rof->getGarmentWindow();
        mainDistance = rof->getMainAntennaDistance();
        sniffDistance = rof->getSniffAntennaDistance();
        mainInterval = rof->getMainAntennaInterval();
        sniffInterval = rof->getSniffAntennaInterval();
        conBefore = rof->getConZoneOutBefore();
        conAfter = rof->getConZoneOutAfter();
        timeBefore = rof->getTimeZoneOutBefore();
        timeAfter = rof->getTimeZoneOutAfter();
    }
};

namespace {

// Conversion wraps modulo 2^64, so a negative offset still works in unsigned time arithmetic: 100
// plus asUnsigned(-5) is 95.
std::uint64_t asUnsigned(std::int64_t value) { return static_cast<std::uint64_t>(value); }

std::shared_ptr<INTERFACES::IStartStopSettings> startStopOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    return rfid ? rfid->getStartStopSettings() : nullptr;
}

}  // namespace

// computeRingCapacity() reads the context member, and ringBuffer takes ringCapacity, so the
// members must be declared in that order. The thread starts in the body, when all of them are
// ready. A stream passed as trace has to outlive the stage, since new records are given it.
DMROFBase::DMROFBase(const std::shared_ptr<INTERFACES::IDMWorker>& next,
                     const std::shared_ptr<INTERFACES::IContext>& context, std::ostream* trace)
    : FilteredDMWorker(next),
      context(context),
      trace(trace != nullptr ? trace : &std::cout),
      ringCapacity(computeRingCapacity()),
      ringBuffer(ringCapacity) {
    startDMRBThread();
}

// The thread is stopped before the records are released, because its cycle fills and reads them
// without a lock around the whole list.
DMROFBase::~DMROFBase() {
    stopDMRBThread();
    clearRecords();
}

// ---- the ring and the windows --------------------------------------------------------------------

unsigned DMROFBase::computeRingCapacity() {
    // The ring must reach back from the end of the acquisition to the start of the earliest
    // window. The zone after the goods is left out, since it only moves a window's end.
    const Geometry g(context);
    float main;
    float garment;
    float before;
    float sniff;
    if (g.conveyorMode == 0) {
        main = static_cast<float>(g.mainInterval) / 1000.0f;
        garment = static_cast<float>(g.garmentWindow) / 1000.0f;
        before = static_cast<float>(g.timeBefore) / 1000.0f;
        sniff = static_cast<float>(g.sniffInterval) / 1000.0f;
    } else {
        main = g.mainDistance / g.speed;
        garment = g.garmentWidth / g.speed;
        before = g.conBefore / g.speed;
        sniff = g.sniffDistance / g.speed;
    }
    // The sniff span counts when any port is a sniff antenna, enabled or not.
    bool anySniffPort = false;
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    if (rfid) {
        for (const auto& port : rfid->getAntennas()) {
            anySniffPort = anySniffPort || (port && port->getSniffAntenna());
        }
    }
    if (!anySniffPort) {
        sniff = 0.0f;
    }
    // Seconds to cover, at 400 reads each and a tenth more. In mode 0 with a main interval of
    // 1000, a garment window of 500, 250 before and no sniff port: 1.0 + 0.25 + 0.25 = 1.5 s, 600
    // reads, capacity 660.
    float reads = std::fma(0.5f, garment, main + sniff);
    reads = reads + before;
    reads = reads * 400.0f;
    reads = reads * 1.1f;
    // Zero, negative and NaN all end here, so the ring has room for at least one read.
    if (!(reads >= 1.0f)) {
        return 1;
    }
    // Tested before the cast, as converting a float too large for unsigned is undefined.
    if (reads >= static_cast<float>(MAX_RING_CAPACITY)) {
        GLOBAL::log("Rof buffer limited to " + std::to_string(MAX_RING_CAPACITY) + " reads", GLOBAL::WARNING);
        return MAX_RING_CAPACITY;
    }
    return static_cast<unsigned>(reads);
}

// Derives the main window from acquisitionEnd, which must be set first. Modes other than 0 and 1
// leave the window as it was.
void DMROFBase::computeWindow() {
    const Geometry g(context);
    const std::uint64_t t = acquisitionEnd;
    if (g.conveyorMode == 0) {
        // Milliseconds become microseconds, and garmentWindow * 500 is half the garment window.
        // With the end at 10,000,000, interval 1000, garment window 400, 200 before and 100 after,
        // the start is 10,000,000 - 1,000,000 - 400,000 = 8,600,000 and the end, 700 ms on,
        // 9,300,000.
        windowStart = t - asUnsigned(static_cast<std::int64_t>(g.mainInterval) * 1000) -
                      asUnsigned(GLOBAL::truncateToInt64(1000.0f * static_cast<float>(g.timeBefore)) +
                                 static_cast<std::int64_t>(g.garmentWindow) * 500);
        const float span = static_cast<float>(g.garmentWindow) + static_cast<float>(g.timeBefore) +
                           static_cast<float>(g.timeAfter);
        windowEnd = windowStart + asUnsigned(GLOBAL::truncateToInt64(span * 1000.0f));
    } else if (g.conveyorMode == 1) {
        const float v = g.speed;
        // The same shape from distances. At speed 0.5, with main distance 1.0, garment width 0.5
        // and 0.1 before and after, the start lies 2 + 0.5 + 0.2 = 2.7 s before the acquisition's
        // end; the window lasts 0.7 / 0.5 = 1.4 s.
        windowStart = t - asUnsigned(GLOBAL::truncateToInt64(microsPerSecond * (g.mainDistance / v))) -
                      asUnsigned(GLOBAL::truncateToInt64((0.5f * g.garmentWidth / v) * microsPerSecond) +
                                 GLOBAL::truncateToInt64(microsPerSecond * (g.conBefore / v)));
        windowEnd = windowStart + asUnsigned(GLOBAL::truncateToInt64(
                                      ((g.conBefore + g.garmentWidth + g.conAfter) / v) * microsPerSecond));
    }
}

// The main window moved earlier by the sniff interval or by the travel time over the sniff
// distance; its length is the same. A sniff interval of 500 moves both ends back by 500,000
// microseconds.
void DMROFBase::computeSniffWindow() {
    const Geometry g(context);
    const std::uint64_t t = acquisitionEnd;
    if (g.conveyorMode == 0) {
        sniffWindowStart = t - asUnsigned(static_cast<std::int64_t>(g.sniffInterval) * 1000) -
                           asUnsigned(static_cast<std::int64_t>(g.mainInterval) * 1000) -
                           asUnsigned(GLOBAL::truncateToInt64(1000.0f * static_cast<float>(g.timeBefore)) +
                                      static_cast<std::int64_t>(g.garmentWindow) * 500);
        const float span = static_cast<float>(g.garmentWindow) + static_cast<float>(g.timeBefore) +
                           static_cast<float>(g.timeAfter);
        sniffWindowEnd = sniffWindowStart + asUnsigned(GLOBAL::truncateToInt64(span * 1000.0f));
    } else if (g.conveyorMode == 1) {
        const float v = g.speed;
        const float offset = std::fma(microsPerSecond, g.mainDistance / v, microsPerSecond * (g.sniffDistance / v));
        sniffWindowStart = t - asUnsigned(GLOBAL::truncateToInt64(offset)) -
                           asUnsigned(GLOBAL::truncateToInt64((0.5f * g.garmentWidth / v) * microsPerSecond) +
                                      GLOBAL::truncateToInt64(microsPerSecond * (g.conBefore / v)));
        sniffWindowEnd = sniffWindowStart + asUnsigned(GLOBAL::truncateToInt64(
                                                ((g.conBefore + g.garmentWidth + g.conAfter) / v) * microsPerSecond));
    }
}

namespace {

// Negative means before the window, 0 inside, 1 after it, both ends included: for 100 to 200, 99
// gives -1, 100 and 200 give 0, 201 gives 1. A null read counts as before, which ends a walk.
int classifyAgainst(const std::shared_ptr<INTERFACES::IEPC>& read, std::uint64_t start, std::uint64_t end) {
    if (!read) {
        return -1;
    }
    const std::uint64_t t = read->getTimestamp();
    if (t > end) {
        return 1;
    }
    return t < start ? -1 : 0;
}

}  // namespace

int DMROFBase::classifyRead(const Read& read) const { return classifyAgainst(read, windowStart, windowEnd); }

int DMROFBase::classifySniffRead(const Read& read) const {
    return classifyAgainst(read, sniffWindowStart, sniffWindowEnd);
}

// ---- the worker operations ------------------------------------------------------------------------

bool DMROFBase::isRunning() { return acquisitionRunning.load(); }

void DMROFBase::setContext(std::shared_ptr<INTERFACES::IContext> newContext) {
    // This stage keeps the context it was built with: its ring was sized for it.
    FilteredDMWorker::setContext(std::move(newContext));
}

// Holds tag reads back: the chain below gets only the output reads an analysis chooses. Once the
// thread is stopped, every message except null is dropped.
void DMROFBase::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        next->push(message);
        return;
    }
    if (!thread.isRunning()) {
        return;
    }
    if (message->getType() == GLOBAL::RESPONSE_EPC) {
        // Reads are stored even when no acquisition is open, since a window can reach back before
        // the start. The static cast relies on the type tag: whatever reports RESPONSE_EPC must be
        // an IEPC.
        ringBuffer.push(std::static_pointer_cast<INTERFACES::IEPC>(message));
        return;
    }
    next->push(message);
}

// Runs the operation here under handOverMutex, so that no hand-over can slip in halfway, or on the
// successor after the lock is released. The local operation must not call startReading(),
// rofStop() or stopAcquisition(), which would lock the same mutex again.
template <class Here, class There>
void DMROFBase::hereOrOnSuccessor(const Here& here, const There& onSuccessor) {
    std::shared_ptr<DMROFBase> forward;
    {
        std::lock_guard<std::mutex> lock(handOverMutex);
        forward = successor;
        if (!forward) {
            here();
            return;
        }
    }
    onSuccessor(*forward);
}

void DMROFBase::startReading() {
    hereOrOnSuccessor([this] { startAcquisitionLocked(); }, [](DMROFBase& to) { to.startReading(); });
}

void DMROFBase::startAcquisitionLocked() {
    bool idle = false;
    // The exchange lets one caller open the acquisition, so the chain below gets a single
    // startReading() for it however many starts arrive.
    if (!acquisitionRunning.compare_exchange_strong(idle, true)) {
        GLOBAL::log("Rof acquisition is still in progress", GLOBAL::DEBUG);
        return;
    }
    next->startReading();
}

void DMROFBase::rofStop(std::uint64_t timestamp) {
    hereOrOnSuccessor([&] { requestAnalysisLocked(timestamp); }, [&](DMROFBase& to) { to.rofStop(timestamp); });
}

void DMROFBase::requestAnalysisLocked(std::uint64_t timestamp) {
    if (!acquisitionRunning.load()) {
        GLOBAL::log("Rof analysis has not started", GLOBAL::DEBUG);
        return;
    }
    bool notStopped = false;
    // The first stop wins. Later ones are turned away until run() clears the flag, so they can't
    // move the window under an analysis.
    if (!stopRequested.compare_exchange_strong(notStopped, true)) {
        GLOBAL::log("Rof analysis is still in progress", GLOBAL::DEBUG);
        return;
    }
    // The acquisition may have ended between the two tests (its analysis finished): then this
    // stop has nothing to end, and the flag is handed back.
    if (!acquisitionRunning.load()) {
        stopRequested = false;
        GLOBAL::log("Rof analysis has not started", GLOBAL::DEBUG);
        return;
    }
    stopAcquisitionLocked(timestamp);
}

void DMROFBase::closeAcquisition(std::uint64_t timestamp) {
    {
        // Waits for an analysis under way to end: then it has reopened, or it sees this.
        std::lock_guard<std::mutex> lock(waitMutex);
        if (!acquisitionRunning.load()) {
            return;  // nothing open: a stage that has none yet is left as it is
        }
        // Keeps run() from opening the next acquisition after this one's analysis, which it
        // otherwise does under start condition 1.
        closing = true;
    }
    // Called with waitMutex released, because the stop locks it again further down, after
    // handOverMutex.
    rofStop(timestamp);
}

void DMROFBase::stopReading() {
    // The end of the reader's window does not end an acquisition; only its analysis does.
}

// Unlike rofStop(), this does not ask whether an acquisition is open or a stop is already pending;
// it requests an analysis in any case.
void DMROFBase::stopAcquisition(std::uint64_t timestamp) {
    hereOrOnSuccessor([&] { stopAcquisitionLocked(timestamp); },
                      [&](DMROFBase& to) { to.stopAcquisition(timestamp); });
}

void DMROFBase::handOver(const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    const std::shared_ptr<DMROFBase> peer = std::dynamic_pointer_cast<DMROFBase>(to);
    // A stage that became its own successor would forward its calls to itself without end.
    if (!peer || peer.get() == this) {
        return;  // a change that takes the ROF stage out changes the mode: it hands nothing on
    }
    std::lock_guard<std::mutex> lock(handOverMutex);
    if (successor) {
        return;
    }
    {
        // An analysis under way here ends first: what it says goes down this chain, which
        // hands on to the new one, and the ring it walks goes with this stage.
        std::unique_lock<std::mutex> waiting(waitMutex);
        // Waiting releases waitMutex, so the cycle can finish, but keeps handOverMutex, so starts
        // and stops wait for the change. If the time runs out, the hand-over goes on with a
        // warning.
        if (!analysisEndedCondition.wait_for(waiting, std::chrono::milliseconds(HAND_OVER_WAIT_MS),
                                             [this] { return analysesEnded.load() >= analysisCount.load(); })) {
            GLOBAL::log("DM: the ROF analysis did not end before the new configuration", GLOBAL::WARNING);
        }
    }
    ringBuffer.handOverTo(peer->ringBuffer);
    // An acquisition that already has its stop is not passed on; its analysis belongs to this
    // stage.
    if (acquisitionRunning.load() && !stopRequested.load()) {
        peer->acquisitionRunning = true;
    }
    // Set last: a start or stop that waited for the mutex then reaches a peer that already has the
    // ring and the running flag.
    successor = peer;
}

void DMROFBase::stopAcquisitionLocked(std::uint64_t timestamp) {
    stopRequested = true;
    std::shared_ptr<INTERFACES::IStartStopSettings> startStop = startStopOf(context);
    // The delay is in milliseconds, timestamps in microseconds: a stop at 5,000,000 with a delay
    // of 200 ends the acquisition at 5,200,000. Without settings there is no delay.
    const std::int64_t delay = startStop ? static_cast<std::int64_t>(startStop->getStopGpiDelay()) * 1000 : 0;
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        // The end comes before computeWindow(), which reads it. Holding waitMutex keeps all of
        // this from changing during an analysis and keeps the wake-up from being lost between the
        // thread's test and its wait.
        acquisitionEnd = timestamp + asUnsigned(delay);
        ++analysisCount;
        computeWindow();
        ringBuffer.setMark();
        analysisRequested = true;
    }
    wakeCondition.notify_one();
}

// ---- the thread -----------------------------------------------------------------------------------

void DMROFBase::startDMRBThread() {
    thread.start([this] { run(); });
}

void DMROFBase::stopDMRBThread() {
    // An empty ring ends a walk in progress at once; the rest of that cycle still runs.
    ringBuffer.clear();
    // The thread's wait tests only analysisRequested, so a stop has to set it too. Once awake,
    // run() finds the thread stopped and returns without a cycle.
    thread.stop([this] {
        {
            std::lock_guard<std::mutex> lock(waitMutex);
            analysisRequested = true;
        }
        wakeCondition.notify_one();
    });
}

void DMROFBase::run() {
    while (thread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(waitMutex);
            wakeCondition.wait(lock, [this] { return analysisRequested.load(); });
            if (!thread.isRunning()) {
                return;
            }
            // The whole cycle runs under waitMutex, so a new stop request can't replace the
            // window, the mark or the end until the records are cleared.
            walk();
            runAnalysis();
            clearRecords();
            analysisRequested = false;
            // Cleared before stopRequested. In the other order a late stop could find the
            // acquisition still open with no stop pending, and ask for a second analysis of it.
            acquisitionRunning = false;
            stopRequested = false;
            // The rest of the chain closes its window now, so its "<STOP>" follows the results.
            next->stopReading();
            // Counted after the flags are cleared, so a hand-over woken by this finds the
            // acquisition closed and does not pass it on.
            ++analysesEnded;
            analysisEndedCondition.notify_all();
        }
        // The next acquisition opens outside the cycle: a hand-over waits for the cycle's end
        // under its own guard, which a start takes.
        std::shared_ptr<INTERFACES::IStartStopSettings> startStop = startStopOf(context);
        // Start condition 1 opens the next acquisition as soon as one ends. After a hand-over this
        // call opens it on the successor.
        if (!closing.load() && startStop && startStop->getStartCondition() == 1) {
            startReading();
        }
    }
}

void DMROFBase::walk() {
    // Newest first from the mark; the first read before the window ends the walk, even if
    // older buffered reads fall inside it again.
    while (thread.isRunning()) {
        Read read = ringBuffer.pop();
        if (!read) {
            return;
        }
        const int position = classifyRead(read);
        if (position < 0) {
            return;
        }
        // A read after the window is passed over and the walk goes on, as older ones may still
        // fall inside.
        if (position == 0) {
            addToRecord(read);
        }
    }
}

// Keeps one record for each distinct EPC, compared as exact text and in the order met: reads A, B,
// A give A with two reads, then B with one.
void DMROFBase::addToRecord(const Read& read) {
    const std::string epc = read->getEpc();
    for (const Record& record : tagRecords) {
        if (record->getEpc() == epc) {
            std::lock_guard<std::mutex> lock(recordMutex);
            record->addRead(read);
            return;
        }
    }
    // The record is given this cycle's end, so acquisitionEnd must be settled before the walk
    // starts.
    auto record = std::make_shared<GLOBAL::RofObject>(epc, context ? context->getRFIDSettings() : nullptr,
                                                      acquisitionEnd);
    record->setTrace(*trace);
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        record->addRead(read);
    }
    tagRecords.push_back(std::move(record));
}

// Runs at the end of each cycle and on destruction. results shares its records with tagRecords, so
// both lists are emptied to let them go.
void DMROFBase::clearRecords() {
    for (const Record& record : tagRecords) {
        record->release();
    }
    tagRecords.clear();
    results.clear();
}

}  // namespace DM_Subsystem
