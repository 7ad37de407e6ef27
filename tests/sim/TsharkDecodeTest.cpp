// A second opinion on our LLRP bytes from a decoder nobody here wrote: a simulator
// conversation is written as a capture file and decoded by tshark's LLRP dissector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/Process.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/SimulatedReader.h"

using namespace LLRP;

namespace {

constexpr std::uint16_t LLRP_PORT = 5084;
constexpr std::uint16_t CLIENT_PORT = 40000;

// Writes a classic pcap of raw IPv4 packets, one TCP stream between a client and a
// reader on the LLRP port, with consistent sequence numbers so that tshark reassembles.
class PcapWriter {
public:
    // Writes the 24-byte global header: magic number, format version 2.4, two zero fields, the
    // largest record size and the link type. It must come before any packet record.
    explicit PcapWriter(const std::string& path) : out(path, std::ios::binary) {
        put32(0xA1B2C3D4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(101);  // LINKTYPE_RAW: each record starts with the IPv4 header
    }

    // The dissector needs the stream's start to follow it, so this is called once, before data().
    // The two SYN segments each use up one sequence number, and data then starts at 1001 for the
    // client and 5001 for the reader.
    void handshake() {
        segment(true, {}, 0x02);   // SYN
        segment(false, {}, 0x12);  // SYN ACK
        segment(true, {}, 0x10);   // ACK
    }

    void data(bool fromClient, const std::vector<std::uint8_t>& bytes) {
        // Cuts the bytes into pieces of at most 1400, the size of an ordinary network packet: 3000
        // bytes become 1400, 1400 and 200. An empty vector writes no packet.
        for (std::size_t at = 0; at < bytes.size(); at += 1400) {
            std::vector<std::uint8_t> piece(bytes.begin() + static_cast<long>(at),
                                            bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1400)));
            segment(fromClient, piece, 0x18);  // PSH ACK
        }
    }

