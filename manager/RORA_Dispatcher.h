#pragma once

// RORA, the reader manager: starts the subsystems, loads and applies the configuration.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandsRORA.h"
#include "core/CurlTransfer.h"
#include "core/Dispatcher.h"
#include "core/LogRoute.h"
#include "core/Thread.h"
#include "manager/ReaderShellQuestions.h"
#include "manager/RLLM_Dispatcher.h"
#include "modes/DefaultSettingsService.h"
#include "modes/ReaderSystemSteps.h"
#include "modes/SettingsServiceHolder.h"
#include "outputs/HubOptions.h"

namespace INTERFACES {
class IContext;
class INetworkSettings;
class ISystemSettings;
}
namespace GLOBAL {
class ContextCapabilities;
}
namespace LLRPM_Subsystem {
class LLRPM_Dispatcher;
}
namespace DM_Subsystem {
class DM_Dispatcher;
}
namespace RLLM_Subsystem {
class RLLM_Dispatcher;
}
namespace CIM_Subsystem {
class CIM_Dispatcher;
}

namespace RORA_Subsystem {

// An upgrade request: an empty URL skips that image; digests are SHA-256 in hexadecimal.
struct ImageInformation {
    std::string fwUrl;
    std::string fwHash;
    std::string upgUrl;
    std::string upgHash;
};

// The SHA-256 digest of a file as 64 upper-case hexadecimal characters; empty when the
// file cannot be read.
std::string sha256OfFile(const std::string& path);

// Where the manager finds the reader's LLRP server and its two configuration files. The
// defaults are the reader's own; tests give free ports and files of their own.
struct ManagerOptions {
    std::uint16_t llrpPort = 5084;
    std::string configPath;  // empty: GLOBAL::CONFIG_FILE_PATH
    std::string shadowPath;  // empty: GLOBAL::CONFIG_SHADOW_FILE_PATH
    std::string readerShellPath;  // empty: GLOBAL::RSHELL_PATH
    // How long one reader-shell command may take before it is stopped and counted as failed.
    std::chrono::milliseconds readerShellTimeLimit{RLLM_Subsystem::SHELL_TIME_LIMIT};
    std::string upgradeDir;       // empty: the image paths of GLOBAL (under UPGRADE_DIR)
    std::string caBundlePath;     // empty: GLOBAL::CA_BUNDLE_PATH, for image downloads
    // How often the reader is asked how far an installation has come.
    std::chrono::milliseconds statusPollPeriod{std::chrono::seconds(10)};
    // How often a configuration that could not be saved is saved again, until it is.
    std::chrono::milliseconds saveRetryPeriod{std::chrono::seconds(5)};
    // Where the parts of the reader's own system still to be set again are kept across a
    // stop; empty: beside configPath when that is given, else GLOBAL::READER_SYSTEM_PATH.
    std::string readerSystemPath;
    // How the output hub makes its modules (the waits of the web API's changes and of the
    // cloud's requests, the cloud's files).
    CIM_Subsystem::HubOptions hub;

