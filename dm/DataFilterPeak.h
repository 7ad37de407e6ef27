#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dm/FilteredDMWorker.h"

namespace INTERFACES {
class IEPC;
}

namespace DM_Subsystem {

// The Expert mode's peak filter: holds back every tag read of a reading window and, when
// reading stops, passes on the single read with the highest peak RSSI (the first of equal
// ones) before it lets the stop go on; the others are discarded. An abort leaves the held
// reads for the next window's stop. Other messages pass at once.
//
// Bound: at most `heldLimit` reads are held. Once full, a read stronger than every held
// one takes the place of the strongest held read and any other read is dropped, so the
// window's result stays the same while memory stays bounded. Dropping is logged when it
// starts ("PEAK: skipping reads") and counted at the stop ("PEAK: <n> reads skipped").
//
// A window handed over to a new chain (handOver) goes on in that chain's peak filter with
// the reads held so far; whatever still reaches this stage goes there too. A new chain
// without a peak filter gets this window's strongest read at once, as at a stop, and every
// read after it.
//
// Threads: push on the delivering thread, stopReading on the command thread, handOver on
// the thread that hands a context over. `mutex` guards `held`, `strongest`, `skipped`,
// `context`, `successor` and `passing`; it is never held while calling the next worker.
class DataFilterPeak : public FilteredDMWorker {
public:
    static constexpr std::size_t HELD_LIMIT = 10000;

    explicit DataFilterPeak(const std::shared_ptr<INTERFACES::IDMWorker>& next, std::size_t heldLimit = HELD_LIMIT);

    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;
    void stopReading() override;
    void handOver(const std::shared_ptr<INTERFACES::IDMWorker>& successor) override;

    // Passes on the strongest held read (when `peak_filter` is 1) and empties the held reads.
    void releaseStrongest();

    std::size_t heldCount() const;

private:
    // With `mutex` held: the window's reads taken out, and the one to pass on.
    std::shared_ptr<INTERFACES::IEPC> takeStrongestLocked(std::uint64_t& dropped,
                                                          std::shared_ptr<INTERFACES::IContext>& current);
    void passOn(const std::shared_ptr<INTERFACES::IEPC>& chosen, std::uint64_t dropped,
                const std::shared_ptr<INTERFACES::IContext>& current);
    std::shared_ptr<DataFilterPeak> successorNow() const;

    const std::size_t heldLimit;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<INTERFACES::IEPC>> held;  // guarded by mutex; arrival order
    std::size_t strongest = 0;                            // guarded by mutex; index in held
    std::uint64_t skipped = 0;                            // guarded by mutex
    std::shared_ptr<INTERFACES::IContext> context;        // guarded by mutex
    // After handOver: the new chain's peak filter, or `passing` when it has none.
    std::shared_ptr<DataFilterPeak> successor;            // guarded by mutex
    bool passing = false;                                 // guarded by mutex
};

}  // namespace DM_Subsystem
