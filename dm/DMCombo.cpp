/*
 * Holds back tag reads and combo codes until a reading window closes, then lets a collision policy
 * pick which of them go down the chain. push sorts messages into two queues; stopReading,
 * runAnalysis and handOver empty them through takeChosenLocked and send the result with passOn.
 * Decisions are made under the mutex and kept in locals, and the next worker is called after it is
 * released. Once a successor is set, push, startReading and stopReading go to it instead.
 */
#include "dm/DMCombo.h"

#include <ctime>
#include <cerrno>
#include <string>

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IComboSettings.h"

namespace DM_Subsystem {

namespace {

void sleepResumingAfterSignals(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) {
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below one second,
    // as nanosleep demands.
    timespec remaining{static_cast<std::time_t>(duration.count() / 1000),
                       static_cast<long>(duration.count() % 1000) * 1000000L};
    // nanosleep writes the unslept time back into the same object, so a signal does not lengthen
    // the total wait. Any other error ends it.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// The first read of a queue, or all of it.
void takeFirst(const std::vector<std::shared_ptr<GLOBAL::Object>>& from,
               std::vector<std::shared_ptr<GLOBAL::Object>>& to) {
    if (!from.empty()) {
        to.push_back(from.front());
    }
}

void takeAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& from,
             std::vector<std::shared_ptr<GLOBAL::Object>>& to) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::shared_ptr<GLOBAL::ResponseEPC> comboToTagRead(const std::shared_ptr<GLOBAL::Object>& message) {
    const auto combo = std::dynamic_pointer_cast<GLOBAL::ResponseComboEPC>(message);
    return combo ? std::make_shared<GLOBAL::ResponseEPC>(*combo) : nullptr;
}

// An empty `pause` is replaced by the real sleep, so stopReading can call it without a test.
DMCombo::DMCombo(const std::shared_ptr<INTERFACES::IDMWorker>& next, Pause pause)
    : FilteredDMWorker(next), pause(pause ? std::move(pause) : Pause(sleepResumingAfterSignals)) {
    tags.reserve(QUEUE_CAPACITY);
    combos.reserve(QUEUE_CAPACITY);
}

bool DMCombo::isRunning() { return inProgress.load(); }

void DMCombo::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = value;
    }
    // The base class gets the context after the lock is released; this class keeps its own copy
    // for comboSettings.
    FilteredDMWorker::setContext(std::move(value));
}

// Locks the mutex itself, and std::mutex is not recursive, so callers must fetch the settings
// before they take the lock.
std::shared_ptr<INTERFACES::IComboSettings> DMCombo::comboSettings() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context ? context->getComboSettings() : nullptr;
}

bool DMCombo::holdLocked(Reads& queue, const std::shared_ptr<GLOBAL::Object>& read) {
    if (queue.size() < QUEUE_CAPACITY) {
        queue.push_back(read);
        return false;
    }
    // One counter serves both queues: with 100 tag reads held, the 101st returns true and the
    // 102nd false, and a combo code refused after that is no first drop either.
    return ++skipped == 1;
}

