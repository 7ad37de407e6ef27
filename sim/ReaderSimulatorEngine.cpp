#include "sim/ReaderSimulator.h"

#include <algorithm>

#include "core/Logger.h"
#include "llrp/LLRPFrame.h"
#include "sim/TagSchedule.h"

// The ROSpec engine: the outbox to the client, keepalives and events, ROSpecs running on
// the engine thread, tag reports built and sent, and the tag schedule played into them.

namespace SIM {

using Clock = std::chrono::steady_clock;
using namespace LLRP;

namespace {

constexpr int TICK_MS = 5;
// A tick this much later than the one before made up for a stall of the engine thread.
constexpr int LATE_TICK_MS = 20;
// The most reading time one tick makes up (see EngineLag).
constexpr double MAX_CATCH_UP_S = 1.0;
// The time a late tick makes up in one step (see engineLoop).
constexpr int SLICE_MS = 10;

}  // namespace

void ReaderSimulator::queue(const CMessage& message, std::uint32_t reads) {
    FrameBatch& batch = deferring ? deferred : outbox;
    const std::size_t start = batch.bytes.size();
    std::string error;
    if (!message.encode(batch.bytes, &error)) {
        GLOBAL::log(std::string("Simulator: cannot encode ") + message.getName() + ": " + error, GLOBAL::ERROR);
        return;
    }
    queued(start, reads);
}

void ReaderSimulator::queued(std::size_t start, std::uint32_t reads) {
    FrameBatch& batch = deferring ? deferred : outbox;
    const auto size = static_cast<std::uint32_t>(batch.bytes.size() - start);
    batch.frames.push_back({size, reads});
    madeReads.fetch_add(reads, std::memory_order_relaxed);
    if (deferring) {
        return;
    }
    if (options.recordReports || reads == 0) {
        frames.push_back({false, std::vector<std::uint8_t>(batch.bytes.begin() + static_cast<long>(start), batch.bytes.end())});
    }
    changed.notify_all();
}

void ReaderSimulator::flushOutbox() {
    std::lock_guard<std::mutex> sending_(sendMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stalled || linkHeld) {
            return;
        }
        // `sending` was emptied after the last write: the outbox gets its room back.
        std::swap(sending, outbox);
    }
    if (sending.empty()) {
        return;
    }
    // The frames of one flush leave in one send, as a reader's stack would pack them: a
    // system call per frame would cap the rate the simulator can offer well below what the
    // program is to carry. Their reads count once the whole batch is out.
    const auto writing = Clock::now();
    const bool written = sessionSocket.writeFrame(sending.bytes);
    if (written) {
        std::uint64_t reads = 0;
        for (const auto& frame : sending.frames) reads += frame.reads;
        reportedReads.fetch_add(reads, std::memory_order_relaxed);
        if (frameWritten) {
            std::size_t offset = 0;
            for (const auto& frame : sending.frames) {
                const auto begin = sending.bytes.begin() + static_cast<long>(offset);
                frameWritten(std::vector<std::uint8_t>(begin, begin + frame.size), writing);
                offset += frame.size;
            }
        }
    }
    sending.clear();
    // A burst (a late tick, a report of a whole reading window) must not keep its peak; a
    // few ticks' worth at the highest rates stays, so that steady reading touches no fresh
    // memory (a page fault per 4 kB of frames).
    if (sending.bytes.capacity() > (32u << 20)) {
        FrameBatch().bytes.swap(sending.bytes);
        std::vector<FrameBatch::Frame>().swap(sending.frames);
    }
}

void ReaderSimulator::setFrameWrittenObserver(FrameWritten observer) {
    std::lock_guard<std::mutex> sending(sendMutex);
    frameWritten = std::move(observer);
}

void ReaderSimulator::queueKeepalive() {
    // A client that never acknowledges must not grow the set without bound.
    constexpr std::size_t MAX_AWAITING = 1024;
    CKEEPALIVE k;
    k.setMessageID(nextMessageId++);
    if (keepalivesAwaitingAck.size() >= MAX_AWAITING) {
        keepalivesAwaitingAck.erase(keepalivesAwaitingAck.begin());
    }
    keepalivesAwaitingAck.insert(k.getMessageID());
    ++sentKeepalives;
    queue(k);
}

