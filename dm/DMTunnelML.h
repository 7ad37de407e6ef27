#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/MessageQueue.h"
#include "core/ResponseEPC.h"
#include "core/ResponseGPI.h"
#include "core/RingBuffer.h"
#include "core/Thread.h"
#include "dm/DMTunnelMLFeatures.h"
#include "dm/DMTunnelMLModel.h"
#include "dm/FilteredDMWorker.h"

namespace GLOBAL {
class ContextCapabilities;
}

namespace DM_Subsystem {

// One pack for "DMTunnelThread" to classify (kind 0), or the order to end (kind 1).
struct DMTunnelMLWorkerMessage {
    int kind = 0;
    int packNumber = 0;
    float meanSpeed = 0.0f;  // m/s from the front edge at the sensor to the evaluation
    bool slowConveyor = false;
    float packLength = 0.0f;                                          // m
    float gapToPrevious = std::numeric_limits<float>::infinity();    // m
    std::uint64_t startTimestamp = 0;                                 // front edge, us
    std::vector<std::string> epcs;
    std::vector<std::shared_ptr<std::vector<float>>> features;  // one per EPC, same order
};

// A pack in the pipeline: its reference position is its centre at the sensor plus 0.8 m.
struct TunnelMLPack {
    float referencePosition = std::numeric_limits<float>::quiet_NaN();
    float length = 0.0f;
    std::uint64_t startTime = 0;
    bool slow = false;
};

// The mode stage of Tunnel2: packs on a conveyor pass two antennas; a pack sensor on GPI 1
// marks each pack's front and back edge and an encoder on GPI 2 reports both levels of
// every pulse. The stage turns the encoder's travel into positions, follows up to seven
// packs, feeds every read into its tag's accumulators and, once a pack has reached the
// data output point, hands the pack's tags and features to "DMTunnelThread", whose network
// decides which tags belong to the pack. The next stages see one reading window per pack
// with its accepted tags. Start and stop of reading do not pass this stage.
//
// A new configuration that takes reading over (handOver) gets the pipeline: the packs on
// the conveyor, their tags and features, and every read and edge that still reaches this
// stage. Packs already handed to "DMTunnelThread" are classified here and go on down this
// chain, which hands on to the new one.
//
// Threads: push runs on every thread that delivers records (the LLRP receive thread and
// the simulation inputs); `pipelineMutex` is held for the whole handling of a read or a
// GPI record and guards the pipeline members below it and `context`, `packNumber` and
// `successor`; handOver takes this stage's and then the new one's.
// setContext runs on the thread that hands contexts over; it takes `modelMutex` for the
// reload. "DMTunnelThread" touches only the messages it pops, the model (under
// `modelMutex`) and the next stage; the feature vectors travel inside the messages.
class DMTunnelML : public FilteredDMWorker {
public:
    static constexpr unsigned READ_RING_CAPACITY = 1024;
    static constexpr unsigned LIGHT_BARRIER_RING_CAPACITY = 8;
    static constexpr std::size_t SAMPLE_COUNT = 2048;
    static constexpr std::size_t MAX_PACKS = 7;

    // The model paths default to the reader's; tests give their own.
    DMTunnelML(const std::shared_ptr<INTERFACES::IDMWorker>& next,
               const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities,
               std::string etsiClassifierPath = std::string(), std::string fccClassifierPath = std::string());
    ~DMTunnelML() override;

    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void startReading() override {}
    void stopReading() override {}
    void handOver(const std::shared_ptr<INTERFACES::IDMWorker>& successor) override;

    // The model file the capabilities select: FCC for country code 840 or region 0,
    // ETSI otherwise.
    std::string chooseClassifierPath() const;
    void loadClassifier();
    bool isClassifierLoaded();
    void classify(const std::shared_ptr<DMTunnelMLWorkerMessage>& message);
    // The debug line of a classified pack.
    static std::string formatPackLine(const DMTunnelMLWorkerMessage& message, int positives, int negatives);

    // Called once for every pack message before it is queued (tests and benchmarks look at
    // the message as the pipeline made it). Runs on the delivering thread with
    // `pipelineMutex` held; it must not push into this stage.
    using PackObserver = std::function<void(const DMTunnelMLWorkerMessage&)>;
    void setPackObserver(PackObserver observer);

private:
    void extractFeatures(const std::shared_ptr<GLOBAL::IGPI>& edge);
    void evaluatePack(float position, std::uint64_t time);
    std::shared_ptr<DMTunnelMLFeatures> getTagRecord(const std::string& epc, float position);
    void commitOldestSample();
    void rebase(float d);
    void run();

    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    const std::string etsiClassifierPath;
    const std::string fccClassifierPath;
    GLOBAL::MessageQueue<std::shared_ptr<DMTunnelMLWorkerMessage>> workQueue;

    std::mutex modelMutex;
    bool classifierLoaded = false;  // guarded by modelMutex
    DMTunnelMLModel model;          // guarded by modelMutex

    std::mutex pipelineMutex;
    std::shared_ptr<DMTunnelML> successor;
    std::shared_ptr<INTERFACES::IContext> context;
    int packNumber = 0;
    bool pulsesRefused = false;  // the refusal of the settings was logged for this context
    PackObserver packObserver;
    std::unordered_map<std::string, std::shared_ptr<DMTunnelMLFeatures>> tagRecords;
    std::shared_ptr<LastSeenListItem> lastSeenHead;
    std::shared_ptr<LastSeenListItem> lastSeenTail;
    GLOBAL::RingBufferForward<std::shared_ptr<INTERFACES::IEPC>> readRing{READ_RING_CAPACITY};
    GLOBAL::RingBufferForward<std::shared_ptr<GLOBAL::IGPI>> lightBarrierRing{LIGHT_BARRIER_RING_CAPACITY};
    std::uint64_t encoderEdgeCount = 0;
    std::shared_ptr<GLOBAL::IGPI> previousEncoderEvent;
    std::shared_ptr<GLOBAL::IGPI> currentEncoderEvent;
    float packStartPosition = std::numeric_limits<float>::quiet_NaN();
    std::uint64_t packStartTime = 0;
    std::vector<TunnelMLSample> samples = std::vector<TunnelMLSample>(SAMPLE_COUNT);
    std::size_t sampleWriteIndex = 0;
    std::array<TunnelMLPack, TUNNEL_ML_PACK_SLOTS> packs{};
    std::size_t firstPack = 0;
    std::size_t packCount = 0;

    // Last member: stopped in the destructor before anything it uses goes away.
    GLOBAL::WorkerThread thread{"DMTunnelThread"};
};

}  // namespace DM_Subsystem
