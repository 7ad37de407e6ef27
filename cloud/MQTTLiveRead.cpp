// Live read: the reads of the last moments published as batches while the cloud asks for
// them, for at most 300 s at a time. Its end by the limit or with the connection is told to
// the cloud, which is the one to start it again.

#include <chrono>

#include "core/Logger.h"

#include "cloud/MQTTLiveReadMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/Topics.h"

namespace CIM_Subsystem {

void MQTTOutput::setClock(std::function<std::uint64_t()> value) { clock = std::move(value); }

std::uint64_t MQTTOutput::nowMs() const { return clock(); }

void MQTTOutput::startLiveRead() {
    liveReadStart = static_cast<std::uint32_t>(nowMs());
    liveReadActive = true;
    if (!txRunning) {
        startTXThread();
    }
}

void MQTTOutput::stopLiveRead() {
    liveReadActive = false;
    liveReadMessageId = 0;
    stopTXThread();
}

void MQTTOutput::startTXThread() {
    std::lock_guard<std::mutex> lock(txMutex);
    if (txRunning) {
        return;
    }
    // A live read that timed out ended its thread by itself; join what is left of it
    // before a new one takes its place.
    if (txThread.joinable()) {
        txThread.join();
    }
    txRunning = true;
    liveReadRing.clear();
    txThread = std::thread([this] {
        GLOBAL::setCurrentThreadName("MQTTTXThread");
        runTXThread();
    });
}

void MQTTOutput::stopTXThread() {
    std::lock_guard<std::mutex> lock(txMutex);
    if (!txThread.joinable()) {
        return;
    }
    if (txRunning.exchange(false)) {
        liveReadRing.clear();
        liveReadRing.push(nullptr);
        wakePauses();
    }
    txThread.join();
}

void MQTTOutput::runTXThread() {
    while (txRunning && liveReadActive) {
        liveReadRing.setMark();
        const std::uint32_t now = static_cast<std::uint32_t>(nowMs());
        if (static_cast<std::uint32_t>(now - liveReadStart) >= kLiveReadLimitMs) {
            liveReadActive = false;
            liveReadMessageId = 0;
            txRunning = false;
            liveReadRing.clear();
            GLOBAL::log("MQTT: Live read ended after its limit of " + std::to_string(kLiveReadLimitMs / 1000) +
                            " s; the cloud is told (TIME_LIMIT) and may start it again",
                        GLOBAL::NOTICE);
            getState()->publishEvent(topicFor(TOPIC_EVENT_LIVEREAD_END, ""), "TIME_LIMIT");
            return;
        }
        getState()->publishLiveRead();
        std::unique_lock<std::mutex> lock(pauseMutex);
        pauseWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !txRunning || stopping; });
    }
}

int MQTTOutput::takeLiveReadBatch(std::vector<std::shared_ptr<GLOBAL::Response>>& records) {
    int epcs = 0;
    while (txRunning) {
        auto record = liveReadRing.popUntilMark();
        if (!record) {
            break;
        }
        if (record->getType() == GLOBAL::RESPONSE_EPC) {
            ++epcs;
        }
        records.push_back(std::move(record));
    }
    return epcs;
}

void MQTTOutput::publishLiveRead() {
    std::vector<std::shared_ptr<GLOBAL::Response>> records;
    const int epcs = takeLiveReadBatch(records);
    if (records.empty()) {
        return;
    }
    const unsigned number = ++liveReadMessageId;
    MQTTLiveReadMessage batch(number, epcs, records);
    stampOutgoing(batch);
    const std::string text = batch.toJSON();
    publish(topicFor(TOPIC_EVENT_LIVEREAD, ""), text);
}

void MQTTOutput::dropLiveRead() {
    std::vector<std::shared_ptr<GLOBAL::Response>> records;
    takeLiveReadBatch(records);
    if (!records.empty()) {
        dropPublication(topicFor(TOPIC_EVENT_LIVEREAD, ""));
    }
}

void MQTTOutput::publishOwedLiveReadEnd() {
    if (liveReadEndOwed.empty()) {
        return;
    }
    getState()->publishEvent(topicFor(TOPIC_EVENT_LIVEREAD_END, ""), liveReadEndOwed);
    liveReadEndOwed.clear();
}

void MQTTOutput::dropPublication(const std::string&) { ++droppedWhileLeaving; }

}  // namespace CIM_Subsystem