void ReaderSimulator::acknowledged(std::uint32_t keepaliveMessageId) {
    if (keepalivesAwaitingAck.erase(keepaliveMessageId) == 0) {
        GLOBAL::log("Simulator: KEEPALIVE_ACK " + std::to_string(keepaliveMessageId) + " acknowledges no KEEPALIVE",
                    GLOBAL::WARNING);
        return;
    }
    ++ackedKeepalives;
    changed.notify_all();
}

void ReaderSimulator::queueEvent(CReaderEventNotificationData data, bool enabled, std::uint64_t atMicros) {
    if (!enabled || !sessionActive) {
        return;
    }
    data.UTCTimestamp = CUTCTimestamp{atMicros != 0 ? atMicros : nowMicros()};
    CREADER_EVENT_NOTIFICATION n;
    n.setMessageID(nextMessageId++);
    n.ReaderEventNotificationData = std::move(data);
    queue(n);
}

void ReaderSimulator::startSpec(SpecState& s, Clock::time_point now) {
    ++startedRospecs;
    runs.push_back({s.spec.ROSpecID, now, {}, false});
    s.state = 2;
    s.startedAt = now;
    s.aiStartedAt = now;
    s.lastNewTag = now;
    s.aiIndex = 0;
    s.loopsDone = 0;
    s.seen.clear();
    s.dueReads.assign(tags.size(), 0.0);
    CReaderEventNotificationData d;
    d.ROSpecEvent = CROSpecEvent{Start_Of_ROSpec, s.spec.ROSpecID, 0};
    queueEvent(std::move(d), eventEnabled(ROSpec_Event));
}

void ReaderSimulator::endSpec(SpecState& s, bool disable) {
    if (s.state == 2) {
        const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
        if (report.ROReportTrigger != 0) {
            flushReads(s, report.N);
        }
        CReaderEventNotificationData d;
        d.ROSpecEvent = CROSpecEvent{End_Of_ROSpec, s.spec.ROSpecID, 0};
        queueEvent(std::move(d), eventEnabled(ROSpec_Event));
        s.state = 1;
        // The run ending is this ROSpec's latest.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            if (run->rospecId != s.spec.ROSpecID) continue;
            run->endedAt = Clock::now();
            run->ended = true;
            break;
        }
    }
    if (disable) {
        s.state = 0;
        s.pending.clear();
    }
    // A periodic spec waits for its next period from the end of this run. An immediate one
    // ran for its enabling: it stays inactive until it is enabled again (ENABLE_ROSPEC arms
    // it afresh), as a reader's does.
    if (disable || s.spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType != StartTrigger_Immediate) {
        s.periodicArmed = false;
    }
}

void ReaderSimulator::endAISpec(SpecState& s, Clock::time_point now) {
    const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
    if (report.ROReportTrigger == 1) {
        flushReads(s, report.N);
    }
    s.aiIndex++;
    s.aiStartedAt = now;
    s.lastNewTag = now;
    s.seen.clear();
    if (s.aiIndex < s.spec.AISpec.size()) {
        return;
    }
    const auto* loop = findCustom<CImpinjLoopSpec>(s.spec.Custom);
    if (loop && (loop->LoopCount == 0 || ++s.loopsDone < loop->LoopCount)) {
        s.aiIndex = 0;
        return;
    }
    endSpec(s, false);
}

