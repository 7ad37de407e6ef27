#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/DropCount.h"
#include "core/ObjectQueue.h"
#include "core/Process.h"
#include "core/Thread.h"
#include "outputs/KWedgeTranslation.h"

namespace INTERFACES {
class IContext;
}

namespace CIM_Subsystem {

// How long the keyboard wedge's stop waits for a tool that does not respond (see below).
struct KWedgeStopLimits {
    std::chrono::milliseconds write{2000};
    std::chrono::milliseconds exit{2000};
};

// The keyboard wedge: the reader acts as a USB keyboard. Every tag line that reaches it is
// rewritten for the keyboard layout of the data-output settings and written, as one line,
// to the reader's keyboard tool, which types it towards the host. The tool is a program
// started with an argument vector (never through a shell) and fed through its standard
// input.
//
// The hub attaches the wedge while the settings enable it (so it receives contexts and tag
// records) and starts and stops it after each context. The wedge sends nothing on the bus.
//
// The tool needs a while after it has been started before it can type (it sets up the USB
// keyboard); the send thread waits that pause out before it writes the first line, so the
// thread that starts the wedge is not held up. Records queue meanwhile.
//
// Threads: update runs on the thread that delivers the hub's messages; start and stop on
// the hub's thread that applies a context; "KWSendThread" pauses, then takes records from
// the queue and writes them to the tool. stop ends the send thread before it closes the
// tool's input, so nothing is ever written to a closed tool.
//
// A tool that hangs cannot hold the hub: a write the tool takes nothing of for
// `limits.write` gives the line up, so the send thread ends within that time of a stop;
// the tool then has `limits.exit` to end after its input is closed, is asked to end
// (SIGTERM), and `limits.exit` later is killed.
//
// A tool that ends by itself (its USB host gone) or stops taking lines is noticed at the
// next line: it is logged, ended and started again at once (with its start-up pause; every
// kRestartPause while it cannot be started), and the lines wait in the queue meanwhile; the
// line it did not take is typed first. Each line is written only once the tool has taken
// the one before, so a tool that ends loses at most the line it was typing. Lines beyond
// the admission limit are dropped and counted at the default log level.
//
// Locks: `stateMutex` guards `context` (held only to copy the pointer) and, with
// `pauseEnded`, the end of the pauses. `tool` is set by start before the send thread starts,
// replaced only by the send thread while it runs, and released by stop after it has been
// joined, so only one thread uses it at a time. `started` is an atomic; the queue has its
// own mutex; `dropMutex` guards `drops`.
class KWedgeOutput : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr unsigned kQueueCapacity = 2500;
    // Tag records are queued only while fewer wait: the backlog of lines to type is bounded
    // and reads beyond it are dropped.
    static constexpr unsigned kTagAdmissionLimit = 2000;
    static constexpr std::chrono::seconds kStartupPause{20};
    // Between tries to start again a tool that ended and cannot be started.
    static constexpr std::chrono::seconds kRestartPause{5};
    // The tool's fixed options; the delay between tag codes follows the last directly.
    static const char* const kToolOptions[3];
    using StopLimits = KWedgeStopLimits;

    // The tool at `toolPath`, started by `runner` (the process-wide default when empty).
    explicit KWedgeOutput(std::string toolPath = GLOBAL::HIDKEY_PATH,
                          std::shared_ptr<GLOBAL::IProcessRunner> runner = nullptr,
                          std::chrono::milliseconds startupPause = kStartupPause, StopLimits limits = StopLimits());
    ~KWedgeOutput() override;

    // Kind 0: kept as the context. Kind 8: queued while fewer than kTagAdmissionLimit wait,
    // else dropped: "KW QUEUE: skipping EPCs" when that starts, then "KW QUEUE: <n> EPCs
    // skipped" at most once a second and when a read is queued again (errors). Everything
    // else is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Starts the tool with the delay of the context held now and then the send thread. A
    // tool that cannot be started leaves the wedge idle (the next context tries again); it
    // is logged at warning once, until a start succeeds. Does nothing while started.
    void start();
    // Ends the send thread, then closes the tool's input and waits for the tool to end,
    // within the stop limits. Records still queued stay for the next start.
    void stop();

    bool isStarted() const { return started.load(); }
    // The tool's argument vector for the context held now.
    std::vector<std::string> commandLine() const;
    unsigned getQueuedCount() const { return queue.size(); }

private:
    void run();
    void admit(const std::shared_ptr<GLOBAL::Object>& record);
    // False when the wedge was stopped during the pause.
    bool pauseFor(std::chrono::milliseconds pause);
    // Whether the tool took the line: read it, could not be given it, or has it unread.
    enum class Typed { Taken, NotWritten, Untaken };
    Typed type(const GLOBAL::Object& record);
    // The send thread's: the tool that ended is ended for good, and a new one started (with
    // its pause); false when none could be started or the wedge was stopped meanwhile.
    void toolEnded();
    bool restartTool();
    std::shared_ptr<INTERFACES::IContext> currentContext() const;

    const std::string toolPath;
    const std::shared_ptr<GLOBAL::IProcessRunner> runner;
    const std::chrono::milliseconds startupPause;
    const StopLimits limits;
    // Whether the tool was found missing since the last start that worked; start and
    // stop run on one thread at a time, so it needs no lock of its own.
    bool missingReported = false;
    // The send thread's: a failed start of a tool that ended was said since the last that worked.
    bool restartFailureSaid = false;
    // The send thread's: a line the tool did not take, typed first once a tool runs again
    // (after the next start, when a stop came first).
    std::shared_ptr<GLOBAL::Object> untaken;

    mutable std::mutex stateMutex;
    std::condition_variable pauseEnded;
    std::shared_ptr<INTERFACES::IContext> context;

    std::unique_ptr<GLOBAL::IChildProcess> tool;
    std::atomic<bool> started{false};
    GLOBAL::ObjectQueue queue{kQueueCapacity};
    std::mutex dropMutex;
    GLOBAL::DropCount drops;
    const KWedgeTranslation translation;
    GLOBAL::WorkerThread sendThread{"KWSendThread"};
};

}  // namespace CIM_Subsystem
