// tavelin-demo: the tag path as far as it is built today. Connects to an LLRP reader (the
// simulator on a development machine), asks for its capabilities, runs one inventory and
// turns each tag report into a GLOBAL::ResponseEPC that travels over the bus to a console
// output, which prints one line per read. It stands in for the program until the program
// exists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/Dispatcher.h"
#include "core/Logger.h"
#include "core/ResponseEPC.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"

namespace {

const char* usage = "usage: tavelin-demo [--host 127.0.0.1] [--port 5084] [--seconds 5]\n";

// Writes two lowercase digits per byte, the high half first, so the bytes 0xE2 0x05 become "e205".
// Zero bytes give an empty string.
std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
    }
    return text;
}

// Prints every tag read it receives, the way a text output would.
class ConsoleOutput : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        // static_cast checks nothing at run time, so the type has to be tested before the message
        // is read as a ResponseEPC.
        if (message->getType() != GLOBAL::RESPONSE_EPC) return;
        const auto& read = static_cast<const GLOBAL::ResponseEPC&>(*message);
        std::cout << read.getEpc() << "  antenna " << read.getAntenna() << "  rssi " << read.getPeakRssi()
                  << "  " << read.getTimestampText() << std::endl;
        // main() takes its closing line and its exit status from this count.
        ++count;
    }
    long count = 0;
};

// Describes an inventory that starts as soon as the ROSpec is enabled and ends by itself after
// durationMs, so main() sends no stop message.
LLRP::CROSpec inventorySpec(std::uint32_t id, std::uint32_t durationMs) {
    LLRP::CROSpec spec;
    spec.ROSpecID = id;
    spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = LLRP::StartTrigger_Immediate;
    spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = LLRP::StopTrigger_Duration;
    spec.ROBoundarySpec.ROSpecStopTrigger.DurationTriggerValue = durationMs;
    LLRP::CAISpec ai;
    ai.AntennaIDs = {0};  // every antenna
    LLRP::CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = 1;
    inventory.ProtocolID = 1;
    ai.InventoryParameterSpec.push_back(inventory);
    spec.AISpec.push_back(ai);
    LLRP::CROReportSpec report;
    report.ROReportTrigger = 2;
    report.N = 1;
    // These three fields are the ones main() copies into each read. A field left out of the report
    // would show up there as 0.
    report.TagReportContentSelector.EnableAntennaID = true;
    report.TagReportContentSelector.EnablePeakRSSI = true;
    report.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    spec.ROReportSpec = report;
    return spec;
}

// Takes ownership of the message and frees it whether or not the send succeeds, so the caller must
// not touch the pointer afterwards. True means that the link returned 1.
bool sendOwned(LLRPM_Subsystem::ReaderConnection& link, LLRP::CMessage* message) {
    std::unique_ptr<LLRP::CMessage> owned(message);
    return link.sendMessage(owned.get()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 5084;
    int seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options come in pairs of name and value, so a name in last place, even a known one, ends
        // with the usage text and status 2.
        if (i + 1 >= argc) {
            std::cerr << usage;
            return 2;
        }
        const std::string value = argv[++i];
        // An unknown option is thrown into the same handler that catches std::stoi's exceptions
        // for text that is no number or does not fit an int, so each of these gives the usage
        // text.
        try {
            if (arg == "--host") host = value;
            else if (arg == "--port") port = std::stoi(value);
            else if (arg == "--seconds") seconds = std::stoi(value);
            else throw std::invalid_argument(arg);
        } catch (const std::exception&) {
            std::cerr << usage;
            return 2;
        }
    }

    GLOBAL::Logger::getInstance()->configure(GLOBAL::INFO, std::make_unique<GLOBAL::ConsoleLogger>(GLOBAL::INFO));

    LLRPM_Subsystem::ReaderConnection link(host, static_cast<std::uint16_t>(port));
    if (link.connect() != 1) {
        std::cerr << "cannot connect to the reader at " << host << ":" << port << std::endl;
        return 1;
    }

    INTERFACES::Dispatcher bus;
    ConsoleOutput console;
    bus.attach(&console);

    // No answer is awaited between these sends. The replies arrive in the receive loop below,
    // which prints the capabilities and passes over the other replies.
    sendOwned(link, LLRP_Subsystem::makeGetReaderCapabilities());
    auto addSpec = new LLRP::CADD_ROSPEC();
    addSpec->ROSpec = inventorySpec(1, static_cast<std::uint32_t>(seconds) * 1000);
    // Old ROSpecs are deleted before the new one is added, so one left under the same ID cannot
    // clash with it. Enabling comes last because it sets off the immediate start trigger, and its
    // ID must match the 1 given to inventorySpec().
    sendOwned(link, LLRP_Subsystem::makeDeleteAllROSpecs());
    sendOwned(link, addSpec);
    sendOwned(link, LLRP_Subsystem::makeEnableROSpec(1));

    // Listens one second longer than the inventory runs, so that its last reports can still
    // arrive: 5 seconds of reading give 6 of listening.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 1);
    while (std::chrono::steady_clock::now() < end && link.isConnected()) {
        std::unique_ptr<LLRP::CMessage> message(link.receiveMessage(200));
        // Without a message the loop goes back to its condition, so the end time and a lost link
        // are noticed even when no tag is seen.
        if (!message) continue;
        if (message->getType() == LLRP::GET_READER_CAPABILITIES_RESPONSE) {
            const auto& caps = static_cast<const LLRP::CGET_READER_CAPABILITIES_RESPONSE&>(*message);
            if (caps.GeneralDeviceCapabilities) {
                std::cout << "reader model " << caps.GeneralDeviceCapabilities->ModelName << ", "
                          << caps.GeneralDeviceCapabilities->MaxNumberOfAntennaSupported << " antennas" << std::endl;
            }
            continue;
        }
        if (message->getType() != LLRP::RO_ACCESS_REPORT) continue;
        const auto& report = static_cast<const LLRP::CRO_ACCESS_REPORT&>(*message);
        for (const LLRP::CTagReportData& tag : report.TagReportData) {
            // Each tag gets an object of its own, so an observer that keeps the shared pointer
            // does not see it overwritten by the next tag.
            auto read = std::make_shared<GLOBAL::ResponseEPC>();
            // A 96-bit EPC has its own field of 12 bytes and gives 24 digits, while other lengths
            // come in EPCData. With neither present the read goes out without an EPC being set.
            if (tag.EPC_96) read->setEpc(hex(tag.EPC_96->data(), tag.EPC_96->size()));
            else if (tag.EPCData) read->setEpc(hex(tag.EPCData->EPC.bytes.data(), tag.EPCData->EPC.bytes.size()));
            // A value missing from the report becomes 0, so a printed 0 can also mean that the
            // reader did not send it.
            read->setAntenna(tag.AntennaID.value_or(0));
            read->setPeakRssi(tag.PeakRSSI.value_or(0));
            read->setTimestamp(tag.FirstSeenTimestampUTC.value_or(0));
            bus.send(read, 0, true);
        }
    }
    link.disconnect();
    std::cout << console.count << " tag reads" << std::endl;
    // A run that connects but sees no tag gives status 1, the same as a failed connection.
    return console.count > 0 ? 0 : 1;
}