void ReaderSimulator::flushReads(SpecState& s, std::size_t maxPerReport, std::size_t count) {
    count = std::min(count, s.pending.size());
    if (count == 0) {
        return;
    }
    if (sessionActive) {
        const ReportContent content =
            ReportContent::of(s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec);
        FrameBatch& batch = deferring ? deferred : outbox;
        std::size_t i = 0;
        while (i < count) {
            const std::size_t n = maxPerReport == 0 ? count - i : std::min(maxPerReport, count - i);
            const std::size_t start = batch.bytes.size();
            if (appendReport(batch.bytes, nextMessageId++, content, s.pending.data() + i, n)) {
                queued(start, static_cast<std::uint32_t>(n));
            } else {
                GLOBAL::log("Simulator: cannot encode RO_ACCESS_REPORT: " + std::to_string(n) +
                                " reads are larger than the frame limit",
                            GLOBAL::ERROR);
            }
            i += n;
            if (i == n && i < count) {
                // Room for the rest of the tick's reports at once, judged by the first: the
                // batch would otherwise grow through every doubling, each new block costing
                // a copy and page faults. appendReport makes room for the most a report can
                // take before it cuts it to size: a few reports' worth more.
                const std::size_t first = batch.bytes.size() - start;
                const std::size_t reports = (count - i + n - 1) / n;
                batch.bytes.reserve(batch.bytes.size() + (first + 16) * reports + 8 * first);
                batch.frames.reserve(batch.frames.size() + reports);
            }
        }
    }
    // The reads after them stay, and the list keeps its room for the next tick.
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(count));
}

void ReaderSimulator::flushWholeReports(SpecState& s) {
    const auto& report = s.spec.ROReportSpec ? *s.spec.ROReportSpec : defaultReportSpec;
    if (report.ROReportTrigger != 0 && report.N != 0 && s.pending.size() >= report.N) {
        flushReads(s, report.N, s.pending.size() / report.N * report.N);
    }
}

void ReaderSimulator::tickSpec(SpecState& s, Clock::time_point now, double dt) {
    using std::chrono::milliseconds;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const auto& stop = s.spec.ROBoundarySpec.ROSpecStopTrigger;
    // Reads are owed for the time the ROSpec ran since the last tick and no longer: nothing
    // before its start, nothing after the end of its duration. A tick that comes late (the
    // engine thread was not scheduled for a while) still reports what a reader would have
    // read meanwhile, so the count of a run does not depend on the scheduler. A late tick
    // lets requests in between the slices it plays, so a run may start after the time being
    // played: it owes nothing for that time, rather than a debt of reads taken from its own.
    dt = std::max(0.0, std::min(dt, seconds(now - s.startedAt)));
    const bool durationOver = stop.ROSpecStopTriggerType == StopTrigger_Duration &&
                              now - s.startedAt >= milliseconds(stop.DurationTriggerValue);
    if (durationOver) {
        const double overrun = seconds(now - (s.startedAt + milliseconds(stop.DurationTriggerValue)));
        dt = std::max(0.0, dt - overrun);
    }
    if (stop.ROSpecStopTriggerType == StopTrigger_GPI_With_Timeout && stop.GPITriggerValue &&
        stop.GPITriggerValue->Timeout != 0 && now - s.startedAt >= milliseconds(stop.GPITriggerValue->Timeout)) {
        endSpec(s, false);
        return;
    }
    if (s.aiIndex >= s.spec.AISpec.size()) {
        endSpec(s, false);
        return;
    }
    const CAISpec& ai = s.spec.AISpec[s.aiIndex];
    bool allAntennas = false;
    for (auto a : ai.AntennaIDs) allAntennas |= a == 0;
    if (s.dueReads.size() != tags.size()) s.dueReads.assign(tags.size(), 0.0);
    if (tagReadCounts.size() != tags.size()) tagReadCounts.assign(tags.size(), 0);
    std::vector<std::uint16_t> antennas;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const SimTag& tag = tags[i];
        antennas.clear();
        for (auto a : ai.AntennaIDs) {
            if (a == 0) continue;
            if (tag.antenna == 0 || tag.antenna == a) antennas.push_back(a);
        }
        if (allAntennas) {
            antennas.clear();
            antennas.push_back(tag.antenna == 0 ? std::uint16_t(1) : tag.antenna);
        }
        if (antennas.empty()) continue;
        s.dueReads[i] += tag.readsPerSecond * dt;
        if (s.dueReads[i] < 1.0) continue;
        while (s.dueReads[i] >= 1.0) {
            s.dueReads[i] -= 1.0;
            for (auto a : antennas) {
                s.pending.push_back({&tags[i], a, nowMicros(), s.spec.ROSpecID, tag.txPower});
            }
            tagReadCounts[i] += antennas.size();
        }
        // Seen once is enough for the tick: the set is looked up per tag, not per read.
        if (s.seen.insert(tag.epc).second) s.lastNewTag = now;
    }
    flushWholeReports(s);
    if (durationOver) {
        endSpec(s, false);
        return;
    }
    const auto& aiStop = ai.AISpecStopTrigger;
    bool done = false;
    switch (aiStop.AISpecStopTriggerType) {
        case AIStop_Duration:
            done = now - s.aiStartedAt >= milliseconds(aiStop.DurationTrigger);
            break;
        case AIStop_GPI_With_Timeout:
            done = aiStop.GPITriggerValue && aiStop.GPITriggerValue->Timeout != 0 &&
                   now - s.aiStartedAt >= milliseconds(aiStop.GPITriggerValue->Timeout);
            break;
        case AIStop_Tag_Observation:
            if (aiStop.TagObservationTrigger) {
                const auto& t = *aiStop.TagObservationTrigger;
                if (t.Timeout != 0 && now - s.aiStartedAt >= milliseconds(t.Timeout)) done = true;
                if (t.TriggerType == 0 && s.seen.size() >= t.NumberOfTags) done = true;
                if (t.TriggerType == 1 && now - s.lastNewTag >= milliseconds(t.T)) done = true;
            }
            break;
        default:
            break;
    }
    if (done) endAISpec(s, now);
}

