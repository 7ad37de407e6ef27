// The decoding side of the protocol adapter: reports, events and answers of the reader.
// Runs on the LLRP receive thread; reads the message it is given and keeps nothing.

#include <memory>
#include <string>
#include <vector>

#include "core/ReadingWindow.h"
#include "core/ResponseEPC.h"
#include "llrp/CapabilitiesImport.h"
#include "llrp/LLRPMessage.h"
#include "llrp/LLRPProtocol.h"
#include "modes/IContext.h"
#include "settings/BasicHubSettings.h"
#include "settings/ContextCapabilities.h"
#include "settings/IRFIDSettings.h"

namespace LLRP_Subsystem {

namespace {

// The EPC as lower-case hexadecimal, written straight into the record (no text between).
void setEpcOf(GLOBAL::ResponseEPC& read, const LLRP::CTagReportData& tag) {
    // EPC_96 wins when a report carries both forms. With neither, the record's EPC is left as it
    // was constructed.
    if (tag.EPC_96) {
        read.setEpcHex(tag.EPC_96->data(), tag.EPC_96->size());
        return;
    }
    if (tag.EPCData) {
        // Only whole bytes: bits beyond the last complete byte are dropped.
        std::size_t whole = tag.EPCData->EPC.bitCount / 8;
        // The declared bit count is limited to the bytes really held. A bitCount of 100 gives 100
        // / 8 = 12 whole bytes; if the vector holds only 10, then 10 are read and the access stays
        // inside it.
        if (whole > tag.EPCData->EPC.bytes.size()) {
            whole = tag.EPCData->EPC.bytes.size();
        }
        read.setEpcHex(tag.EPCData->EPC.bytes.data(), whole);
    }
}

// Compares the type number before the static_cast, so a message of another type gives null instead
// of a wrong view. The compiler cannot check that T belongs to the number, so each call must name
// a matching pair.
template <typename T>
const T* as(const LLRP::CMessage& message, std::uint16_t type) {
    return message.getType() == type ? static_cast<const T*>(&message) : nullptr;
}

}  // namespace

// Appends to reads and leaves the entries already there. The result is 0 for a message of another
// type as well, so a caller learns from the size of reads whether anything was added.
int LLRPProtocol::parseROAccessReport(const LLRP::CMessage& message,
                                      std::vector<std::shared_ptr<INTERFACES::IEPC>>& reads) {
    const auto* report = as<LLRP::CRO_ACCESS_REPORT>(message, LLRP::RO_ACCESS_REPORT);
    if (report == nullptr) {
        return 0;
    }
    // Read once before the loop, so all records of one report carry the same window even if the
    // counter moves on meanwhile. Relaxed order gives the number only and no ordering with other
    // data.
    const std::uint64_t window = GLOBAL::readingWindowCounter.load(std::memory_order_relaxed);
    reads.reserve(reads.size() + report->TagReportData.size());
    // One allocator for the report: each copy of it counts on the recycler's shared count,
    // which the output threads count down as they let records go.
    const GLOBAL::RecyclingAllocator<GLOBAL::ResponseEPC> allocator(recordBlocks);
    for (const LLRP::CTagReportData& tag : report->TagReportData) {
        auto read = std::allocate_shared<GLOBAL::ResponseEPC>(allocator);
        setEpcOf(*read, tag);
        // The reader may omit each of these fields. An absent one leaves the record's value as
        // constructed, so it is not overwritten with a made-up reading.
        if (tag.PeakRSSI) read->setPeakRssi(*tag.PeakRSSI);
        if (tag.AntennaID) read->setAntenna(*tag.AntennaID);
        if (tag.FirstSeenTimestampUTC) read->setTimestamp(*tag.FirstSeenTimestampUTC);
        if (tag.ImpinjTxPower) read->setTxPower(tag.ImpinjTxPower->TxPower);
        if (tag.ImpinjRFPhaseAngle) read->setPhase(tag.ImpinjRFPhaseAngle->PhaseAngle);
        read->setReadingWindow(window);
        reads.push_back(std::move(read));
    }
    return 0;
}

// A message of another type, or one without event data, returns the info as constructed. One
// notification can carry several events, so the checks below are independent and may fill more
// than one field.
ReaderEventInfo LLRPProtocol::parseReaderEventNotification(const LLRP::CMessage& message) {
    ReaderEventInfo info;
    const auto* notification = as<LLRP::CREADER_EVENT_NOTIFICATION>(message, LLRP::READER_EVENT_NOTIFICATION);
    if (notification == nullptr || !notification->ReaderEventNotificationData) {
        return info;
    }
    const LLRP::CReaderEventNotificationData& data = *notification->ReaderEventNotificationData;
    if (data.ROSpecEvent) {
        // The start event (0) becomes 1 and the end event (1) becomes 2. Preemption (2) sets
        // nothing here.
        if (data.ROSpecEvent->EventType == 0) info.rospecEvent = 1;
        if (data.ROSpecEvent->EventType == 1) info.rospecEvent = 2;
    }
    if (data.GPIEvent) {
        const int port = data.GPIEvent->GPIPortNumber;
        // The port goes into the tens and the state into the units: port 3 gives 31 when the event
        // flag is set and 30 when it is not. Ports outside 1 to 4 leave gpiEvent as constructed.
        if (port >= 1 && port <= 4) {
            info.gpiEvent = port * 10 + (data.GPIEvent->GPIEvent ? 1 : 0);
        }
    }
    // For the two buffer events their presence alone counts; nothing inside them is read.
    info.bufferWarning = data.ReportBufferLevelWarningEvent.has_value();
    info.bufferOverflow = data.ReportBufferOverflowErrorEvent.has_value();
    return info;
}

// Gives the reader's own status code, 0 for success, for the answers to ADD_ROSPEC and
// ENABLE_ROSPEC. The -1 for other messages lies outside the StatusCode values, so it cannot be
// taken for an answer of the reader.
int LLRPProtocol::getResponseStatus(const LLRP::CMessage& message) {
    if (const auto* add = as<LLRP::CADD_ROSPEC_RESPONSE>(message, LLRP::ADD_ROSPEC_RESPONSE)) {
        return add->LLRPStatus.StatusCode;
    }
    if (const auto* enable = as<LLRP::CENABLE_ROSPEC_RESPONSE>(message, LLRP::ENABLE_ROSPEC_RESPONSE)) {
        return enable->LLRPStatus.StatusCode;
    }
    return -1;
}

int LLRPProtocol::parseReaderCapabilities(const LLRP::CMessage& message,
                                          std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto* answer =
        as<LLRP::CGET_READER_CAPABILITIES_RESPONSE>(message, LLRP::GET_READER_CAPABILITIES_RESPONSE);
    // The capabilities object must exist already: it is filled in place, not created here.
    if (answer == nullptr || !capabilities) {
        return -1;
    }
    return LLRPM_Subsystem::readReaderCapabilities(*capabilities, *answer);
}

// The result tells only whether a hub was reported: 1 if so, otherwise -1. Antennas and region may
// have been stored even when -1 comes back, so it does not mean that nothing changed.
int LLRPProtocol::parseReaderConfig(const LLRP::CMessage& message, std::shared_ptr<INTERFACES::IContext>& context,
                                    std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto* answer = as<LLRP::CGET_READER_CONFIG_RESPONSE>(message, LLRP::GET_READER_CONFIG_RESPONSE);
    if (answer == nullptr) {
        return -1;
    }
    // Every answer states the whole picture, so it replaces what an earlier one reported
    // instead of adding to it.
    if (context && !answer->AntennaProperties.empty()) {
        std::vector<int> connected;
        int number = 0;
        for (const LLRP::CAntennaProperties& antenna : answer->AntennaProperties) {
            ++number;
            if (antenna.AntennaConnected) connected.push_back(number);
        }
        context->setConnectedAntennas(connected);
    }
    if (answer->Custom.empty()) {
        return -1;
    }
    // Null without a context. The hubs are then still read and counted for the result, but stored
    // nowhere.
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid = context ? context->getRFIDSettings() : nullptr;
    std::vector<std::shared_ptr<INTERFACES::IHubSettings>> hubs;
    bool hubSeen = false;
    // Hubs are collected first and stored after the loop, while the region is applied at once.
    // Other custom parameters are skipped.
    for (const LLRP::CustomParameter& parameter : answer->Custom) {
        if (const auto* hub = std::get_if<LLRP::CImpinjHubConfiguration>(&parameter)) {
            auto settings = std::make_shared<GLOBAL::BasicHubSettings>();
            settings->setHubId(hub->HubID);
            settings->setConnected(hub->Connected);
            settings->setFault(hub->Fault);
            hubs.push_back(std::move(settings));
            hubSeen = true;
        } else if (const auto* region = std::get_if<LLRP::CImpinjSubRegulatoryRegion>(&parameter)) {
            if (capabilities) capabilities->setRegion(region->RegulatoryRegion);
        }
    }
    // The old hubs are cleared only when this answer named at least one, so an answer with just a
    // region does not wipe the list.
    if (hubSeen && rfid) {
        rfid->clearHubs();
        for (auto& hub : hubs) rfid->addHub(hub);
    }
    return hubSeen ? 1 : -1;
}

}  // namespace LLRP_Subsystem
