#pragma once

// The LLRP manager on a simulated reader: a manager that records what it sends on the bus,
// a bus standing in for the reader manager (the contexts' dispatcher), the reader's frames
// as short texts, and real contexts of every mode.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "llrp/LLRPMessage.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/IGPOSettings.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/Waiting.h"

namespace ManagerTest {

using Clock = std::chrono::steady_clock;
using test_support::eventually;
using test_support::readerCapabilities;

// What the manager sent on the bus, by receiver.
struct Sent {
    std::shared_ptr<GLOBAL::Object> message;
    std::size_t target;
    bool directed;
};

inline std::string nameOf(const GLOBAL::Object& message) {
    if (dynamic_cast<const GLOBAL::CommandStartReading*>(&message)) return "start";
    if (dynamic_cast<const GLOBAL::CommandStopReading*>(&message)) return "stop";
    if (dynamic_cast<const GLOBAL::CommandAbortReading*>(&message)) return "abort";
    if (dynamic_cast<const GLOBAL::CommandRofStopGPI*>(&message)) return "rofstop-gpi";
    if (dynamic_cast<const GLOBAL::CommandRofStopCli*>(&message)) return "rofstop-cli";
    if (dynamic_cast<const GLOBAL::CommandRofEnd*>(&message)) return "rofend";
    if (auto* s = dynamic_cast<const GLOBAL::ResponseStatus*>(&message)) return "status " + s->toString();
    if (auto* s = dynamic_cast<const GLOBAL::ResponseLogger*>(&message)) return "logger " + s->toString();
    if (auto* s = dynamic_cast<const GLOBAL::ResponseCommunicationStatus*>(&message)) return "comm " + s->toString();
    if (auto* g = dynamic_cast<const GLOBAL::ResponseGPI*>(&message)) {
        return "gpi " + std::to_string(g->getPort()) + (g->getState() ? " high" : " low");
    }
    if (dynamic_cast<const GLOBAL::ResponseEPC*>(&message)) return "epc";
    if (dynamic_cast<const GLOBAL::ContextCapabilities*>(&message)) return "capabilities";
    if (dynamic_cast<const INTERFACES::IContext*>(&message)) return "context";
    return "kind " + std::to_string(message.getType());
}

inline std::string targetName(std::size_t hash) {
    if (hash == INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>()) return "DM";
    if (hash == INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>()) return "RORA";
    if (hash == 0) return "all";
    return "other";
}

// The manager with its bus output recorded instead of delivered.
class RecordingManager : public LLRPM_Subsystem::LLRPM_Dispatcher {
public:
    // No keep-alives unless a test asks for them: their acknowledgements would mix into
    // the frames the tests compare.
    explicit RecordingManager(std::uint16_t port) : LLRPM_Dispatcher("127.0.0.1", port) {
        setDeleteWaitMs(200);
        setKeepalive(0, 1);
    }
    ~RecordingManager() override {
        stopPPPThread();  // it records through notify below
        stop();
    }

    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t target, bool directed) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({message, target, directed});
    }
    // Reads handed on together are recorded one by one, in order.
    void notifyAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t target,
                   bool directed) override {
        for (const auto& message : batch) notify(message, target, directed);
    }

    std::vector<Sent> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    // "DM start", "RORA capabilities", "all logger <GPI1000>\n" ..., in order; tag reads
    // are left out unless asked for.
    std::vector<std::string> names(bool withReads = false) const {
        std::vector<std::string> out;
        for (const Sent& s : all()) {
            if (!withReads && s.message->getType() == GLOBAL::RESPONSE_EPC) continue;
            out.push_back(targetName(s.directed ? s.target : 1) + " " + nameOf(*s.message));
        }
        return out;
    }
    std::vector<std::shared_ptr<GLOBAL::ResponseEPC>> reads() const {
        std::vector<std::shared_ptr<GLOBAL::ResponseEPC>> out;
        for (const Sent& s : all()) {
            if (auto r = std::dynamic_pointer_cast<GLOBAL::ResponseEPC>(s.message)) out.push_back(r);
        }
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& s : names()) n += s == name ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<Sent> sent;
};