void ReaderSimulator::engineLoop(Clock::time_point since) {
    auto last = since;
    while (engineThread.isRunning()) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(TICK_MS));
        if (engineHeld) {
            continue;  // the time goes on: the next tick owes it
        }
        const auto now = Clock::now();
        const double rawDt = std::chrono::duration<double>(now - last).count();
        const double dt = std::min(rawDt, MAX_CATCH_UP_S);
        const auto previous = last;
        last = now;
        if (stalled) {
            continue;  // a hung reader reads nothing, and owes nothing for the time
        }
        // Where the time this tick makes up begins; anything before it since `previous` is lost.
        const auto madeUpFrom = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dt));
        if (rawDt > dt) {
            pauseRuns(previous, madeUpFrom);
        }
        const std::uint64_t madeBefore = madeReads.load(std::memory_order_relaxed);
        // A late tick plays the time it owes in steps of SLICE_MS, each written before the
        // next is made, as the ticks it stands for would have been: one batch of a whole
        // second at millions of reads a second would take fresh memory (a page fault per
        // 4 kB) and cost more time than it makes up, and the engine would never catch up.
        auto from = madeUpFrom;
        while (true) {
            const auto until = std::min(now, from + std::chrono::milliseconds(SLICE_MS));
            advance(until, std::chrono::duration<double>(until - from).count(), until >= now);
            from = until;
            if (until >= now) {
                break;
            }
            const std::function<void()> call = betweenSlices;
            lock.unlock();
            flushOutbox();
            if (call) call();
            lock.lock();
            // The time owed was read before any stall that came meanwhile: it is played to
            // the end, and what it makes waits in the outbox while the reader hangs.
            if (!engineThread.isRunning()) {
                break;
            }
        }
        const std::uint64_t madeNow = madeReads.load(std::memory_order_relaxed);
        if (madeNow != madeBefore || pendingReads()) {
            const double gapMs = rawDt * 1e3;
            lag.secondsNotRead += rawDt - dt;
            lag.longestGapMs = std::max(lag.longestGapMs, gapMs);
            if (gapMs > LATE_TICK_MS) {
                ++lag.lateTicks;
                lag.readsMadeUp += madeNow - madeBefore;
            }
        }
        if (keepalivePeriodMs != 0 && sessionActive && now >= nextKeepalive) {
            nextKeepalive = now + std::chrono::milliseconds(keepalivePeriodMs);
            queueKeepalive();
        }
        lock.unlock();
        flushOutbox();
    }
}