    // Seams for tests, empty in the program. Other components address the manager by its
    // exact class, so tests observe it through these rather than through a subclass.
    // Replaces the reconfiguration of the process-wide logger from a context.
    std::function<void(const std::shared_ptr<INTERFACES::IContext>&)> loggerConfiguration;
    // Receives the lines otherwise written to standard output ("Mac: ...").
    std::function<void(const std::string&)> standardOutput;
    // Sees every message the manager sends, before the bus delivers it.
    std::function<void(const std::shared_ptr<GLOBAL::Object>&, std::size_t targetTypeHash, bool directed)>
        sendMonitor;
};

// The top-level reader manager. It owns the four other dispatchers (LLRP manager, data
// processing, reader shell, output hub), wires them on the bus, arrives at the current
// operation-mode context (configuration file, its shadow copy, built-in defaults), hands
// it to every component, routes messages by kind and executes the manager commands.
//
// Threads: the constructor, start() and the first context run on "RORAThread". Later,
// update() runs on whichever thread sends to the manager: "LLRPThread" (capabilities and
// what the LLRP manager passes up), "CIMCmdThread" (commands, new contexts, and what
// "RShellCatchUp" hands over), the thread that ran a reader-shell command, and the upgrade
// threads. "RShellCatchUp" (see its members) asks the reader shell itself and hands the
// rest to "CIMCmdThread".
//
// Image upgrade: "DlImageThread" downloads and checks the images of one request and hands
// the image to the reader shell; "CheckImThread" then asks the reader for the upgrade
// status every statusPollPeriod until it reports ready or failed. `imageInformation` is
// written only while no download thread runs (the previous one is joined first);
// `checkImMutex` guards nothing but the poll thread's timed wait on `checkImCondition`.
// `dlImageThreadMutex` guards the object `dlImageThread` (started and joined by the
// command thread and the destructor); `checkImThreadMutex` guards `checkImThread` (started
// by the download thread, joined there and by the destructor). The download thread never
// takes the first, so joining it under that mutex cannot deadlock.
//
// Saving: "SaveRetryThread" runs only while the configuration in force could not be saved,
// and saves it again every saveRetryPeriod until it is. `storeMutex` makes one save and its
// report (ResponseStoreStatus to the output hub) a single step, so reports arrive in the
// order of the saves; it is taken before settingsMutex and is the one lock held while
// sending (the hub only passes the report on). It also guards `storeBehind` and
// `storeTarget`, the configuration the retry saves: the last one a store was asked for,
// never a Disabled one, so a retry never stores Disabled whatever is in force meanwhile.
//
// Locks, never nested (but for inForceMutex and storeMutex) and never held while sending on the
// bus (but for those two; see them):
//   stateMutex    guards the pointers `context` and `capabilities` (the objects guard
//                 their own members); every operation works on a snapshot of them.
//   settingsMutex guards `settingsHolder`, the two files, `firstLoad` and
//                 the marks `leaveMainFile`, `leaveShadowFile`, `staleTemporariesRemoved`,
//                 so a save from one thread never interleaves with a load from another.
// The component pointers are set on "RORAThread" before the components are wired, and
// reset by stop() on the same thread only after every component is detached and every
// delivery has ended; they are not changed while messages flow. `updatesInFlight` lets the destructor wait for
// deliveries that began before the components were detached.
class RORA_Dispatcher : public INTERFACES::IObserver, public INTERFACES::Dispatcher,
                        public INTERFACES::IRORACommands {
public:
    // The two public NTP pool servers that a cloud-connected reader uses.
    static const char* const DEFAULT_NTP_SERVER_1;
    static const char* const DEFAULT_NTP_SERVER_2;
    // The reader model with a USB serial device and a switchable power source.
    static constexpr int MODEL_WITH_SERIAL_DEVICE = 2001052;
    static constexpr int DEFAULT_OPERATION_MODE = 1;  // Expert

    explicit RORA_Dispatcher(std::string readerAddress);
    RORA_Dispatcher(std::string readerAddress, ManagerOptions options);
    ~RORA_Dispatcher() override;

    // Creates the LLRP manager and connects it; when the link is up, creates and wires the
    // other components and hands out the first context. 1, or the negative connect code.
    int start();
    // The program's orderly end comes in two steps, both on the thread that started the
    // manager; the program calls them in this order where it is assembled (stopSystem).
    //
    // stopReader, first, before anything that may wait on an outside peer: no client command
    // and no reaction of the reader reaches the manager any more, the reader shell is given
    // SHELL_STOP_GRACE to end the operation under way and begins no new one (a start-up
    // configuration goes no further and stores nothing), an image download is told to end
    // (at once, in its name lookup as well), and the LLRP manager stops reading, deletes the
    // ROSpecs and closes the link (LLRPM_Dispatcher::shutdown); the last reads reach the
    // outputs. So the reader never goes on reading after the program, whatever else the
    // stop meets.
    void stopReader();
    // stop, then: the manager's own threads (save retry, image download and status poll)
    // are joined and the components go in the reverse order of their start: reader shell,
    // data processing, output hub (each output within its own bound), LLRP manager.
    // `beforeRelease` runs before any component goes: the program stops its web server
    // there, since the web server calls into the output hub's and the web API's handlers
    // until it has stopped. Calls stopReader when it has not run. Nothing is saved: the
    // configuration files stay as they are. A second call does nothing.
    void stop(const std::function<void()>& beforeRelease = {});

    // Routes a message by its kind (see the table in the source).
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                bool directed) override;

