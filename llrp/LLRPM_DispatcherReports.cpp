// LLRP manager: the tag path, from a decoded report to the records data processing takes.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ResponseEPC.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPMessage.h"
#include "modes/IContext.h"
#include "settings/ISystemSettings.h"

namespace LLRPM_Subsystem {

namespace {

// The reader reports UTC; records carry the local time of the configured zone.
void selectZoneOf(LocalTimeZone& zone, const std::shared_ptr<INTERFACES::IContext>& context) {
    std::shared_ptr<INTERFACES::ISystemSettings> system = context ? context->getSystemSettings() : nullptr;
    zone.select(system ? system->getSystemLocalTimezone() : std::string("UTC"));
}

// Stamps each read with its local time and moves it to the end of `out`.
void stampInto(std::vector<std::shared_ptr<INTERFACES::IEPC>>& reads, LocalTimeZone& zone,
               std::vector<std::shared_ptr<GLOBAL::Object>>& out) {
    for (auto& read : reads) {
        read->setLocalTime(zone.toLocal(static_cast<std::int64_t>(read->getTimestamp() / 1000000u)));
        out.push_back(std::move(read));
    }
    reads.clear();
}

}  // namespace

void LLRPM_Dispatcher::processMessage(const LLRP::CMessage& message) {
    if (message.getType() == LLRP::RO_ACCESS_REPORT) {
        deliverReport(message);
        return;
    }
    // What the message leads to (a marker, a GPI record, a stop) comes after the reads
    // that arrived before it.
    sendReadsToDataProcessing(heldReads);
    handleMessage(message);
}

void LLRPM_Dispatcher::deliverReport(const LLRP::CMessage& message) {
    const std::thread::id owner = readerThreadId.load();
    if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
        std::vector<std::shared_ptr<INTERFACES::IEPC>> reads;
        protocol.parseROAccessReport(message, reads);
        if (reads.empty()) {
            return;
        }
        LocalTimeZone zone;
        selectZoneOf(zone, getContext());
        std::vector<std::shared_ptr<GLOBAL::Object>> batch;
        stampInto(reads, zone, batch);
        sendReadsToDataProcessing(batch);
        return;
    }
    tagReads.clear();
    protocol.parseROAccessReport(message, tagReads);
    if (tagReads.empty()) {
        return;
    }
    if (heldReads.empty()) {
        // The zone is taken once for the reads handed on together: they arrived at once
        // and share one configuration.
        selectZoneOf(timeZone, getContext());
    }
    stampInto(tagReads, timeZone, heldReads);
    if (!holdingReads || heldReads.size() >= MAX_HELD_READS) {
        sendReadsToDataProcessing(heldReads);
    }
}

}  // namespace LLRPM_Subsystem
