#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CommandsLLRPM.h"
#include "core/Response.h"
#include "core/ResponseEPC.h"
#include "dm/IDMWorker.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicGPOItem.h"
#include "settings/BasicGPOSettings.h"

namespace dmtest {

// A context of any operation mode with the sections a test gives it.
class TestContext : public INTERFACES::IContext {
public:
    explicit TestContext(int mode = 0) : mode(mode) {}
    TestContext(const TestContext& other) = default;
    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<TestContext>(*this); }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }
    int getOperationMode() const override { return mode; }

private:
    int mode;
};

// A context with a default data-output section on the given bus.
inline std::shared_ptr<TestContext> makeContext(INTERFACES::Dispatcher* bus, int mode = 0) {
    auto context = std::make_shared<TestContext>(mode);
    context->setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
    context->setDispatcher(bus);
    return context;
}

inline std::shared_ptr<GLOBAL::ResponseEPC> makeRead(const std::string& epc, int antenna = 1, int rssi = -50) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setEpc(epc);
    read->setAntenna(antenna);
    read->setPeakRssi(rssi);
    return read;
}

inline std::shared_ptr<GLOBAL::BasicGPOItem> makeGPOItem(int port, int mode) {
    auto item = std::make_shared<GLOBAL::BasicGPOItem>(port);
    item->setMode(mode);
    return item;
}

// The output hub as data processing sees it, recording every message in arrival order as
// text: "tag:<line>", "status:<text>", "logger:<text>", "comm:<text>", "gpo:<antenna>/<value>",
// "other:<kind>". Pauses of the data thread can be written into the same log.
class RecordingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
    // The command thread calls the overrides below; it must end before this part goes.
    ~RecordingHub() override { stopCommandThread(); }
    // The data thread hands its lines on by the batch: each is recorded as one update.
    void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override {
        for (const auto& message : batch) update(message);
    }
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        // Every context that wants no keep-alive acknowledgements clears the communication
        // error; the keep-alive tests look at that, these records leave it out.
        if (std::dynamic_pointer_cast<GLOBAL::CommandCommunicationClearance>(message)) {
            return;
        }
        std::string entry;
        switch (message->getType()) {
            case GLOBAL::RESPONSE_EPC:
                entry = "tag:" + std::static_pointer_cast<GLOBAL::Response>(message)->toString();
                break;
            case GLOBAL::RESPONSE_STATUS:
                entry = "status:" + std::static_pointer_cast<GLOBAL::Response>(message)->toString();
                break;
            case GLOBAL::RESPONSE_LOGGER:
                entry = "logger:" + std::static_pointer_cast<GLOBAL::Response>(message)->toString();
                break;
            case GLOBAL::RESPONSE_COMMUNICATION_STATUS:
                entry = "comm:" + std::static_pointer_cast<GLOBAL::Response>(message)->toString();
                break;
            default:
                if (auto gpo = std::dynamic_pointer_cast<GLOBAL::CommandSetGPO>(message)) {
                    entry = "gpo:" + std::to_string(gpo->getFirst()) + "/" + std::to_string(gpo->getSecond());
                } else {
                    entry = "other:" + std::to_string(message->getType());
                }
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (message->getType() == GLOBAL::RESPONSE_EPC) {
            ++tags;
            reads.push_back(std::static_pointer_cast<GLOBAL::ResponseEPC>(message));
        }
        if (keepLog) {
            log.push_back(std::move(entry));
        }
        changed.notify_all();
    }

    void note(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(entry);
        changed.notify_all();
    }

    // Waits (at most 20 s, so a fault fails instead of hanging) until `done` holds; `done`
    // runs with the hub's mutex held and may only look at the members.
    bool waitUntil(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
    bool waitForEntry(const std::string& entry) {
        return waitUntil([&] { return !log.empty() && log.back() == entry; });
    }
    bool waitForEntryStart(const std::string& start) {
        return waitUntil([&] { return !log.empty() && log.back().rfind(start, 0) == 0; });
    }
    bool waitForEntries(std::size_t count) {
        return waitUntil([&] { return log.size() >= count; });
    }
    // Until the newest tag read is `epc`.
    bool waitForLastTag(const std::string& epc) {
        return waitUntil([&] { return !reads.empty() && reads.back()->getEpc() == epc; });
    }
    bool waitForTags(std::size_t count) {
        return waitUntil([&] { return tags >= count; });
    }

    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::size_t tagCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return tags;
    }
    std::vector<std::shared_ptr<GLOBAL::ResponseEPC>> tagReads() {
        std::lock_guard<std::mutex> lock(mutex);
        return reads;
    }

    bool keepLog = true;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<GLOBAL::ResponseEPC>> reads;
    std::size_t tags = 0;
};

// The end of a chain under test: records what reaches it, in order, as text: "tag:<epc>",
// "combo:<epc>" (a tag read made from a combo code), "status:<text>", "wake" (the empty
// item), "other:<kind>", and the window operations "start", "stop", "abort". Any thread.
class RecordingWorker : public INTERFACES::IDMWorker {
public:
    bool isRunning() override { return running; }
    void setContext(std::shared_ptr<INTERFACES::IContext> value) override {
        std::lock_guard<std::mutex> lock(mutex);
        context = std::move(value);
    }
    void push(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::string entry;
        if (!message) {
            entry = "wake";
        } else if (auto read = std::dynamic_pointer_cast<INTERFACES::IEPC>(message);
                   read && message->getType() == GLOBAL::RESPONSE_EPC) {
            entry = (read->isCombo() ? "combo:" : "tag:") + read->getEpc();
        } else if (message->getType() == GLOBAL::RESPONSE_STATUS) {
            entry = "status:" + std::static_pointer_cast<GLOBAL::Response>(message)->toString();
        } else {
            entry = "other:" + std::to_string(message->getType());
        }
        add(entry, message);
    }
    void startReading() override { add("start"); }
    void rofStop(std::uint64_t) override { add("rofstop"); }
    void stopReading() override { add("stop"); }
    void abortReading() override { add("abort"); }
    void stopAcquisition(std::uint64_t) override { add("acquisition"); }
    std::shared_ptr<GLOBAL::Object> pop() override { return nullptr; }

    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // What has arrived since the last take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
    std::vector<std::shared_ptr<GLOBAL::Object>> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    std::shared_ptr<INTERFACES::IContext> getContext() {
        std::lock_guard<std::mutex> lock(mutex);
        return context;
    }
    bool running = false;

private:
    void add(const std::string& entry, const std::shared_ptr<GLOBAL::Object>& message = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(entry);
        if (message) {
            received.push_back(message);
        }
    }

    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<GLOBAL::Object>> received;
    std::shared_ptr<INTERFACES::IContext> context;
};

}  // namespace dmtest
