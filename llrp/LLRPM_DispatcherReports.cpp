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
        std::shared_ptr<INTERFACES::IContext> current = getContext();
        std::shared_ptr<INTERFACES::ISystemSettings> system = current ? current->getSystemSettings() : nullptr;
        LocalTimeZone zone;
        zone.select(system ? system->getSystemLocalTimezone() : std::string("UTC"));
        std::vector<std::shared_ptr<GLOBAL::Object>> batch;
        for (auto& read : reads) {
            read->setLocalTime(zone.toLocal(static_cast<std::int64_t>(read->getTimestamp() / 1000000u)));
            batch.push_back(std::move(read));
        }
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
        std::shared_ptr<INTERFACES::IContext> current = getContext();
        std::shared_ptr<INTERFACES::ISystemSettings> system = current ? current->getSystemSettings() : nullptr;
        timeZone.select(system ? system->getSystemLocalTimezone() : std::string("UTC"));
    }
    for (auto& read : tagReads) {
        const auto seconds = static_cast<std::int64_t>(read->getTimestamp() / 1000000u);
        read->setLocalTime(timeZone.toLocal(seconds));
        heldReads.push_back(std::move(read));
    }
    tagReads.clear();
    if (!holdingReads || heldReads.size() >= MAX_HELD_READS) {
        sendReadsToDataProcessing(heldReads);
    }
}

}  // namespace LLRPM_Subsystem
