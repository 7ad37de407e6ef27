#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/Startup.h"
#include "core/StopBounds.h"
#include "core/Thread.h"

class ShutdownSignals;

// The program from its entry to its exit, on two threads. "RORAThread" starts the system
// (startSystem), waits until it is asked to stop and then stops it in order (stopSystem);
// the system starts and stops on the same thread. The entry's thread waits in supervise()
// for SIGTERM and SIGINT and for the ends of start-up and stop, and bounds the stop.
//
// The stop, from the first signal: the LLRP manager stops reading, deletes the ROSpecs and
// closes the link (each of its two waits for the reader at most
// LLRPM_Dispatcher::SHUTDOWN_WAIT_MS, 1 s, and half of that more to count the reads in a
// link still behind the reader), the web server stops and closes its clients, and only then
// do the components go whose handlers the server called (stopSystem says why), all within
// STOP_BOUND_MS. The steps that wait on outside peers are bounded in core/StopBounds.h; all
// of them together (GLOBAL::STOP_PEER_WAITS, 4 s) leave more than a second of the bound
// for the reader's answers and the threads' ends; the log then gets at most LOG_FLUSH_MS to be
// written, and the process ends with status 0 (endProcess ends it END_GRACE_MS later
// whatever holds that). So the process is gone at most 5.75 s after the signal. A stop
// that overruns its bound ends the process with status 1, a second signal during the stop
// with 128 + its number, each at once and with a line saying so.
//
// Threads: start(), supervise() and the destructor on the entry's thread; requestStop()
// from any thread. `mutex` guards `phase` and `stopRequested`; `manager` belongs to
// "RORAThread".
class ProgramLife {
public:
    static constexpr int STOP_BOUND_MS = 5000;
    static constexpr int LOG_FLUSH_MS = 500;

    enum class Phase { Idle, Starting, StartFailed, Running, Stopping, Stopped };

    explicit ProgramLife(StartupOptions options = StartupOptions());
    // Asks for the stop, waits for "RORAThread" to end and releases what a failed start
    // left behind.
    ~ProgramLife();
    ProgramLife(const ProgramLife&) = delete;
    ProgramLife& operator=(const ProgramLife&) = delete;

    // Starts "RORAThread".
    void start();
    // The system stops as soon as it has started (or at once when it runs). Start-up itself
    // is not cut short: it ends by its own time-outs.
    void requestStop();
    Phase getPhase() const;
    // Waits until the phase is StartFailed or Stopped, for at most `timeoutMs`; true when
    // it is.
    bool waitForEnd(int timeoutMs) const;

    // The entry's loop until the process ends: the first signal asks for the stop; the
    // end of a failed start-up gives status 1 (its reason is already reported), the end
    // of the stop status 0. Ends the process through endProcess; never returns.
    [[noreturn]] void supervise(ShutdownSignals& signals);

private:
    void run();
    void setPhase(Phase value);
    bool ended() const { return phase == Phase::StartFailed || phase == Phase::Stopped; }

    StartupOptions options;
    std::unique_ptr<RORA_Subsystem::RORA_Dispatcher> manager;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Phase phase = Phase::Idle;
    bool stopRequested = false;
    // Readable once the phase is StartFailed or Stopped, so supervise() can poll it beside
    // the signals.
    int endFd = -1;

    GLOBAL::WorkerThread thread{"RORAThread"};
};

static_assert(GLOBAL::STOP_PEER_WAITS.count() + 1000 <= ProgramLife::STOP_BOUND_MS,
              "every peer dead at once must leave the stop room before its last guard");
