/*
 * Sorts bus messages by type, gathers tag records and marker lines in a ring and has the derived
 * output drain that ring into reports. A record leaves by the tag count in addRecord, by a status
 * in handleStatus, or by the loop in run, which addRecord wakes through dataFlag. These paths meet
 * in forwardCollection, called with stateMutex held, and closeCollection leaves the same way.
 */
#include "outputs/CollectingOutput.h"

#include <chrono>

#include "core/Logger.h"
#include "modes/IContext.h"

namespace Collecting_Subsystem {

namespace {

// A text shorter than the prefix compares unequal, so "<STO" does not pass for "<STOP>".
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// The parameter skipMessage is moved from before outputName is built, hence this->, which reads
// the member. That relies on skipMessage being declared before outputName in the class. A message
// without a space becomes the name whole.
CollectingOutput::CollectingOutput(std::string periodThreadName, std::string skipMessage, const Config& defaults)
    : config(defaults),
      skipMessage(std::move(skipMessage)),
      outputName(this->skipMessage.substr(0, this->skipMessage.find(' '))),
      periodThread(std::move(periodThreadName)) {}

bool CollectingOutput::adoptContext(const std::shared_ptr<GLOBAL::Object>& message) {
    auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message);
    if (!received) {
        return false;
    }
    std::lock_guard<std::mutex> lock(applyMutex);
    std::lock_guard<std::mutex> state(stateMutex);
    context = std::move(received);
    return true;
}

void CollectingOutput::collect(const std::shared_ptr<GLOBAL::Object>& message) {
    switch (message->getType()) {
        case GLOBAL::RESPONSE_EPC:
            // With exactly 5000 records waiting a read still enters; with 5001 it is turned away
            // and counted.
            if (ring.size() > kTagAdmissionLimit) {
                GLOBAL::log(skipMessage, GLOBAL::DEBUG);
                skippedReads.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            addRecord(std::static_pointer_cast<GLOBAL::Response>(message), true);
            break;
        case GLOBAL::RESPONSE_STATUS:
            handleStatus(std::static_pointer_cast<GLOBAL::Response>(message));
            break;
        case GLOBAL::RESPONSE_LOGGER:
            addRecord(std::static_pointer_cast<GLOBAL::Response>(message), false);
            break;
        default:
            break;
    }
}

void CollectingOutput::forwardCollection() {
    forwardMessageToRunner();
    // Reads the full ring turned away are said once for the collection they missed, at a
    // level the default log shows: the output loses them.
    const unsigned skipped = skippedReads.exchange(0, std::memory_order_relaxed);
    if (skipped > 0) {
        GLOBAL::log(outputName + ": " + std::to_string(skipped) + " read(s) skipped, beyond the " +
                        std::to_string(kTagAdmissionLimit) + " records a collection holds",
                    GLOBAL::ERROR);
    }
}

void CollectingOutput::forwardCollected() {
    if (formatter && !ring.empty()) {
        forwardCollection();
    }
}

void CollectingOutput::closeCollection() {
    forwardCollected();
    recordCounter = 0;
    config.collecting = false;
}

void CollectingOutput::closeForStop() {
    std::lock_guard<std::mutex> apply(applyMutex);
    // This comes before stateMutex is taken: run needs that mutex to finish a forward, so waiting
    // for the thread while holding it could block both.
    stopPeriodThread();
    std::lock_guard<std::mutex> lock(stateMutex);
    closeCollection();
}

std::size_t CollectingOutput::countReads(const std::vector<std::shared_ptr<GLOBAL::Response>>& records) {
    std::size_t reads = 0;
    for (const auto& record : records) {
        if (record && record->getType() == GLOBAL::RESPONSE_EPC) ++reads;
    }
    return reads;
}

// Takes stateMutex itself, so the caller must not hold it. Records in the ring and
// config.collecting stay as they are.
void CollectingOutput::stopCollecting() {
    stopPeriodThread();
    std::lock_guard<std::mutex> lock(stateMutex);
    recordCounter = 0;
}

void CollectingOutput::stopPeriodThread() {
    periodThread.stop([this] {
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            dataFlag = true;
        }
        dataCondition.notify_all();
        // Holding periodMutex keeps the notification from falling between the sleeper's check of
        // isRunning and its wait, where it would be missed and the full period slept out.
        std::lock_guard<std::mutex> lock(periodMutex);
        periodCondition.notify_all();
    });
}

void CollectingOutput::startThread() {
    // A flag left set by the last stop only costs one look at the ring.
    periodThread.start([this] { run(); });
}

void CollectingOutput::addRecord(const std::shared_ptr<GLOBAL::Response>& record, bool isTag) {
    if (!record) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!config.collecting) {
            return;
        }
        ring.push(record);
        switch (config.transferCondition) {
            case 2:
                // Marker lines travel along uncounted: with tagCount 3, two tags, a marker and a
                // third tag leave as one report of four records.
                if (isTag && ++recordCounter == config.tagCount) {
                    forwardCollection();
                    recordCounter = 0;
                }
                break;
            case 1:
                wake = true;
                break;
            default:
                break;
        }
    }
    if (wake) {
        {
            std::lock_guard<std::mutex> lock(dataMutex);
            dataFlag = true;
        }
        dataCondition.notify_one();
    }
}

void CollectingOutput::handleStatus(const std::shared_ptr<GLOBAL::Response>& record) {
    if (!record) {
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!config.collecting || config.transferCondition != 0) {
        return;
    }
    const std::string text = record->toString();
    if (startsWith(text, "<STOP>") || startsWith(text, "<ABORT>")) {
        forwardCollection();
    }
}

// The first record goes out at once and the period follows. With 10 seconds, a record at 0 is
// forwarded immediately, those at 3 and 7 leave together at 10, and an empty ring at 20 sends the
// thread back to waiting on dataFlag.
void CollectingOutput::run() {
    while (periodThread.isRunning()) {
        {
            std::unique_lock<std::mutex> lock(dataMutex);
            dataCondition.wait(lock, [this] { return dataFlag; });
            dataFlag = false;
        }
        // The data mutex is not held while forwarding and sleeping: collecting never waits.
        while (periodThread.isRunning() && !ring.empty()) {
            int period;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                forwardCollection();
                period = config.periodSeconds;
            }
            std::unique_lock<std::mutex> lock(periodMutex);
            periodCondition.wait_for(lock, std::chrono::seconds(period), [this] { return !periodThread.isRunning(); });
        }
    }
}

}  // namespace Collecting_Subsystem