    bool isTextStartStopIgnored(int operationMode) const;

    // Operations of the manager commands (kind 5); virtual so tests can stand in.
    void startReadingEPC() override;
    void stopReadingEPC() override;
    void setupGPO(int port, bool state) override;
    GLOBAL::ConfigurationVerdict readConfigFile() override;
    // The Expert mode's defaults put in force as a change, and stored in both files in the
    // place of what they held; not in force (the reader turns the program away, the program
    // stops), it leaves the files and the configuration in force as they were.
    GLOBAL::ConfigurationVerdict resetConfigToDefault() override;
    void deleteConfiguration() override;
    void prepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash,
                                     const std::string& upgUrl, const std::string& upgHash) override;
    GLOBAL::ConfigurationVerdict applyChange(const std::shared_ptr<GLOBAL::Object>& context,
                                             bool setsClock) override;
    // What the start could not do (see "RShellCatchUp" below), on the line of changes.
    void takeReaderReport(const GLOBAL::ReaderReport& reading, std::uint64_t stepsRunBefore) override;
    void settleReaderSystem() override;
    // The configuration files read again (a re-read, the classifier upload's) and put in
    // force as a change is (putInForceAsAChange). A re-read names no mode: in Disabled, what
    // it reads comes into force with Disabled kept, and with the mode the reader is
    // switched on again with. Before any configuration is in force, the start-up
    // configuration.
    GLOBAL::ConfigurationVerdict reloadConfiguration();

    // Image upgrade: the download thread and the status poll.
    void startDlImageThread(const std::string& fwUrl, const std::string& fwHash, const std::string& upgUrl,
                            const std::string& upgHash);
    // Stops a running download (it ends at once, whatever step it is in) and joins the thread.
    void stopDlImageThread();
    // Tells a running download to end, at once, without waiting for its thread.
    void endImageDownload();
    void startCheckImThread();
    void stopCheckImThread();
    bool isCheckingImageStatus() const { return checkImRunning.load(); }

    // Configuration and contexts.
    void createInitialContext();
    void buildContext(int operationMode);
    // Reads the files (see the source) and puts what they gave in force; with `putInForce`
    // false only returns it.
    std::shared_ptr<INTERFACES::IContext> loadConfiguration(bool putInForce = true);
    // Writes the configuration in force to the main file and the shadow copy; false when a
    // file that may be written could not be (`failure` says why). With `replacesFiles` a
    // file that failed to load is written over too (a factory reset takes its place).
    bool saveConfiguration(std::string* failure = nullptr, bool replacesFiles = false);
    // Saves and reports the outcome to the output hub; a failed save is tried again by
    // "SaveRetryThread" until it succeeds (or the next save does). False when it failed.
    bool storeConfiguration(bool replacesFiles = false, std::string* failure = nullptr);
    bool isStoreBehind();
    // False when a stop cut it short.
    bool startupConfiguration();
    // True, with a log line, once the stop has begun.
    bool givenUpForTheStop() const;
    // Sets `stopping` and bounds the reader shell's work, which a delivery under way may
    // wait for while the stop waits for it.
    void cutShortWorkInFlight();
    // With the cloud connection on in `target`, its NTP is the pool servers'.
    void applyDefaultNtpServers(const std::shared_ptr<INTERFACES::IContext>& target);
    // A change done whole or not at all. First the reader's own system is brought to
    // `received` from the context in force (GLOBAL::readerSystemSteps, with the parts it may
    // not hold yet); when it refuses a part, what it took of the change is set back and
    // nothing of the change comes into force (Refused, naming the field). Then, from
    // Disabled, the reader is connected again (NotInForce when it turns the program away,
    // the reader's system set back too). Then `received` is put in force and stored
    // (`replacesFiles`: see saveConfiguration); Disabled is never stored. With the cloud
    // connection on, the NTP the program keeps (the pool servers) is one of the change's
    // steps, and refuses it like any other. The verdict says which; the output hub learns
    // the context in force either way. With `readFromReader`, `received` only takes in
    // values the reader reported: no reader-shell step runs for it.
    GLOBAL::ConfigurationVerdict applyNewContext(const std::shared_ptr<INTERFACES::IContext>& received,
                                                 bool setsClock = false, bool replacesFiles = false,
                                                 bool readFromReader = false);

    std::shared_ptr<INTERFACES::IContext> getContext() const;
    std::shared_ptr<GLOBAL::ContextCapabilities> getCapabilities() const;
    const std::string& getReaderAddress() const { return readerAddress; }
    const std::string& getConfigPath() const { return mainSettingsService->getPath(); }
    const std::string& getShadowPath() const { return shadowSettingsService->getPath(); }
    LLRPM_Subsystem::LLRPM_Dispatcher* getLLRPManager() const { return llrpManager.get(); }
    DM_Subsystem::DM_Dispatcher* getDataManager() const { return dataManager.get(); }
    RLLM_Subsystem::RLLM_Dispatcher* getReaderShell() const { return readerShell.get(); }
    CIM_Subsystem::CIM_Dispatcher* getOutputHub() const { return outputHub.get(); }