    // Stream errors stick, so one check after the last packet also covers earlier writes that
    // failed.
    bool good() const { return out.good(); }

private:
    // Builds one packet in p, a 20-byte IPv4 header, a 20-byte TCP header and the payload, then
    // writes it behind its record header. The order of the pushes is the layout on the wire, most
    // significant byte first.
    void segment(bool fromClient, const std::vector<std::uint8_t>& payload, std::uint8_t flags) {
        std::vector<std::uint8_t> p;
        const std::uint16_t total = static_cast<std::uint16_t>(20 + 20 + payload.size());
        auto b16 = [&](std::uint16_t v) {
            p.push_back(static_cast<std::uint8_t>(v >> 8));
            p.push_back(static_cast<std::uint8_t>(v));
        };
        auto b32 = [&](std::uint32_t v) {
            b16(static_cast<std::uint16_t>(v >> 16));
            b16(static_cast<std::uint16_t>(v));
        };
        // 0x45 is IP version 4 with a header of five 32-bit words. Further down, 0x4000 forbids
        // fragmenting, 64 is the time to live, 6 means TCP, and the two zeros hold the place of
        // the checksum.
        p.insert(p.end(), {0x45, 0x00});
        b16(total);
        b16(ipId++);
        b16(0x4000);
        p.insert(p.end(), {64, 6, 0, 0});
        const std::uint32_t client = 0x7F000001, reader = 0x7F000002;
        b32(fromClient ? client : reader);
        b32(fromClient ? reader : client);
        // The IPv4 header checksum: the ten 16-bit words are added, carries are folded back into
        // the low 16 bits, and the complement is stored. It has to run while bytes 10 and 11 are
        // still zero and before the TCP header is added.
        std::uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += (p[i] << 8) | p[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        p[10] = static_cast<std::uint8_t>(~sum >> 8);
        p[11] = static_cast<std::uint8_t>(~sum);
        // A reference, so the addition further down moves the sender's own counter. The
        // acknowledgement is the other side's counter, which says that all it has sent so far has
        // arrived.
        std::uint32_t& seq = fromClient ? clientSeq : readerSeq;
        std::uint32_t ack = fromClient ? readerSeq : clientSeq;
        b16(fromClient ? CLIENT_PORT : LLRP_PORT);
        b16(fromClient ? LLRP_PORT : CLIENT_PORT);
        b32(seq);
        // The opening SYN has nothing to acknowledge yet, so its field is zero.
        b32(flags == 0x02 ? 0 : ack);
        p.push_back(0x50);
        p.push_back(flags);
        b16(65535);
        b16(0);  // checksum: not verified by tshark by default
        b16(0);
        p.insert(p.end(), payload.begin(), payload.end());
        // The next segment of this side starts after this payload. A SYN counts as one byte
        // although it carries none; leaving out that 1 would put the numbers out of step with the
        // data.
        seq += static_cast<std::uint32_t>(payload.size()) + ((flags & 0x02) ? 1 : 0);
        put32(seconds);
        // Each packet is one microsecond later than the one before, which keeps the capture in
        // time order without using a clock.
        put32(micros++);
        put32(static_cast<std::uint32_t>(p.size()));
        // Captured length and original length are equal, since no packet is cut.
        put32(static_cast<std::uint32_t>(p.size()));
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }

    void put16(std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }
    // File fields go out in the machine's own byte order, unlike the packet bytes. The magic
    // number at the start tells a pcap reader which order that is.
    void put32(std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }

    std::ofstream out;
    std::uint32_t clientSeq = 1000, readerSeq = 5000;
    std::uint16_t ipId = 1;
    std::uint32_t seconds = 1700000000, micros = 0;
};

// A spec that uses many nested and Impinj parameters at once, so that the dissector gets to check
// the encoding of each. Its duration trigger ends it after 150 ms.
CROSpec fullSpec() {
    CROSpec spec;
    spec.ROSpecID = 103;
    spec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType = StartTrigger_Immediate;
    spec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType = StopTrigger_Duration;
    spec.ROBoundarySpec.ROSpecStopTrigger.DurationTriggerValue = 150;
    CAISpec ai;
    ai.AntennaIDs = {1, 2};
    CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = 1;
    inventory.ProtocolID = 1;
    CAntennaConfiguration antenna;
    antenna.AntennaID = 1;
    antenna.RFReceiver = CRFReceiver{1};
    antenna.RFTransmitter = CRFTransmitter{0, 1, 81};
    CC1G2InventoryCommand command;
    CC1G2Filter filter;
    filter.T = 1;
    filter.C1G2TagInventoryMask.MB = 1;
    filter.C1G2TagInventoryMask.Pointer = 32;
    // Twelve bits need two bytes, and the last four bits are padding: the mask is the hex digits
    // ABC.
    filter.C1G2TagInventoryMask.TagMask = BitArray{12, {0xAB, 0xC0}};
    filter.C1G2TagInventoryStateUnawareFilterAction = CC1G2TagInventoryStateUnawareFilterAction{0};
    command.C1G2Filter.push_back(filter);
    command.C1G2RFControl = CC1G2RFControl{1, 0};
    CC1G2SingulationControl singulation;
    singulation.Session = 2;
    singulation.TagPopulation = 32;
    command.C1G2SingulationControl = singulation;
    command.Custom.push_back(CImpinjInventorySearchMode{2});
    command.Custom.push_back(CImpinjLowDutyCycle{0, 0, 0});
    CImpinjFixedFrequencyList fixed;
    fixed.FixedFrequencyMode = 2;
    fixed.ChannelList = {1, 4};
    command.Custom.push_back(fixed);
    antenna.C1G2InventoryCommand.push_back(command);
    inventory.AntennaConfiguration.push_back(antenna);
    ai.InventoryParameterSpec.push_back(inventory);
    spec.AISpec.push_back(ai);
    spec.Custom.push_back(CImpinjLoopSpec{1});
    CROReportSpec report;
    report.ROReportTrigger = 2;
    report.N = 3;
    report.TagReportContentSelector.EnableAntennaID = true;
    report.TagReportContentSelector.EnablePeakRSSI = true;
    report.TagReportContentSelector.EnableFirstSeenTimestamp = true;
    CImpinjTagReportContentSelector impinj;
    impinj.ImpinjEnableRFPhaseAngle.emplace();
    impinj.ImpinjEnableRFPhaseAngle->Mode = 1;
    impinj.ImpinjEnablePeakRSSI.emplace();
    impinj.ImpinjEnablePeakRSSI->Mode = 1;
    impinj.ImpinjEnableTxPower.emplace();
    impinj.ImpinjEnableTxPower->Mode = 1;
    report.Custom.push_back(impinj);
    spec.ROReportSpec = report;
    return spec;
}

// Checks one fixed path, so a tshark installed elsewhere counts as absent.
bool tsharkAvailable() { return ::access("/usr/bin/tshark", X_OK) == 0; }

// Holds a whole client conversation with the simulator, writes the recorded frames as a capture,
// lets tshark decode it, and then searches the text output for missing messages and for
// complaints. The client never reads the replies; the test waits on what the simulator has sent.
TEST(TsharkDecodeTest, SimulatorConversationDecodesWithoutMalformedFrames) {
    if (!tsharkAvailable()) {
        // CI installs it and asks for the check; a developer machine without it skips.
        ASSERT_EQ(std::getenv("TAVELIN_REQUIRE_TSHARK"), nullptr) << "tshark is required but not installed";
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh installs it)";
    }
    test_support::SimulatorSetup setup;
    setup.profile.hubs.push_back({"HUB-1", "1.0", "A", 2, 0});
    setup.tags = {SIM::SimTag{{0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0x00, 0x00, 0x00, 0x01}, 1, -58, 1024, 3000, 200},
                  SIM::SimTag{{0xE2, 0x80, 0x11, 0x60, 0x60, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07},
                              2, -66, 300, 2500, 200}};
    std::string error;
    const auto sim = test_support::startSimulator(setup, error);
    ASSERT_TRUE(sim) << error;
    LLRPM_Subsystem::ReaderConnection link("127.0.0.1", sim->getPort(), 1000);
    ASSERT_EQ(link.connect(), 1);

