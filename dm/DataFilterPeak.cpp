/*
 * Collects the tag reads of a reading window and gives on at most one of them, the strongest, when
 * the window closes. push fills the held reads, stopReading empties them through
 * takeStrongestLocked and passOn, and handOver either moves them to another filter of this kind or
 * closes the window on the spot. After a handover this stage only forwards: to its successor, or
 * straight to its next worker. Decisions are taken under the mutex and carried out after it is
 * released.
 */
#include "dm/DataFilterPeak.h"

#include <string>
#include <utility>

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IDataFilterSettings.h"

namespace DM_Subsystem {

// A limit of 0 is raised to 1, because the full branch of push reads held[strongest] and needs at
// least one entry.
DataFilterPeak::DataFilterPeak(const std::shared_ptr<INTERFACES::IDMWorker>& next, std::size_t heldLimit)
    : FilteredDMWorker(next), heldLimit(heldLimit == 0 ? 1 : heldLimit) {}

void DataFilterPeak::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = value;
    }
    FilteredDMWorker::setContext(std::move(value));
}

// Returns a copy taken under the lock, so the caller can use the successor without holding the
// mutex.
std::shared_ptr<DataFilterPeak> DataFilterPeak::successorNow() const {
    std::lock_guard<std::mutex> lock(mutex);
    return successor;
}

void DataFilterPeak::push(const std::shared_ptr<GLOBAL::Object>& message) {
    std::shared_ptr<INTERFACES::IEPC> read;
    if (message && message->getType() == GLOBAL::RESPONSE_EPC) {
        read = std::dynamic_pointer_cast<INTERFACES::IEPC>(message);
    }
    if (!read) {
        FilteredDMWorker::push(message);
        return;
    }
    // The outcome is noted in these locals under the lock and acted on below, since the
    // successor's push takes a mutex of its own.
    bool startedSkipping = false;
    std::shared_ptr<DataFilterPeak> forward;
    bool pass = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (successor) {
            forward = successor;
        } else if (passing) {
            pass = true;
        } else if (held.size() < heldLimit) {
            // Only a strictly stronger read replaces the candidate: of equals the first wins.
            if (held.empty() || read->getPeakRssi() > held[strongest]->getPeakRssi()) {
                // The index the read is about to get from push_back.
                strongest = held.size();
            }
            held.push_back(std::move(read));
        } else {
            // Full: the weaker of the two reads is the one given up. A new strongest read
            // takes its predecessor's place, ahead of every read that could equal it.
            if (read->getPeakRssi() > held[strongest]->getPeakRssi()) {
                // With a limit of 2 and reads of -60 and -50 held, a read of -40 replaces the -50
                // one; a further -50 is dropped. Either way one read is lost and counted.
                held[strongest] = std::move(read);
            }
            // True only for the first loss since the count was last reset, so the log gets one
            // line here, not one per read.
            startedSkipping = skipped == 0;
            ++skipped;
        }
    }
    if (forward) {
        forward->push(message);
        return;
    }
    if (pass) {
        FilteredDMWorker::push(message);
        return;
    }
    if (startedSkipping) {
        GLOBAL::log("PEAK: skipping reads", GLOBAL::WARNING);
    }
}

void DataFilterPeak::stopReading() {
    // A stop still on its way through the old chain when the window was handed over closes
    // the window where it goes on.
    if (const std::shared_ptr<DataFilterPeak> forward = successorNow()) {
        forward->stopReading();
        return;
    }
    // The chosen read has to go out before the stop, so that the next workers still get it inside
    // its window.
    releaseStrongest();
    FilteredDMWorker::stopReading();
}

void DataFilterPeak::handOver(const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    const std::shared_ptr<DataFilterPeak> peer = std::dynamic_pointer_cast<DataFilterPeak>(to);
    if (!peer || peer.get() == this) {
        std::uint64_t dropped = 0;
        std::shared_ptr<INTERFACES::IContext> current;
        std::shared_ptr<INTERFACES::IEPC> chosen;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A second handover finds the window already given away and does nothing.
            if (successor || passing) return;
            chosen = takeStrongestLocked(dropped, current);
            // Set under the same lock that empties the window: a read arriving from now on goes
            // straight through instead of being held for a stop that may not come here.
            passing = true;
        }
        passOn(chosen, dropped, current);
        return;
    }
    // Takes both mutexes together without risk of deadlock, so no read can slip in between moving
    // the window and setting the successor.
    std::scoped_lock lock(mutex, peer->mutex);
    if (successor || passing) return;
    // The new filter is not in the chain yet, so it holds nothing of its own; were it to,
    // that came later.
    std::vector<std::shared_ptr<INTERFACES::IEPC>> window = std::move(held);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    held.clear();
    window.insert(window.end(), peer->held.begin(), peer->held.end());
    peer->held = std::move(window);
    peer->strongest = 0;
    // The indexes have shifted, so the strongest is searched again. The strict comparison keeps
    // the earliest of equals: own reads -60 and -50 followed by a peer's -50 give index 1.
    for (std::size_t i = 1; i < peer->held.size(); ++i) {
        if (peer->held[i]->getPeakRssi() > peer->held[peer->strongest]->getPeakRssi()) peer->strongest = i;
    }
    peer->skipped += skipped;
    strongest = 0;
    skipped = 0;
    successor = peer;
}

std::shared_ptr<INTERFACES::IEPC> DataFilterPeak::takeStrongestLocked(std::uint64_t& dropped,
                                                                      std::shared_ptr<INTERFACES::IContext>& current) {
    std::vector<std::shared_ptr<INTERFACES::IEPC>> window;
    std::shared_ptr<INTERFACES::IEPC> chosen;
    // The swap leaves held empty for the next window. The index strongest is still valid for the
    // reads taken out, and is reset only after its use.
    window.swap(held);
    if (!window.empty()) {
        chosen = window[strongest];
    }
    strongest = 0;
    dropped = skipped;
    skipped = 0;
    // Handed out with the read, so passOn can look at the settings without the lock.
    current = context;
    return chosen;
}

void DataFilterPeak::releaseStrongest() {
    std::shared_ptr<INTERFACES::IEPC> chosen;
    std::uint64_t dropped = 0;
    std::shared_ptr<INTERFACES::IContext> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        chosen = takeStrongestLocked(dropped, current);
    }
    passOn(chosen, dropped, current);
}

void DataFilterPeak::passOn(const std::shared_ptr<INTERFACES::IEPC>& chosen, std::uint64_t dropped,
                            const std::shared_ptr<INTERFACES::IContext>& current) {
    if (dropped != 0) {
        GLOBAL::log("PEAK: " + std::to_string(dropped) + " reads skipped", GLOBAL::WARNING);
    }
    const std::shared_ptr<INTERFACES::IDataFilterSettings> filter =
        current ? current->getDataFilterSettings() : nullptr;
    // Any other filter value discards the chosen read too, though skipped reads have been logged
    // by then.
    if (chosen && filter && filter->getPeakFilter() == 1) {
        // Calls the base class directly; this class's own push would hold the read again.
        FilteredDMWorker::push(chosen);
    }
}

std::size_t DataFilterPeak::heldCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
}

}  // namespace DM_Subsystem