// A run that started in time the tick does not make up would otherwise have lost it from
// its duration: one of 300 ms that began over a second before a late tick ended without a
// read, and so without a report. Time since each of its moments leaves the gap out.
void ReaderSimulator::pauseRuns(Clock::time_point previous, Clock::time_point from) {
    const auto pause = [&](Clock::time_point& moment) {
        const auto begin = std::max(moment, previous);
        if (begin < from) moment += from - begin;
    };
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        if (s.state != 2) continue;
        pause(s.startedAt);
        pause(s.aiStartedAt);
        pause(s.lastNewTag);
    }
}

void ReaderSimulator::advance(Clock::time_point now, double dt, bool starts) {
    playSchedule(now);
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        const auto& start = s.spec.ROBoundarySpec.ROSpecStartTrigger;
        if (!starts) {
            // A ROSpec enabled during a late tick starts at its end, not before it was enabled.
        } else if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Immediate && !s.periodicArmed) {
            // Immediate: runs once as soon as it is enabled.
            s.periodicArmed = true;
            startSpec(s, now);
        } else if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Periodic &&
                   start.PeriodicTriggerValue) {
            if (!s.periodicArmed) {
                s.periodicArmed = true;
                s.nextPeriodicStart = now + std::chrono::milliseconds(start.PeriodicTriggerValue->Offset);
            } else if (now >= s.nextPeriodicStart) {
                startSpec(s, now);
                s.nextPeriodicStart = now + std::chrono::milliseconds(start.PeriodicTriggerValue->Period);
            }
        }
        if (s.state == 2) {
            tickSpec(s, now, dt);
            if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Periodic && start.PeriodicTriggerValue &&
                start.PeriodicTriggerValue->Period != 0) {
                s.periodicArmed = true;
            } else if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_Immediate) {
                s.periodicArmed = true;
            }
        }
    }
}

void ReaderSimulator::onGpiEdge(std::uint16_t port, bool high, std::uint64_t atMicros) {
    if (port < gpiEnabled.size() && gpiEnabled[port]) {
        CReaderEventNotificationData d;
        d.GPIEvent = CGPIEvent{port, high};
        queueEvent(std::move(d), eventEnabled(GPI_Event), atMicros);
    } else {
        return;
    }
    const auto now = Clock::now();
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        const auto& start = s.spec.ROBoundarySpec.ROSpecStartTrigger;
        const auto& stop = s.spec.ROBoundarySpec.ROSpecStopTrigger;
        if (s.state == 1 && start.ROSpecStartTriggerType == StartTrigger_GPI && start.GPITriggerValue &&
            start.GPITriggerValue->GPIPortNum == port && start.GPITriggerValue->GPIEvent == high) {
            startSpec(s, now);
        } else if (s.state == 2 && stop.ROSpecStopTriggerType == StopTrigger_GPI_With_Timeout && stop.GPITriggerValue &&
                   stop.GPITriggerValue->GPIPortNum == port && stop.GPITriggerValue->GPIEvent == high) {
            endSpec(s, false);
        } else if (s.state == 2 && s.aiIndex < s.spec.AISpec.size()) {
            const auto& aiStop = s.spec.AISpec[s.aiIndex].AISpecStopTrigger;
            if (aiStop.AISpecStopTriggerType == AIStop_GPI_With_Timeout && aiStop.GPITriggerValue &&
                aiStop.GPITriggerValue->GPIPortNum == port && aiStop.GPITriggerValue->GPIEvent == high) {
                endAISpec(s, now);
            }
        }
    }
}