    // Owns the requests. The make functions return bare pointers, which the loop below wraps, and
    // sendMessage gets only a borrowed pointer.
    std::vector<std::unique_ptr<CMessage>> requests;
    using namespace LLRP_Subsystem;
    for (CMessage* m : {makeImpinjEnableExtensions(), makeResetToFactoryDefault(), makeGetReaderCapabilities(),
                        makeGetReaderConfig(), makeEnableROSpecEvents(), makeConfigureGPI(1, 80), makeEnableGPIs({1, 2}),
                        makeSetGPO(2, true), makeResetGPOs(), makeSetGPOPulse(true, 3, 500),
                        makeSetGPONetworkStatus(true, 4), makeGetGPIStates(), makeDeleteAllAccessSpecs()}) {
        requests.emplace_back(m);
    }
    auto add = std::make_unique<CADD_ROSPEC>();
    add->ROSpec = fullSpec();
    // This message is built by hand, so its id is set here.
    add->setMessageID(takeMessageId());
    requests.push_back(std::move(add));
    requests.emplace_back(makeEnableROSpec(103));
    for (auto& r : requests) ASSERT_EQ(link.sendMessage(r.get()), 1);
    // Waits for a real report before going on, so that the conversation is sure to contain tag
    // data.
    ASSERT_TRUE(sim->waitForSent(RO_ACCESS_REPORT, 3000));
    sim->setGpi(1, true);
    ASSERT_TRUE(sim->sendKeepalive());
    // Sent without reading the keepalive first; what matters is that both message types appear in
    // the recording.
    CKEEPALIVE_ACK ack;
    ASSERT_EQ(link.sendMessage(&ack), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // let the ROSpec end
    std::unique_ptr<CMessage> stop(makeStopROSpec(103));
    std::unique_ptr<CMessage> remove(makeDeleteAllROSpecs());
    ASSERT_EQ(link.sendMessage(stop.get()), 1);
    ASSERT_EQ(link.sendMessage(remove.get()), 1);
    ASSERT_TRUE(sim->waitForSent(DELETE_ROSPEC_RESPONSE, 2000));
    link.disconnect();

    // Taken after the disconnect, so the stop and delete exchange is in it.
    const auto frames = sim->conversation();
    std::set<std::uint16_t> types;
    // The message type is the low 10 bits of the first two header bytes; the bits above hold the
    // version. For example 0x04 0x3D is type 61, and 0x07 0xFF is 1023.
    for (const auto& f : frames) types.insert(static_cast<std::uint16_t>(((f.bytes[0] & 3) << 8) | f.bytes[1]));
    // Guards the coverage of the test: decoding without complaints would say little if one of
    // these kinds had never been sent.
    for (std::uint16_t t : {GET_READER_CAPABILITIES_RESPONSE, GET_READER_CONFIG_RESPONSE, ADD_ROSPEC, RO_ACCESS_REPORT,
                            READER_EVENT_NOTIFICATION, KEEPALIVE, KEEPALIVE_ACK, CUSTOM_MESSAGE}) {
        EXPECT_TRUE(types.count(t)) << "no message of type " << t << " in the conversation";
    }

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/tavelin-tshark-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string capture = std::string(dir) + "/llrp.pcap";
    {
        // The inner block closes the file when the writer goes out of scope. Without it, the last
        // packets could still be in the stream's buffer when tshark reads the capture.
        PcapWriter pcap(capture);
        pcap.handshake();
        for (const auto& f : frames) pcap.data(f.fromClient, f.bytes);
        ASSERT_TRUE(pcap.good());
    }
    GLOBAL::PosixProcessRunner runner;
    // The -d rule names LLRP as the protocol on this port, desegmenting joins messages longer than
    // one 1400-byte piece, and -V prints the full tree that the searches below depend on.
    const auto result = runner.run({"tshark", "-n", "-r", capture, "-d", "tcp.port==" + std::to_string(LLRP_PORT) + ",llrp",
                                    "-o", "tcp.desegment_tcp_streams:TRUE", "-V"},
                                   "", true);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exitCode, 0);
    // Reached only when tshark ran and returned 0; after a failed run the capture stays on disk.
    if (std::getenv("TAVELIN_KEEP_CAPTURE") == nullptr) {
        std::remove(capture.c_str());
        ::rmdir(dir);
    }

