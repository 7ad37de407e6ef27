#include "dm/DataFilterPeak.h"

#include <string>
#include <utility>

#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IDataFilterSettings.h"

namespace DM_Subsystem {

DataFilterPeak::DataFilterPeak(const std::shared_ptr<INTERFACES::IDMWorker>& next, std::size_t heldLimit)
    : FilteredDMWorker(next), heldLimit(heldLimit == 0 ? 1 : heldLimit) {}

void DataFilterPeak::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = value;
    }
    FilteredDMWorker::setContext(std::move(value));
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
    bool startedSkipping = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (held.size() < heldLimit) {
            // Only a strictly stronger read replaces the candidate: of equals the first wins.
            if (held.empty() || read->getPeakRssi() > held[strongest]->getPeakRssi()) {
                strongest = held.size();
            }
            held.push_back(std::move(read));
        } else {
            // Full: the weaker of the two reads is the one given up. A new strongest read
            // takes its predecessor's place, ahead of every read that could equal it.
            if (read->getPeakRssi() > held[strongest]->getPeakRssi()) {
                held[strongest] = std::move(read);
            }
            startedSkipping = skipped == 0;
            ++skipped;
        }
    }
    if (startedSkipping) {
        GLOBAL::log("PEAK: skipping reads", GLOBAL::WARNING);
    }
}

void DataFilterPeak::stopReading() {
    releaseStrongest();
    FilteredDMWorker::stopReading();
}

void DataFilterPeak::releaseStrongest() {
    std::vector<std::shared_ptr<INTERFACES::IEPC>> window;
    std::shared_ptr<INTERFACES::IEPC> chosen;
    std::uint64_t dropped = 0;
    std::shared_ptr<INTERFACES::IContext> current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        window.swap(held);
        if (!window.empty()) {
            chosen = window[strongest];
        }
        strongest = 0;
        dropped = skipped;
        skipped = 0;
        current = context;
    }
    if (dropped != 0) {
        GLOBAL::log("PEAK: " + std::to_string(dropped) + " reads skipped", GLOBAL::WARNING);
    }
    const std::shared_ptr<INTERFACES::IDataFilterSettings> filter =
        current ? current->getDataFilterSettings() : nullptr;
    if (chosen && filter && filter->getPeakFilter() == 1) {
        FilteredDMWorker::push(chosen);
    }
}

std::size_t DataFilterPeak::heldCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
}

}  // namespace DM_Subsystem
