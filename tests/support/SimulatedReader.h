#pragma once

// The reader simulator on a loopback port, for the tests that talk to a reader.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"
#include "sim/ReaderSimulator.h"

namespace test_support {

struct SimulatorSetup {
    std::uint16_t port = 0;  // 0: a free one; the program itself needs the reader's own 5084
    SIM::ReaderProfile profile;
    std::vector<SIM::SimTag> tags;
    bool recordReports = true;  // off for long runs, whose record would only grow
};

// A started simulator; nullptr, with the reason in `error`, when it cannot listen.
inline std::unique_ptr<SIM::ReaderSimulator> startSimulator(const SimulatorSetup& setup, std::string& error) {
    SIM::SimulatorOptions options;
    options.port = setup.port;
    options.profile = setup.profile;
    options.recordReports = setup.recordReports;
    auto sim = std::make_unique<SIM::ReaderSimulator>(options);
    if (!sim->start(error)) return nullptr;
    if (!setup.tags.empty()) sim->setTags(setup.tags);
    return sim;
}

// The messages the simulator received from its clients, in order, by name; the ROSpec
// messages with the ROSpec ID: "ADD_ROSPEC 101", "STOP_ROSPEC 101", "DELETE_ROSPEC 0",
// "CLOSE_CONNECTION". A frame that does not decode shows as "undecodable".
inline std::vector<std::string> messagesReceivedBy(const SIM::ReaderSimulator& sim) {
    std::vector<std::string> out;
    for (const auto& bytes : sim.receivedFrames()) {
        LLRP::DecodeResult decoded = LLRP::decodeFrame(bytes, false);
        if (!decoded) {
            out.push_back("undecodable");
            continue;
        }
        const LLRP::CMessage& m = *decoded.message;
        std::string text = m.getName();
        switch (m.getType()) {
            case LLRP::ADD_ROSPEC:
                text += " " + std::to_string(static_cast<const LLRP::CADD_ROSPEC&>(m).ROSpec.ROSpecID);
                break;
            case LLRP::START_ROSPEC:
                text += " " + std::to_string(static_cast<const LLRP::CSTART_ROSPEC&>(m).ROSpecID);
                break;
            case LLRP::STOP_ROSPEC:
                text += " " + std::to_string(static_cast<const LLRP::CSTOP_ROSPEC&>(m).ROSpecID);
                break;
            case LLRP::DELETE_ROSPEC:
                text += " " + std::to_string(static_cast<const LLRP::CDELETE_ROSPEC&>(m).ROSpecID);
                break;
            default:
                break;
        }
        out.push_back(text);
    }
    return out;
}

// Of `messages`, those that end a reader's work and link (STOP_ROSPEC, DELETE_ROSPEC,
// CLOSE_CONNECTION), in their order.
inline std::vector<std::string> closingMessages(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (m.rfind("STOP_ROSPEC ", 0) == 0 || m.rfind("DELETE_ROSPEC ", 0) == 0 || m == "CLOSE_CONNECTION") {
            out.push_back(m);
        }
    }
    return out;
}

// A test with a simulated reader, started before each test as `readerSetup` says and
// stopped when the fixture goes (after the members of the derived fixture, which may hold
// links to it).
class SimulatedReaderTest : public ::testing::Test {
protected:
    void SetUp() override { startReader(readerSetup()); }

    virtual SimulatorSetup readerSetup() const { return {}; }

    // Starts a fresh simulator in place of the current one.
    void startReader(const SimulatorSetup& setup) {
        sim.reset();
        std::string error;
        sim = startSimulator(setup, error);
        ASSERT_TRUE(sim) << error;
    }

    // A link to the simulator, not yet connected; a short greeting time-out where the test
    // is not about the time-out itself.
    std::unique_ptr<LLRPM_Subsystem::ReaderConnection> linkToReader(int greetingTimeoutMs = 1000) const {
        return std::make_unique<LLRPM_Subsystem::ReaderConnection>("127.0.0.1", sim->getPort(), greetingTimeoutMs);
    }

    // Sends `message`, owned from here on, over `link`.
    void send(LLRP::CMessage* message) {
        std::unique_ptr<LLRP::CMessage> owned(message);
        ASSERT_NE(owned, nullptr);
        ASSERT_EQ(link->sendMessage(owned.get()), 1);
    }

    // The next message of `type` on `link` within the time (nullptr when none came); every
    // other message met on the way goes to `other`, or is dropped.
    std::unique_ptr<LLRP::CMessage> receiveNext(
        std::uint16_t type, int timeoutMs, const std::function<void(std::unique_ptr<LLRP::CMessage>)>& other = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<LLRP::CMessage> m(link->receiveMessage(50));
            if (!m) continue;
            if (m->getType() == type) return m;
            if (other) other(std::move(m));
        }
        return nullptr;
    }

    std::unique_ptr<SIM::ReaderSimulator> sim;
    // The test's own link to the simulator, where it needs one.
    std::unique_ptr<LLRPM_Subsystem::ReaderConnection> link;
};

}  // namespace test_support