    // Every LLRP message we produced must have been seen by the dissector.
    std::size_t decoded = 0;
    // Each hit is one decoded message heading. The ++at steps past the start of the hit, or find
    // would return the same position forever.
    for (std::size_t at = 0; (at = result.output.find("Low Level Reader Protocol", at)) != std::string::npos; ++at) {
        ++decoded;
    }
    EXPECT_GE(decoded, frames.size());

    // Impinj parameters that tshark 4.0 does not know; it may flag them, nothing else.
    const std::set<unsigned> unknownToTshark{68, 69, 70, 71, 72, 73, 74, 75};
    std::istringstream lines(result.output);
    std::string line;
    std::vector<std::string> complaints;
    const std::regex subtype(R"(Impinj parameter subtype: .*\((\d+)\))");
    // The Impinj subtype whose lines are being read, or 0 outside of one. As 0 is not in the set
    // above, a complaint about a standard parameter always counts.
    unsigned lastSubtype = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, subtype)) {
            lastSubtype = static_cast<unsigned>(std::stoul(m[1]));
        } else if (line.find("TLV Parameter:") != std::string::npos || line.find("TV Parameter") != std::string::npos) {
            lastSubtype = 0;  // a complaint belongs to the parameter opened last
        }
        const bool bad = line.find("Malformed") != std::string::npos || line.find("Expert Info (Error") != std::string::npos;
        // After a line with subtype (70) a malformed note is let through; once another parameter
        // opens, the same note is collected.
        if (bad && !unknownToTshark.count(lastSubtype)) complaints.push_back(line);
    }
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(complaints.empty()) << complaints.size() << " complaints, first: " << complaints.front() << "\n"
                                    << result.output.substr(0, 4000);
}

}  // namespace