void DMCombo::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        FilteredDMWorker::push(message);
        return;
    }
    bool startedSkipping = false;
    std::shared_ptr<GLOBAL::Object> passNow;
    std::shared_ptr<DMCombo> forward;
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC: {
            std::lock_guard<std::mutex> lock(mutex);
            // The order matters: a successor takes everything, then `passing` lets reads through,
            // and only otherwise are they held. The window state is not asked, so tag reads
            // between windows are held too.
            if (successor) {
                forward = successor;
            } else if (passing) {
                passNow = message;
            } else {
                startedSkipping = holdLocked(tags, message);
            }
            break;
        }
        case GLOBAL::RESPONSE_COMBO_EPC: {
            // Settings and conversion come before the lock, because comboSettings takes the same
            // mutex.
            const std::shared_ptr<INTERFACES::IComboSettings> combo = comboSettings();
            const bool discardOutside = combo && combo->getComboDiscardOutsideWindow();
            std::shared_ptr<GLOBAL::ResponseEPC> read = comboToTagRead(message);
            if (!read) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (successor) {
                forward = successor;
                break;
            }
            if (passing) {
                passNow = std::move(read);
                break;
            }
            if (!inProgress && discardOutside) {
                return;
            }
            // Must run before `read` is moved away below. It also precedes the capacity test, so
            // an incomplete code counts for the policy even if the queue drops it.
            if (read->epcRef().find('?') != std::string::npos) {
                questionMark = true;
            }
            if (inProgress) {
                startedSkipping = holdLocked(combos, read);
            } else {
                passNow = std::move(read);
            }
            break;
        }
        default:
            passNow = message;
            break;
    }
    if (forward) {
        // The original message goes on, not the converted read, so the successor sorts it by its
        // own settings and window state.
        forward->push(message);
        return;
    }
    if (startedSkipping) {
        GLOBAL::log("COMBO QUEUE: skipping reads", GLOBAL::WARNING);
    }
    if (passNow) {
        FilteredDMWorker::push(passNow);
    }
}

std::shared_ptr<DMCombo> DMCombo::successorNow() const {
    std::lock_guard<std::mutex> lock(mutex);
    return successor;
}

void DMCombo::startReading() {
    bool alreadyRunning = false;
    std::shared_ptr<DMCombo> forward;
    {
        std::lock_guard<std::mutex> lock(mutex);
        forward = successor;
        // Testing and setting the flag under one lock lets only one of two simultaneous starts go
        // down the chain.
        alreadyRunning = inProgress;
        if (!forward) inProgress = true;
    }
    if (forward) {
        forward->startReading();
        return;
    }
    if (alreadyRunning) {
        GLOBAL::log("Combo analysis is still in progress", GLOBAL::DEBUG);
        return;
    }
    FilteredDMWorker::startReading();
}

void DMCombo::stopReading() {
    // A stop still on its way through the old chain when the window was handed over closes
    // the window where it goes on.
    if (const std::shared_ptr<DMCombo> forward = successorNow()) {
        forward->stopReading();
        return;
    }
    // A first look without the lock, which spares a stop without a window the wait. It decides
    // nothing final: the flag is tested again under the lock afterwards.
    if (!inProgress) {
        GLOBAL::log("Combo analysis has not started", GLOBAL::DEBUG);
        return;
    }
    const std::shared_ptr<INTERFACES::IComboSettings> combo = comboSettings();
    const int timeout = combo ? combo->getComboCodesTimeout() : 0;
    // The window stays open meanwhile, so codes that come in just after the RFID reading
    // ended still count.
    if (timeout > 0) {
        pause(std::chrono::milliseconds(timeout));
    }
    const int policy = combo ? combo->getCollisionPolicy() : 0;
    Reads chosen;
    std::uint64_t dropped = 0;
    bool closed = false;
    std::shared_ptr<DMCombo> forward;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The window may have been handed over during the wait; a second stop that waited
        // beside this one finds the window closed by the first.
        forward = successor;
        if (!forward && inProgress) {
            inProgress = false;
            chosen = takeChosenLocked(policy, dropped);
            closed = true;
        }
    }
    if (forward) {
        // The successor now owns the queues, so it runs the whole stop, including its own wait.
        forward->stopReading();
        return;
    }
    if (!closed) {
        GLOBAL::log("Combo analysis has not started", GLOBAL::DEBUG);
        return;
    }
    // The chosen reads go first, so that they reach the next worker ahead of the stop.
    passOn(chosen, dropped);
    FilteredDMWorker::stopReading();
}

