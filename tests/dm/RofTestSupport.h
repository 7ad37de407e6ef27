#pragma once

// What the ROF tests share: a ROF context with the antenna ports a test names, tag reads
// with a time, RSSI and TX power, and a next stage that records what reaches it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ResponseEPC.h"
#include "dm/IDMWorker.h"
#include "modes/ContextFactory.h"
#include "settings/IRFIDSettings.h"
#include "settings/OperationMode.h"
#include "settings/RofAntennaSettings.h"
#include "tests/support/ReaderCapabilities.h"

namespace roftest {

// A stop time far from the epoch, so that every window lies in positive time.
constexpr std::uint64_t T = 1'700'000'000'000'000ull;
constexpr std::uint64_t MS = 1000;

struct Port {
    int number;
    bool enabled;
    bool sniff;
};

// The ROF context with its defaults (conveyor mode 1, speed 1, main distance 1, garment
// width 0.6, safe zone 100 %) and the given ports.
inline std::shared_ptr<INTERFACES::IContext> rofContext(const std::vector<Port>& ports = {{1, true, false}}) {
    auto context = GLOBAL::createContext(test_support::readerCapabilities(), GLOBAL::ROF);
    EXPECT_EQ(context->getOperationMode(), GLOBAL::ROF);
    auto rfid = context->getRFIDSettings();
    rfid->clearAntennas();
    for (const Port& p : ports) {
        auto port = std::make_shared<GLOBAL::RofAntennaSettings>();
        port->setAntennaPort(p.number);
        port->setEnabledAntenna(p.enabled);
        port->setSniffAntenna(p.sniff);
        port->setMainAntenna(!p.sniff);
        rfid->addAntenna(port);
    }
    return context;
}

inline INTERFACES::IROFRFIDSettings& rof(const std::shared_ptr<INTERFACES::IContext>& context) {
    return *context->getRFIDSettings()->getROFRFIDSettings();
}

inline INTERFACES::IStartStopSettings& startStop(const std::shared_ptr<INTERFACES::IContext>& context) {
    return *context->getRFIDSettings()->getStartStopSettings();
}

inline std::shared_ptr<GLOBAL::ResponseEPC> read(const std::string& epc, int antenna, int rssi, std::uint64_t time,
                                                 int txPower = 3000) {
    auto r = std::make_shared<GLOBAL::ResponseEPC>();
    r->setEpc(epc);
    r->setAntenna(antenna);
    r->setPeakRssi(rssi);
    r->setTimestamp(time);
    r->setTxPower(txPower);
    return r;
}

// The rest of the chain as the ROF stage sees it: records, in order, "read:<epc>@<rssi>",
// "start", "stop", "abort", "other:<kind>". A test can hold the stage's thread inside push
// (hold()/release()) to keep an analysis in progress.
class RecordingWorker : public INTERFACES::IDMWorker {
public:
    bool isRunning() override { return false; }
    void setContext(std::shared_ptr<INTERFACES::IContext>) override {}
    void push(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (!message) return;
        std::unique_lock<std::mutex> lock(mutex);
        ++pushes;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        if (auto tag = std::dynamic_pointer_cast<INTERFACES::IEPC>(message)) {
            log.push_back("read:" + tag->getEpc() + "@" + std::to_string(tag->getPeakRssi()));
        } else {
            log.push_back("other:" + std::to_string(message->getType()));
        }
        changed.notify_all();
    }
    void startReading() override { note("start"); }
    void rofStop(std::uint64_t) override { note("rofstop"); }
    void stopReading() override { note("stop"); }
    void abortReading() override { note("abort"); }
    void stopAcquisition(std::uint64_t) override { note("acquisition"); }
    std::shared_ptr<GLOBAL::Object> pop() override { return nullptr; }

    void hold() {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    // Until `count` pushes have begun (a held one included).
    bool waitForPushes(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pushes >= count; });
    }
    // Until `entry` has been recorded `times` times.
    bool waitFor(const std::string& entry, int times = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return countLocked(entry) >= times; });
    }
    int count(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        return countLocked(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }

private:
    void note(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(entry);
        changed.notify_all();
    }
    int countLocked(const std::string& entry) const {
        int n = 0;
        for (const auto& e : log) n += e == entry ? 1 : 0;
        return n;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    int pushes = 0;
    bool held = false;
};

}  // namespace roftest
