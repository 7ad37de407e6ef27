#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RingBuffer.h"
#include "core/Thread.h"
#include "dm/FilteredDMWorker.h"
#include "dm/RofObject.h"

namespace INTERFACES {
class IEPC;
}

namespace DM_Subsystem {

// The mode stage of ROF: items on a conveyor pass a main (and maybe a sniff) antenna and
// then a stop point, where a GPI edge or a stop command marks them. The stage keeps the
// reads of the last seconds in a backward ring and passes none on as it arrives. At each
// stop its thread "DMRBThread" looks back over the reads first seen in the window placed
// around the moment the item passed the main antenna, groups them per EPC, runs the zone
// analysis, passes only the selected reads on, and then closes the reading window of the
// rest of the chain (which emits "<STOP>"); with start condition 1 it opens the next one.
// Every other message passes through at once.
//
// A new configuration that takes the window over (handOver) gets the ring with every read
// so far, and every later one, and the acquisition under way; an analysis under way here
// ends first, so what it says goes out once. A start or stop that still reaches this stage
// goes to the new one.
//
// Threads: push on the delivering thread (the ring's own lock guards each store);
// startReading, rofStop, closeAcquisition and stopAcquisition on the threads that run
// data-processing commands, handOver on the thread that hands a context over; everything
// after a stop on DMRBThread.
//   handOverMutex held by startReading, rofStop (closeAcquisition's too), stopAcquisition and
//                 handOver for their whole run, so none of them falls in the middle of a
//                 hand-over; guards `successor`. Never taken by DMRBThread while it analyses.
//   waitMutex     held by DMRBThread from its wake-up to the end of the cycle; a stop sets
//                 `analysisRequested` under it, so no wake-up is lost between the thread's
//                 test of the flag and its wait.
//   recordMutex   held around RofObject::addRead.
// The flags are sequentially consistent atomics. A stop is taken by one compare-and-exchange
// of `stopRequested`, so of two stops at the same instant only one starts an analysis. The
// windows and `acquisitionEnd` are written by the stop that won before it sets
// `analysisRequested` and read by DMRBThread only after it saw the flag; the sniff window,
// `tagRecords` and `results` are DMRBThread's alone.
class DMROFBase : public FilteredDMWorker {
public:
    using Read = std::shared_ptr<INTERFACES::IEPC>;
    using Record = std::shared_ptr<GLOBAL::RofObject>;

    // The ring never grows beyond this many reads (ten minutes of conveyor at the design
    // rate), whatever geometry the settings describe.
    static constexpr unsigned MAX_RING_CAPACITY = 264000;

    // `trace` receives the leakage trace of the records (standard output by default).
    DMROFBase(const std::shared_ptr<INTERFACES::IDMWorker>& next, const std::shared_ptr<INTERFACES::IContext>& context,
              std::ostream* trace = nullptr);
    ~DMROFBase() override;

    bool isRunning() override;
    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void startReading() override;
    void rofStop(std::uint64_t timestamp) override;
    void stopReading() override;
    void stopAcquisition(std::uint64_t timestamp) override;
    // The acquisition open ends with the configuration: as rofStop, and no acquisition opens
    // after its analysis, whatever the start condition. With none open (an analysis under way
    // has ended and not reopened one) it does nothing.
    void closeAcquisition(std::uint64_t timestamp);
    void handOver(const std::shared_ptr<INTERFACES::IDMWorker>& successor) override;
    // The longest wait of handOver for an analysis under way here.
    static constexpr int HAND_OVER_WAIT_MS = 2000;

    unsigned getRingCapacity() const { return ringCapacity; }
    std::uint64_t getWindowStart() const { return windowStart; }
    std::uint64_t getWindowEnd() const { return windowEnd; }
    int getAnalysisCount() const { return analysisCount.load(); }
    // Analyses whose window's end has gone down the chain: all asked for, once it reaches
    // getAnalysisCount().
    int getAnalysesEnded() const { return analysesEnded.load(); }

    // Where a read's first-seen time lies against the main (sniff) window: -1 before it (or
    // an empty read), 0 inside, 1 after it.
    int classifyRead(const Read& read) const;
    int classifySniffRead(const Read& read) const;

    // The record line of the analysis log (13 fields).
    std::string formatRecordLine(const Record& record) const;

protected:
    unsigned computeRingCapacity();
    void computeWindow();
    void computeSniffWindow();

    // Analysis steps, on DMRBThread with waitMutex held.
    void runAnalysis();
    bool recheckWithSniff(const Record& record);
    void selectResults();

private:
    // The geometry of the settings in force, for the windows and the ring.
    struct Geometry;

    void startDMRBThread();
    void stopDMRBThread();
    // The operations with handOverMutex held.
    void startAcquisitionLocked();
    void requestAnalysisLocked(std::uint64_t timestamp);
    void stopAcquisitionLocked(std::uint64_t timestamp);
    // Runs `here` with handOverMutex held, or, once handed over, `onSuccessor` with the stage
    // handed to, outside the guard.
    template <class Here, class There>
    void hereOrOnSuccessor(const Here& here, const There& onSuccessor);
    void run();
    void walk();
    void addToRecord(const Read& read);
    void clearRecords();
    bool isEnabledSniffPort(int antenna) const;

    std::shared_ptr<INTERFACES::IContext> context;
    std::ostream* trace;
    unsigned ringCapacity;
    GLOBAL::RingBufferBackward<Read> ringBuffer;
    std::vector<Record> tagRecords;  // DMRBThread only
    std::vector<Record> results;     // DMRBThread only

    std::mutex handOverMutex;
    std::shared_ptr<DMROFBase> successor;  // guarded by handOverMutex
    std::mutex waitMutex;
    std::mutex recordMutex;
    std::condition_variable wakeCondition;
    // Notified under waitMutex when an analysis has said its window's end.
    std::condition_variable analysisEndedCondition;
    std::atomic<bool> analysisRequested{false};
    std::uint64_t windowStart = 0;
    std::uint64_t windowEnd = 0;
    std::uint64_t sniffWindowStart = 0;  // DMRBThread only
    std::uint64_t sniffWindowEnd = 0;    // DMRBThread only
    std::uint64_t acquisitionEnd = 0;
    std::atomic<int> analysisCount{0};
    std::atomic<int> analysesEnded{0};
    std::atomic<bool> acquisitionRunning{false};
    std::atomic<bool> stopRequested{false};
    // Set under waitMutex by closeAcquisition, so a cycle of DMRBThread either reopened before
    // it or sees it.
    std::atomic<bool> closing{false};
    const float microsPerSecond = 1000000.0f;

    // Last member: stopped in the destructor before anything it uses goes away.
    GLOBAL::WorkerThread thread{"DMRBThread"};
};

}  // namespace DM_Subsystem
