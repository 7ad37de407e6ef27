#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/Constants.h"
#include "core/Dispatcher.h"
#include "core/Response.h"
#include "outputs/CollectingOutput.h"
#include "outputs/CommunicationErrorReport.h"
#include "outputs/FTPRunner.h"
#include "llrp/LocalTimeZone.h"
#include "outputs/Formatter.h"

namespace INTERFACES {
class IContext;
}

namespace FTP_Subsystem {

// The FTP report output. Tag records and marker lines are collected in a ring; when the
// settings' transfer condition is met (0: a "<STOP>" or "<ABORT>" status, 1: a period,
// 2: every N tag reads) everything collected becomes one CSV file of the records' raw
// texts, named "<file name>_<stamp>[_n].csv", that the runner uploads by FTP, FTPS or SFTP.
// Each keep-alive uploads ".keepalive" holding the stamp (without a counter). Each upload given up raises
// the FTP cause of the communication error to the observers; it is cleared when the output
// delivers again or stops delivering (CommunicationErrorReport.h).
//
// A new context never loses what was collected: it is queued as one file with the
// settings it was collected under before the new settings apply, and files still waiting
// in the runner keep their destination.
//
// Threads: update runs on the threads that deliver bus messages (data processing for
// records, the hub's callers for contexts); "FTPThread" forwards periodically (condition
// 1); the runner's "FTPRunThread" does every upload.
// Locks: CollectingOutput's, in its order; its stateMutex also guards `keepAliveEnabled`
// and `fileName`. stampMutex, taken under stateMutex or alone, guards `lastTimestamp` and
// `timestampCounter` (reports and keep-alives draw on the same stamps).
class FTP_Dispatcher : public INTERFACES::Dispatcher,
                       public INTERFACES::IObserver,
                       public Collecting_Subsystem::CollectingOutput {
public:
    // `caBundle` verifies FTPS servers, `knownHosts` records SFTP servers' keys.
    explicit FTP_Dispatcher(std::string caBundle = GLOBAL::CA_BUNDLE_PATH,
                            std::string knownHosts = GLOBAL::SFTP_KNOWN_HOSTS_PATH);
    ~FTP_Dispatcher() override;

    // Kind 0: the context becomes current, then applySettings. Kind 8: collected (dropped
    // with "FTP QUEUE: skipping EPCs" beyond the admission limit). Kind 12: the
    // end-of-reading trigger. Kind 13: collected. Kind 15: ".keepalive" uploaded.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Follows the current context: queues what was collected, then (re)starts or stops.
    void applySettings();
    // Stops the period thread; an error this output raised ends with it.
    void stop();
    // After closeForStop: the files queued have until `deadline` to be uploaded.
    bool deliverBy(std::chrono::steady_clock::time_point deadline) override;

    // "%Y%m%d%H%M%S" in the local time of the configured zone (system settings'
    // local_timezone, UTC before a context), as the tag lines are stamped, with "_1", "_2",
    // ... when the same second was already handed out. Never one handed out before: while
    // local time is behind the last stamp (it went back), the last stamp goes on with
    // its counter.
    std::string makeTimestamp();
    // The stamp of this second alone, as ".keepalive" holds it; no counter is used up.
    std::string currentStamp();

    bool isRunnerStarted() const { return runner.isStarted(); }
    std::size_t getPendingReports() const { return runner.pendingCount(); }


protected:
    // The report format; a seam for tests.
    virtual std::shared_ptr<Formatter_Subsystem::Formatter> createFormatter();

private:
    void uploadKeepalive();
    // "%Y%m%d%H%M%S" of now in the configured zone; the caller holds stampMutex.
    std::string formatStamp();
    // "<file name>_<stamp>.csv"; the caller holds stateMutex.
    std::string makeFileName();
    // Drains the ring up to its current end into one file; the caller holds stateMutex.
    void forwardMessageToRunner() override;

    // Before the runner, whose callbacks use it: it outlives the runner's thread.
    Collecting_Subsystem::CommunicationErrorReport errorReport{
        [this](bool error) { Collecting_Subsystem::sendCommunicationCommand(*this, GLOBAL::CommunicationCause::Ftp, error); }};
    FTPRunner runner;

    // With `config` (collecting: FTP enabled), the settings in force.
    bool keepAliveEnabled = false;
    std::string fileName;

    std::mutex stampMutex;
    LLRPM_Subsystem::LocalTimeZone zone;
    std::string lastTimestamp;
    int timestampCounter = 0;
};

}  // namespace FTP_Subsystem
