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
    timespec remaining{static_cast<std::time_t>(duration.count() / 1000),
                       static_cast<long>(duration.count() % 1000) * 1000000L};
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
    FilteredDMWorker::setContext(std::move(value));
}

std::shared_ptr<INTERFACES::IComboSettings> DMCombo::comboSettings() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context ? context->getComboSettings() : nullptr;
}

bool DMCombo::holdLocked(Reads& queue, const std::shared_ptr<GLOBAL::Object>& read) {
    if (queue.size() < QUEUE_CAPACITY) {
        queue.push_back(read);
        return false;
    }
    return ++skipped == 1;
}

void DMCombo::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        FilteredDMWorker::push(message);
        return;
    }
    bool startedSkipping = false;
    std::shared_ptr<GLOBAL::Object> passNow;
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC: {
            std::lock_guard<std::mutex> lock(mutex);
            startedSkipping = holdLocked(tags, message);
            break;
        }
        case GLOBAL::RESPONSE_COMBO_EPC: {
            const std::shared_ptr<INTERFACES::IComboSettings> combo = comboSettings();
            const bool discardOutside = combo && combo->getComboDiscardOutsideWindow();
            std::shared_ptr<GLOBAL::ResponseEPC> read = comboToTagRead(message);
            if (!read) {
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!inProgress && discardOutside) {
                return;
            }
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
    if (startedSkipping) {
        GLOBAL::log("COMBO QUEUE: skipping reads", GLOBAL::WARNING);
    }
    if (passNow) {
        FilteredDMWorker::push(passNow);
    }
}

void DMCombo::startReading() {
    bool alreadyRunning = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        alreadyRunning = inProgress;
        inProgress = true;
    }
    if (alreadyRunning) {
        GLOBAL::log("Combo analysis is still in progress", GLOBAL::DEBUG);
        return;
    }
    FilteredDMWorker::startReading();
}

void DMCombo::stopReading() {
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A second stop that waited beside this one finds the window closed by the first.
        if (inProgress) {
            inProgress = false;
            chosen = takeChosenLocked(policy, dropped);
            closed = true;
        }
    }
    if (!closed) {
        GLOBAL::log("Combo analysis has not started", GLOBAL::DEBUG);
        return;
    }
    passOn(chosen, dropped);
    FilteredDMWorker::stopReading();
}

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
    tags.clear();
    combos.clear();
    questionMark = false;
    dropped = skipped;
    skipped = 0;
    return chosen;
}

void DMCombo::passOn(const Reads& chosen, std::uint64_t dropped) {
    if (dropped != 0) {
        GLOBAL::log("COMBO QUEUE: " + std::to_string(dropped) + " reads skipped", GLOBAL::WARNING);
    }
    for (const auto& read : chosen) {
        FilteredDMWorker::push(read);
    }
}

}  // namespace DM_Subsystem