void ReaderSimulator::playSchedule(Clock::time_point now) {
    // A late tick plays its time in slices, and a slice may end before a schedule that was
    // set during that time began: nothing of it is due yet. (Unsigned, the negative time
    // since the start was a huge one, and the engine played steps without end.)
    if (!schedule || now < scheduleStart) {
        return;
    }
    const auto elapsedMs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - scheduleStart).count());
    const std::uint64_t period = schedule->period();
    const std::uint64_t stepMs = schedule->stepMs;
    while (true) {
        const auto& reads = schedule->reads;
        const auto& gpis = schedule->gpis;
        const bool readsLeft = scheduleNextRead < reads.size();
        const bool gpisLeft = scheduleNextGpi < gpis.size();
        if (!readsLeft && !gpisLeft) {
            if (!schedule->repeat || (reads.empty() && gpis.empty())) {
                // Reads already made stay pending: they point at tags of their own.
                return;
            }
            ++scheduleCycle;
            scheduleNextRead = 0;
            scheduleNextGpi = 0;
            continue;
        }
        std::uint32_t step = readsLeft ? reads[scheduleNextRead].step : gpis[scheduleNextGpi].step;
        if (gpisLeft) step = std::min(step, gpis[scheduleNextGpi].step);
        const std::uint64_t absoluteStep = scheduleCycle * period + step;
        if (absoluteStep * stepMs > elapsedMs) {
            return;
        }
        // Every read and edge carries the time of its step, however late this tick is.
        const std::uint64_t at = scheduleStartMicros + absoluteStep * stepMs * 1000;
        while (scheduleNextRead < reads.size() && reads[scheduleNextRead].step == step) {
            const ScheduledRead& r = reads[scheduleNextRead++];
            readScheduled(r.tag, r.antenna, at, now);
        }
        if (scheduleNextGpi < gpis.size() && gpis[scheduleNextGpi].step == step) {
            // The reads made so far go out before the edge, as a reader reports them as it goes.
            for (auto& entry : specs) {
                SpecState& s = entry.second;
                if (s.state == 2) flushWholeReports(s);
            }
        }
        while (scheduleNextGpi < gpis.size() && gpis[scheduleNextGpi].step == step) {
            const ScheduledGpi& g = gpis[scheduleNextGpi++];
            if (gpiLevels[g.port] != g.high) {
                gpiLevels[g.port] = g.high;
                onGpiEdge(g.port, g.high, at);
            }
        }
    }
}

void ReaderSimulator::readScheduled(const SimTag& tag, std::uint16_t antenna, std::uint64_t atMicros,
                                    Clock::time_point now) {
    for (auto& entry : specs) {
        SpecState& s = entry.second;
        if (s.state != 2 || s.aiIndex >= s.spec.AISpec.size()) {
            continue;
        }
        // Only an antenna of the AISpec that runs at this step can read.
        const CAISpec& ai = s.spec.AISpec[s.aiIndex];
        bool active = false;
        for (auto a : ai.AntennaIDs) active = active || a == 0 || a == antenna;
        if (!active) {
            continue;
        }
        s.pending.push_back({&tag, antenna, atMicros, s.spec.ROSpecID, aiSpecPower(ai, antenna)});
        if (s.seen.insert(tag.epc).second) s.lastNewTag = now;
    }
}

std::uint16_t ReaderSimulator::aiSpecPower(const CAISpec& ai, std::uint16_t antenna) const {
    const auto& table = options.profile.transmitPower;
    for (const auto& inventory : ai.InventoryParameterSpec) {
        for (const auto& config : inventory.AntennaConfiguration) {
            if ((config.AntennaID == antenna || config.AntennaID == 0) && config.RFTransmitter) {
                const std::size_t index = config.RFTransmitter->TransmitPower;
                if (index >= 1 && index <= table.size()) {
                    return static_cast<std::uint16_t>(table[index - 1]);
                }
            }
        }
    }
    // No usable setting for the antenna: the reader transmits at its highest power.
    if (!table.empty()) {
        return static_cast<std::uint16_t>(*std::max_element(table.begin(), table.end()));
    }
    return 3000;
}

}  // namespace SIM