// The contexts' dispatcher: delivers reader commands to the manager under test, as the
// reader manager does, and records the rest.
class ReaderManagerBus : public INTERFACES::Dispatcher {
public:
    explicit ReaderManagerBus(LLRPM_Subsystem::LLRPM_Dispatcher& manager) : manager(manager) {}
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t, bool) override {
        if (message && message->getType() == GLOBAL::COMMAND_LLRPM) {
            manager.update(message);
        }
    }

private:
    LLRPM_Subsystem::LLRPM_Dispatcher& manager;
};

// One frame the reader received, as a short text: "ADD_ROSPEC 104", "gpo 2=1",
// "events GPI", "gpi 1 debounce 80", "pulse 2 200", "normal 2", "netstatus 4",
// "gpi-enable 1,2", "factory reset", "GET_READER_CONFIG 9"; a SET_READER_CONFIG with
// several parameters gives their texts joined by "; ".
inline std::string describe(const LLRP::CMessage& m) {
    std::ostringstream out;
    switch (m.getType()) {
        case LLRP::ADD_ROSPEC:
            out << "ADD_ROSPEC " << static_cast<const LLRP::CADD_ROSPEC&>(m).ROSpec.ROSpecID;
            break;
        case LLRP::ENABLE_ROSPEC:
            out << "ENABLE_ROSPEC " << static_cast<const LLRP::CENABLE_ROSPEC&>(m).ROSpecID;
            break;
        case LLRP::START_ROSPEC:
            out << "START_ROSPEC " << static_cast<const LLRP::CSTART_ROSPEC&>(m).ROSpecID;
            break;
        case LLRP::STOP_ROSPEC:
            out << "STOP_ROSPEC " << static_cast<const LLRP::CSTOP_ROSPEC&>(m).ROSpecID;
            break;
        case LLRP::DELETE_ROSPEC:
            out << "DELETE_ROSPEC " << static_cast<const LLRP::CDELETE_ROSPEC&>(m).ROSpecID;
            break;
        case LLRP::GET_READER_CONFIG:
            out << "GET_READER_CONFIG " << int(static_cast<const LLRP::CGET_READER_CONFIG&>(m).RequestedData);
            break;
        case LLRP::SET_READER_CONFIG: {
            const auto& s = static_cast<const LLRP::CSET_READER_CONFIG&>(m);
            std::vector<std::string> parts;
            if (s.ResetToFactoryDefault) parts.push_back("factory reset");
            if (s.ReaderEventNotificationSpec) {
                for (const auto& e : s.ReaderEventNotificationSpec->EventNotificationState) {
                    parts.push_back(std::string("events ") + (e.EventType == 1 ? "GPI" : e.EventType == 2 ? "ROSpec" : "other"));
                }
            }
            const bool debounced = LLRP::findCustom<LLRP::CImpinjGPIDebounceConfiguration>(s.Custom) != nullptr;
            if (!s.GPIPortCurrentState.empty() && !debounced) {
                std::string ports;
                for (const auto& g : s.GPIPortCurrentState) ports += (ports.empty() ? "" : ",") + std::to_string(g.GPIPortNum);
                parts.push_back("gpi-enable " + ports);
            }
            for (const auto& g : s.GPOWriteData) {
                parts.push_back("gpo " + std::to_string(g.GPOPortNumber) + "=" + (g.GPOData ? "1" : "0"));
            }
            for (const auto* d : LLRP::allCustom<LLRP::CImpinjGPIDebounceConfiguration>(s.Custom)) {
                parts.push_back("gpi " + std::to_string(d->GPIPortNum) + " debounce " + std::to_string(d->GPIDebounceTimerMSec));
            }
            for (const auto* a : LLRP::allCustom<LLRP::CImpinjAdvancedGPOConfiguration>(s.Custom)) {
                if (a->GPOMode == 1) parts.push_back("pulse " + std::to_string(a->GPOPortNum) + " " + std::to_string(a->GPOPulseDurationMSec));
                else if (a->GPOMode == 5) parts.push_back("netstatus " + std::to_string(a->GPOPortNum));
                else parts.push_back("normal " + std::to_string(a->GPOPortNum));
            }
            for (std::size_t i = 0; i < parts.size(); ++i) out << (i ? "; " : "") << parts[i];
            break;
        }
        default:
            out << m.getName();
    }
    return out.str();
}