void DMCombo::handOver(const std::shared_ptr<INTERFACES::IDMWorker>& to) {
    const std::shared_ptr<DMCombo> peer = std::dynamic_pointer_cast<DMCombo>(to);
    if (!peer || peer.get() == this) {
        // No analysis in the new chain: this window's ends now, without waiting for late
        // codes, as the window itself goes on.
        const std::shared_ptr<INTERFACES::IComboSettings> combo = comboSettings();
        const int policy = combo ? combo->getCollisionPolicy() : 0;
        Reads chosen;
        std::uint64_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (successor || passing) return;
            chosen = takeChosenLocked(policy, dropped);
            inProgress = false;
            passing = true;
        }
        passOn(chosen, dropped);
        return;
    }
    // scoped_lock takes both mutexes without deadlock. Holding both means a concurrent push lands
    // either in the queues before they move or at the successor.
    std::scoped_lock lock(mutex, peer->mutex);
    if (successor || passing) return;
    // The new analysis is not in the chain yet, so it holds nothing of its own; were it
    // to, that came later.
    const auto moveInFront = [](Reads& from, Reads& to) {
        // With A, B here and C in the peer, the peer ends up with A, B, C. The joined queue may
        // exceed QUEUE_CAPACITY; holdLocked then adds nothing until it is emptied.
        from.insert(from.end(), to.begin(), to.end());
        to.swap(from);
        from.clear();
    };
    moveInFront(tags, peer->tags);
    moveInFront(combos, peer->combos);
    peer->questionMark = peer->questionMark || questionMark;
    // Counts add up, so 3 drops here and 2 there are reported as 5 by the peer's next analysis.
    peer->skipped += skipped;
    peer->inProgress = peer->inProgress.load() || inProgress.load();
    questionMark = false;
    skipped = 0;
    inProgress = false;
    successor = peer;
}

// Leaves `inProgress` alone and does not wait, so an open window goes on with empty queues.
void DMCombo::runAnalysis() {
    const std::shared_ptr<INTERFACES::IComboSettings> combo = comboSettings();
    const int policy = combo ? combo->getCollisionPolicy() : 0;
    Reads chosen;
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        chosen = takeChosenLocked(policy, dropped);
    }
    passOn(chosen, dropped);
}

// With tags T1, T2 and code C1, policy 0 picks T1, T2; 1 picks T1; 2 and 3 pick C1; and 4 picks
// T1, C1. If C1 holds a '?', policy 2 picks T1, T2 and policy 3 picks T1.
DMCombo::Reads DMCombo::takeChosenLocked(int policy, std::uint64_t& dropped) {
    Reads chosen;
    const bool haveTags = !tags.empty();
    const bool haveCombos = !combos.empty();
    switch (policy) {
        case 0:  // the RFID reads win
        case 1:  // the first RFID read wins
            if (!haveTags) {
                takeAll(combos, chosen);
            } else if (policy == 0) {
                takeAll(tags, chosen);
            } else {
                takeFirst(tags, chosen);
            }
            break;
        case 2:  // the combo codes win, unless one of them was incomplete ('?')
        case 3:
            if (haveCombos && !questionMark) {
                takeAll(combos, chosen);
            } else if (haveTags && policy == 2) {
                takeAll(tags, chosen);
            } else if (haveTags) {
                // No tag read is left to fall back on, so the incomplete codes are passed on
                // rather than nothing.
                takeFirst(tags, chosen);
            } else if (questionMark) {
                takeAll(combos, chosen);
            }
            break;
        case 4:  // one of each
            takeFirst(tags, chosen);
            takeFirst(combos, chosen);
            break;
        default:
            break;
    }
    // Emptied whatever was chosen, so reads the policy passed over do not return in the next
    // analysis.
    tags.clear();
    combos.clear();
    questionMark = false;
    dropped = skipped;
    skipped = 0;
    return chosen;
}

// Call without the mutex: it logs and enters the next worker once per read, in the order chosen.
void DMCombo::passOn(const Reads& chosen, std::uint64_t dropped) {
    if (dropped != 0) {
        GLOBAL::log("COMBO QUEUE: " + std::to_string(dropped) + " reads skipped", GLOBAL::WARNING);
    }
    for (const auto& read : chosen) {
        FilteredDMWorker::push(read);
    }
}

}  // namespace DM_Subsystem