protected:
    // The reader shell's upgrade progress (kind 18): passed on to the output hub; ready or
    // failed ends the poll, and ready has the reader rebooted.
    virtual void handleImageStatus(const std::shared_ptr<GLOBAL::Object>& status);

private:
    static std::vector<int> modesIgnoringStartStopCommands();
    // Level and sinks of the process-wide logger from the context's system settings.
    void configureLogger(const std::shared_ptr<INTERFACES::IContext>& current);
    // Readers with antenna hubs: what the hubs take is switched off in `current`.
    void fitToAntennaHubs(const std::shared_ptr<INTERFACES::IContext>& current,
                          const std::shared_ptr<GLOBAL::ContextCapabilities>& reader);
    // The "Mac: ..." line on standard output.
    void printMacAddress(const std::string& macAddress);

    void createSubsystems();
    void detachObservers();
    // Waits until no delivery to the manager is running any more.
    void waitForUpdatesInFlight() const;

    void setContext(const std::shared_ptr<INTERFACES::IContext>& value);
    void setCapabilities(const std::shared_ptr<GLOBAL::ContextCapabilities>& value);
    // Directed to one component class, or to all (hash 0).
    template <typename Target>
    void sendTo(const std::shared_ptr<GLOBAL::Object>& message) {
        send(message, INTERFACES::typeHash<Target>(), true);
    }
    void sendToAll(const std::shared_ptr<GLOBAL::Object>& message);
    void passOn(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetHash);
    void executeCommand(const std::shared_ptr<GLOBAL::Object>& message);

    // Writes `target` to the two files (see saveConfiguration).
    bool saveContext(const std::shared_ptr<INTERFACES::IContext>& target, std::string* failure, bool replacesFiles);
    // Removes what saves cut short by a kill left beside the two files, with a log line
    // each. Called with settingsMutex held.
    void removeStaleTemporaryFiles();
    // The factory configuration: the Expert mode's defaults for this reader.
    std::shared_ptr<INTERFACES::IContext> factoryDefaults();
    // A configuration read whole (a file, the defaults) put in force as a change is, against
    // `previous`: what no file holds stays (the network section, the antennas the reader
    // reported).
    GLOBAL::ConfigurationVerdict putInForceAsAChange(const std::shared_ptr<INTERFACES::IContext>& loaded,
                                                     const std::shared_ptr<INTERFACES::IContext>& previous,
                                                     bool replacesFiles = false);
    // Runs `steps` with `received` held by the reader shell. When the reader's system does
    // not take a step the change alters, the steps before it (and it, should it have
    // touched the reader's system) are set back to `current`, the reader shell holds
    // `current` again, and that step's outcome is returned. A step run only because the
    // reader may not hold its part is kept to be run again when not taken, and refuses
    // nothing.
    GLOBAL::ShellOutcome carryOutSystemPart(const std::vector<GLOBAL::ReaderSystemStep>& steps,
                                            const std::shared_ptr<INTERFACES::IContext>& received,
                                            const std::shared_ptr<INTERFACES::IContext>& current);
    // Sets the parts of `steps` again from the context the reader shell holds; a part that
    // does not take is marked to be set again with the next change. A part whose values
    // were never read from the reader is not set back: it is read again.
    void setBackSystemParts(const std::vector<GLOBAL::ReaderSystemStep>& steps);
    // Notes whether the reader's system holds `part` as the configuration in force says. A
    // part not read from the reader is never marked: there is nothing known to set it to.
    void markPart(GLOBAL::ReaderSystemPart part, bool held);
    // Writes what the reader's system may not hold to the reader-system file, with the
    // network values of `holding` (the context the reader should hold; no file holds its
    // network section): the parts marked, and `alsoUnsure` (the parts a change is about
    // to run, written before it runs them, so that a stop or a kill at any step leaves them
    // to be set back). No part: the file is removed.
    // The file also records the NTP of `holding` when no configuration file may hold it
    // (Disabled, a store behind), and the digest of the configuration file it belongs to.
    // `changing`: the change about to run the parts `alsoUnsure`, whose network values the
    // file records beside them as what the reader may hold otherwise (the file is tied to
    // what it sets back: a start sets a part back only when the reader holds one of the
    // two, or a state between them).
    void keepUnsettledParts(const std::shared_ptr<INTERFACES::IContext>& holding,
                            GLOBAL::ReaderSystemParts alsoUnsure = 0,
                            const std::shared_ptr<INTERFACES::IContext>& changing = nullptr);
    // Writes `body` tied to the configuration file as it is now (empty: removes the file,
    // on disk before this returns). Called with pendingMutex held.
    void writePending(const std::string& body);
    // After a save: the file, if any, is tied to the configuration file now stored.
    void tiePendingToStoredFile();
    // Tells the output hub (the web API's status) which parts are marked, when that changed.
    void reportUnsettledParts();
    // At start: the reader-system file read and held to a change's rules (its configuration,
    // the reader's parts, each part's values); the network values taken into `loaded`. The
    // parts to set again; `setsNtp` set when the reader may not hold the NTP loaded, and
    // `readerNtp` then the NTP the file records the reader had (mode, servers, by lines).
    GLOBAL::ReaderSystemParts takePendingAtStart(const std::shared_ptr<INTERFACES::IContext>& loaded, bool& setsNtp,
                                                 std::string& readerNtp);
    // NTP refused after it touched the reader (at a start, or when set again later): set
    // back to `readerNtp` ("mode\nserver1\nserver2"), which the reader then holds
    // (ntpOnReader), with `holding` (the configuration the reader shell holds) unchanged.
    void setNtpBack(const std::shared_ptr<INTERFACES::IContext>& holding, const std::string& readerNtp);
    // At start, with `loaded` held by the reader shell and before anyone else has it: the
    // parts the reader-system file names are set again, its network values taken into
    // `loaded`, and NTP, which the reader shell cannot report, is set from `loaded` where
    // the reader may not hold it (`storedNtp`: the NTP of the file loaded, which the reader
    // holds unless the file says otherwise; the cloud connection may put another in force).
    // A part that does not take stays marked (and in the file), and is set again later.
    void setAgainAtStart(const std::shared_ptr<INTERFACES::IContext>& loaded,
                         const std::shared_ptr<INTERFACES::ISystemSettings>& stored);
    // Sets `part` again from the context the reader shell holds and marks it as the reader
    // took it; `atStart` says so in the log.
    GLOBAL::ShellOutcome setPartAgain(GLOBAL::ReaderSystemPart part, bool atStart);
    // Sets `parts` again from `holding`, handed to the reader shell first; NTP refused
    // part-way is set back to what the reader had (ntpOnReader, when known). The file then
    // holds what is still marked.
    void setPartsAgain(GLOBAL::ReaderSystemParts parts, const std::shared_ptr<INTERFACES::IContext>& holding,
                       bool atStart);
    // At start: asks the reader for its MAC address and network values and takes what it
    // answered into `network`; what it did not answer is left not read (unreadParts,
    // macRead) and asked again later. The MAC address read, or empty.
    std::string askReaderAtStart(const std::shared_ptr<INTERFACES::INetworkSettings>& network);
    // Takes the values of `reading` for `parts` into `network`.
    static void takeReading(INTERFACES::INetworkSettings& network, const GLOBAL::ReaderReport& reading,
                            GLOBAL::ReaderSystemParts parts);
    // The network fields not read from the reader, as the web API names them.
    std::vector<std::string> notReadFields() const;
    bool startStopAllowed(bool start, const std::shared_ptr<INTERFACES::IContext>& current) const;

    void startSaveRetryThread();
    void stopSaveRetryThread();
    void runSaveRetryThread();

    // "RShellCatchUp": what the start left not read or not set, caught up (see the members).
    void startCatchUpThread();
    void stopCatchUpThread();
    void runCatchUpThread();
    // Hands `command` to the line of changes and waits until it was carried out or the stop.
    void catchUpOnTheLine(const std::shared_ptr<GLOBAL::Object>& command);
    // Tells "RShellCatchUp" that what it handed over was carried out.
    void caughtUp();
    bool hasCatchingUpToDo() const;

    void runDlImageThread(ImageInformation& information);
    void runCheckImThread();
    // Downloads one image and checks its digest; the failure text, or empty on success.
    // `stopped` is set when a stop request ended the download.
    std::string fetchImage(const std::string& url, const std::string& expectedHash, const std::string& path,
                           const std::string& downloadFailure, const std::string& hashFailure, bool& stopped);
    void failUpgrade(const std::string& text);
    std::string imagePath(const std::string& readerPath) const;

    // Declared in this order so that the members are destroyed in the opposite one: the
    // settings services, then the output hub, reader shell, data processing and LLRP manager.
    std::unique_ptr<LLRPM_Subsystem::LLRPM_Dispatcher> llrpManager;
    std::unique_ptr<DM_Subsystem::DM_Dispatcher> dataManager;
    std::unique_ptr<RLLM_Subsystem::RLLM_Dispatcher> readerShell;
    std::unique_ptr<CIM_Subsystem::CIM_Dispatcher> outputHub;
    // The reader shell's questions, off the line of commands; they reach the reader shell.
    std::unique_ptr<ReaderShellQuestions> shellQuestions;
    std::unique_ptr<GLOBAL::DefaultSettingsService> mainSettingsService;
    std::unique_ptr<GLOBAL::DefaultSettingsService> shadowSettingsService;

    mutable std::mutex stateMutex;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    // Held for the whole of putting a configuration in force: the start-up configuration
    // (on "LLRPThread") and every change (on "CIMCmdThread"). The bus delivers on the
    // sender's thread, one component after the other, so a change made while the start-up
    // was still handing its configuration round could reach a component first and be
    // overwritten there by the older one (the data manager formatting every line by the
    // settings from before a change the web answered 201). A factory reset, a re-read and
    // the catch-up of what the reader shell reported late hold it from the moment they read
    // the configuration they build on, so none builds on one the start-up replaces
    // meanwhile; they put theirs in force through the same calls on the same thread, hence
    // recursive. Taken before every other lock, and held while sending.
    std::recursive_mutex inForceMutex;

    std::mutex settingsMutex;
    GLOBAL::SettingsServiceHolder settingsHolder;
    bool firstLoad = true;
    // Set by a load for a file that could not be read (or not be kept beside after it
    // failed): saves leave it as it is until a later load clears the mark.
    bool leaveMainFile = false;
    bool leaveShadowFile = false;
    bool staleTemporariesRemoved = false;

    // The modes whose row says the start and stop commands do nothing (5, 6, 9).
    const std::vector<int> textStartStopIgnoredModes = modesIgnoringStartStopCommands();
    ImageInformation imageInformation;
    std::mutex dlImageThreadMutex;
    // The download's requests run through it, so that a stop or a newer request ends one at
    // once, in its name lookup as well; it outlives the thread.
    GLOBAL::CurlTransfer imageTransfer;
    std::thread dlImageThread;
    std::atomic<bool> dlImageRunning{false};
    std::mutex checkImThreadMutex;
    std::thread checkImThread;
    std::atomic<bool> checkImRunning{false};
    std::condition_variable checkImCondition;
    std::mutex checkImMutex;
    // Set when the reader reported ready or failed: the poll has nothing left to wait for.
    std::atomic<bool> imageOutcomeKnown{false};
    std::atomic<int> updatesInFlight{0};
    // Set by stop() and the destructor: a start-up configuration under way goes no further.
    std::atomic<bool> stopping{false};
    // The parts of the reader's own system that may not hold what the configuration in force
    // says (their command went unanswered, or could not be set back): run again with the
    // next change. Only the thread that applies a change (the output hub's line) reads and
    // writes it once started.
    std::atomic<GLOBAL::ReaderSystemParts> unsettledParts{0};
    // Why a step the reader shell took no more was not carried out.
    static const char* const NOT_RUN_FOR_THE_STOP;
    // The reader-system file (keepUnsettledParts), and the text last written there (empty:
    // no file), so that a change that leaves it as it was writes nothing. `pendingMutex`
    // guards `pendingWritten` and the file.
    // `pendingBody` is the text without its tie to the configuration file.
    const std::string readerSystemPath;
    std::mutex pendingMutex;
    std::string pendingWritten;
    std::string pendingBody;
    // The digest of the configuration file as the start found it, before it stored anything.
    std::string startConfigurationHash;
    // What was last told to the output hub: the marked parts, the parts not read and the
    // MAC address not read, one bit each (none told yet: every bit).
    std::atomic<std::uint64_t> reportedParts{~std::uint64_t(0)};

    // ---- What the start could not read, and what it could not set -------------------------
    // The parts whose network values (host name, address set-up, DNS servers) no answer of
    // the reader gave yet, and whether its MAC address was read: a value not read is not
    // shown as the reader's (the web API names it), never set back to, and names no part
    // of the reader-system file. Written at the start (on "RORAThread" or "LLRPThread",
    // before anyone else has the configuration) and then only on the line of changes.
    std::atomic<GLOBAL::ReaderSystemParts> unreadParts{0};
    std::atomic<bool> macRead{false};
    // Counts the runs of reader-shell steps that set the reader's system: a reading asked
    // before one of them is not taken, as the step may have changed what it read.
    std::atomic<std::uint64_t> stepsRun{0};
    // The NTP the reader holds while NTP is marked, when a set-back put it there
    // ("mode\nserver1\nserver2"); empty when not known. Guarded by pendingMutex.
    std::string ntpOnReader;
    // For the network parts in the reader-system file, the values of the change that left
    // them unsettled, by the file's key ("hostname", "address_mode", ...). Guarded by
    // pendingMutex.
    std::map<std::string, std::string> pendingTargets;
    // "RShellCatchUp", started by a start that left something not read or not set: after a
    // pause as long as a shell question may take (doubled each time, at most
    // CATCH_UP_PAUSE_LIMIT), it asks the reader again for what is not read, and hands the
    // answer and a setting again of what differs to the line of changes, which takes them
    // in order with the changes; it ends once nothing is left, or at the stop.
    // `catchUpMutex` guards `catchUpStopping` and `catchUpHandled`.
    static constexpr std::chrono::milliseconds CATCH_UP_PAUSE_LIMIT{std::chrono::seconds(60)};
    GLOBAL::WorkerThread catchUpThread{"RShellCatchUp"};
    std::mutex catchUpMutex;
    std::condition_variable catchUpCondition;
    bool catchUpStopping = false;
    bool catchUpHandled = false;
    // Set by stopReader: the reader link is closed.
    bool readerStopped = false;
    // The cloud log sink's way onto this bus: detached first by stop() and the destructor,
    // so that "LoggerThread", which outlives the manager, never sends into it once it goes.
    const std::shared_ptr<GLOBAL::LogRoute> logRoute = std::make_shared<GLOBAL::LogRoute>(this);
    std::mutex storeMutex;
    std::condition_variable storeCondition;
    bool storeBehind = false;
    std::shared_ptr<INTERFACES::IContext> storeTarget;
    GLOBAL::WorkerThread saveRetryThread{"SaveRetryThread"};
    std::string readerAddress;
    std::uint16_t llrpPort;
    // Set by the constructor, read only afterwards.
    const ManagerOptions seams;
    const std::chrono::milliseconds statusPollPeriod;
};

}  // namespace RORA_Subsystem