struct ReceivedFrame {
    std::string text;
    std::uint32_t messageId;
};

inline std::vector<ReceivedFrame> receivedBy(const SIM::ReaderSimulator& sim) {
    std::vector<ReceivedFrame> out;
    for (const auto& bytes : sim.receivedFrames()) {
        LLRP::DecodeResult d = LLRP::decodeFrame(bytes, false);
        if (d) out.push_back({describe(*d.message), d.message->getMessageID()});
    }
    return out;
}

inline std::vector<std::string> textsReceivedBy(const SIM::ReaderSimulator& sim, std::size_t from = 0) {
    std::vector<std::string> out;
    auto frames = receivedBy(sim);
    for (std::size_t i = from; i < frames.size(); ++i) out.push_back(frames[i].text);
    return out;
}

// A simulated reader and a manager linked to it, with its threads running.
class LinkedManager : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimulatedReaderTest::SetUp());
        manager = std::make_unique<RecordingManager>(sim->getPort());
        bus = std::make_unique<ReaderManagerBus>(*manager);
        ASSERT_EQ(manager->connect(), 1);
        manager->start();
    }
    void TearDown() override {
        manager.reset();
        if (sim) sim->stop();
    }

    // A context of `mode` with its defaults, in the Configure state, given to the manager.
    std::shared_ptr<INTERFACES::IContext> useContext(int mode,
                                                     const std::function<void(INTERFACES::IContext&)>& adjust = {}) {
        auto context = GLOBAL::createContext(readerCapabilities({mode == 10 ? 2001052 : 2001002}), mode);
        EXPECT_EQ(context->getOperationMode(), mode) << "the reader does not offer the mode";
        context->setDispatcher(bus.get());
        context->setStateConfigure();
        if (adjust) adjust(*context);
        manager->update(std::make_shared<GLOBAL::ContextCapabilities>(*readerCapabilities()));
        manager->update(context);
        return context;
    }

    // Waits until the reader has received `count` frames from frame `from` on, then gives
    // their texts; `settleMs` later, so that a frame too many shows as well.
    std::vector<std::string> receivedCount(std::size_t count, std::size_t from = 0, int timeoutMs = 3000,
                                           int settleMs = 30) {
        eventually([&] { return textsReceivedBy(*sim, from).size() >= count; }, timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        return textsReceivedBy(*sim, from);
    }

    // Waits until the reader has received `text` (counted from frame `from`), then lets
    // anything queued behind it arrive as well.
    bool waitReceived(const std::string& text, std::size_t from = 0, int timeoutMs = 3000) {
        return eventually(
            [&] {
                auto texts = textsReceivedBy(*sim, from);
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            },
            timeoutMs);
    }
    std::size_t framesSoFar() { return sim->receivedFrames().size(); }

    std::unique_ptr<RecordingManager> manager;
    std::unique_ptr<ReaderManagerBus> bus;
};

// The start and stop settings of a context.
inline std::shared_ptr<INTERFACES::IStartStopSettings> startStop(INTERFACES::IContext& c) {
    return c.getRFIDSettings()->getStartStopSettings();
}

// Gives the context a GPO section when its mode has none.
inline void setGPOItems(INTERFACES::IContext& c, std::vector<std::shared_ptr<INTERFACES::IGPOItem>> items) {
    if (!c.getGPOSettings()) c.setGPOSettings(std::make_shared<GLOBAL::BasicGPOSettings>());
    c.getGPOSettings()->setGPOItems(items);
}

inline std::shared_ptr<INTERFACES::IGPOItem> gpoItem(int port, int mode, bool active, int pulse = 50,
                                              std::vector<int> selector = {}) {
    auto item = std::make_shared<GLOBAL::BasicGPOItem>(port);
    item->setMode(mode);
    item->setActiveLevel(active);
    item->setPulseWidth(pulse);
    if (!selector.empty()) item->addAntennaSelector(selector);
    return item;
}

}  // namespace ManagerTest
