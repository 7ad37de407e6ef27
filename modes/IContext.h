#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Object.h"
#include "modes/IState.h"
#include "settings/ISettings.h"

namespace INTERFACES {

class IRFIDSettings;
class IDataFilterSettings;
class IDataOutputSettings;
class IComboSettings;
class IGPOSettings;
class ISystemSettings;
class INetworkSettings;
class IConfigurationService;

// One complete configuration of the application for one operation mode: its settings
// sections, the configuration service that made them, the dispatcher of the reader
// manager, what the reader last said about its GPIs and antennas, and the reading state
// machine. A context is a bus message (kind 0, or 1 when submitted for checking) and,
// through ISettings, the root of the configuration document: each concrete class writes
// and reads the whole document (see ContextDocument.h).
//
// Threads: the reader manager, the LLRP manager's receive, GPI and periodic-reading
// threads, data processing, the web server workers and the cloud connection.
// requestMutex (recursive) serialises the reading requests (startReading, stopReading) with
// the reader's answers that end a transition (configured, readingStarted, readingStopped).
// Without it a request could run in the state an answer has just switched to while the
// answer had yet to run what was held: a stop typed in that gap found the reader idle and
// did nothing, then the held start went out and the reader read on after the last "stop".
// It is held across the state's work, which only posts messages and switches state; the
// locks below are taken inside it, never the other way round.
// Locks, never nested with each other and never held across an event:
//   settingsMutex guards the seven section pointers, `configurationService`, `dispatcher`,
//                 `connectedAntennas`, `heldGpoSettings`, `heldSession`, `heldOperationMode`
//                 and `switchNotes`;
//   gpiMutex      serialises the writers of the four GPI levels (readers read the atomics);
//   stateMutex    serialises the switches of `currentState` with `heldRequest`, so a request
//                 is either held before its transition ends (and then run) or finds the
//                 transition ended and runs in the next state; a switch never drops it.
// `currentState` is an atomic pointer to one of the six state objects, which the context
// owns for its whole life, so an event running on another thread never loses its state.
// Other events are not serialised against each other: two that arrive at once both run,
// each in the state it read. A caller that may lose its last reference to the context on another
// thread keeps its own shared pointer for the duration of a call.
class IContext : public GLOBAL::Object, public ISettings {
public:
    ~IContext() override;

    // Copies the GPI levels and the sections of `other` (deep copies; the service is
    // shared); `type` and `dispatcher` stay. Ends in StateConfigure with firstStart true.
    IContext& operator=(const IContext& other);

    int getType() const override { return type.load(); }
    virtual void setType(int kind) { type.store(kind); }

    virtual std::shared_ptr<IContext> clone() const = 0;
    // The fixed operation-mode number of the concrete class.
    virtual int getOperationMode() const { return 0; }

    virtual void setDispatcher(Dispatcher* value);
    virtual Dispatcher* getDispatcher();

    // Each getter hands out the context's own section (shared, not copied); an empty
    // pointer means the context has no such section. A setter makes the context share the
    // caller's object.
    virtual std::shared_ptr<IRFIDSettings> getRFIDSettings();
    virtual void setRFIDSettings(const std::shared_ptr<IRFIDSettings>& value);
    virtual std::shared_ptr<IDataFilterSettings> getDataFilterSettings();
    virtual void setDataFilterSettings(const std::shared_ptr<IDataFilterSettings>& value);
    virtual std::shared_ptr<IDataOutputSettings> getDataOutputSettings();
    virtual void setDataOutputSettings(const std::shared_ptr<IDataOutputSettings>& value);
    virtual std::shared_ptr<IComboSettings> getComboSettings();
    virtual void setComboSettings(const std::shared_ptr<IComboSettings>& value);
    virtual std::shared_ptr<IGPOSettings> getGPOSettings();
    virtual void setGPOSettings(const std::shared_ptr<IGPOSettings>& value);
    virtual std::shared_ptr<ISystemSettings> getSystemSettings();
    virtual void setSystemSettings(const std::shared_ptr<ISystemSettings>& value);
    virtual std::shared_ptr<INetworkSettings> getNetworkSettings();
    virtual void setNetworkSettings(const std::shared_ptr<INetworkSettings>& value);

    // What holds only until the configuration is next applied lives beside it: never in
    // the document, in the fields the hub compares, in what the web API shows or in a copy
    // (a copy is a configuration to apply). The reader is driven with the configuration
    // with these over it: the GPO ports a text command holds, and the Gen2 session a window
    // end toggled to.
    std::shared_ptr<IGPOSettings> getGPOSettingsInUse();
    void holdGPOSettings(const std::shared_ptr<IGPOSettings>& value);
    // The configured session until a window end toggles it (2 and 3 alternate; others stay).
    // Toggled by the LLRP manager's thread that sees the window end, and by no other.
    int getSessionInUse();
    void toggleSessionInUse();

    // Takes from `other` what no configuration file holds: a copy of its network section,
    // the antennas the reader reported connected and the GPI levels.
    void keepReaderStateOf(IContext& other);

    // The operation mode whose settings a Disabled context holds: the mode it was switched
    // off from, to which a switch gives them back as they are. -1 when unknown (a Disabled
    // context of its own defaults) and in every other mode. Copies keep it.
    int getHeldOperationMode() const;
    void setHeldOperationMode(int mode);
    // What the mode switch that made this context changed on purpose, as values the mode
    // cannot hold ("gpo[0].antennas: ..."), for the log once the switch is in force. Copies
    // keep them (the hub applies a copy); a conversion starts without any.
    std::vector<std::string> getSwitchNotes() const;
    void setSwitchNotes(std::vector<std::string> notes);

    // The service chain that made the sections; copies of a context share it.
    std::shared_ptr<IConfigurationService> getConfigurationService();

    // Last known level of GPI ports 1 to 4 (true = high), written by the LLRP manager.
    virtual void setGpi1State(bool high);
    virtual bool getGpi1State();
    virtual void setGpi2State(bool high);
    virtual bool getGpi2State();
    virtual void setGpi3State(bool high);
    virtual bool getGpi3State();
    virtual void setGpi4State(bool high);
    virtual bool getGpi4State();

    // Whether reading has not been started yet in this configuration. Only the modes whose
    // first start differs (Expert, UHF LiteCab, UHF Cab, ZAV OdodazUvez) keep the flag;
    // elsewhere it reads false and cannot be set.
    virtual bool isFirstStart() { return false; }
    virtual void setFirstStart(bool) {}

    // The nine events of the reading state machine; each goes to the current state.
    virtual void start();
    virtual void initialize();
    virtual void configure();
    virtual void configured();
    virtual void startReading();
    virtual void readingStarted();
    virtual void stopReading();
    virtual void readingStopped();
    virtual void deleteConfiguration();

    // Switch the current state; no event is sent to the new state.
    virtual void setStateInit();
    virtual void setStateIdle();
    virtual void setStateConfigure();
    virtual void setStateRequestReading();
    virtual void setStateRequestStopReading();
    virtual void setStateReading();

    virtual bool isStateInit();
    virtual bool isStateIdle();
    virtual bool isStateConfigure();
    virtual bool isStateRequestReading();
    virtual bool isStateRequestStopReading();
    virtual bool isStateReading();

    // A start or stop that arrives while the reader is still carrying out a transition (the
    // configuration, a start or a stop) cannot act yet; the state it arrives in keeps it and
    // the state that ends the transition runs it. Only the last one is kept: a start and a
    // stop that cancel out leave nothing waiting. The request belongs to the context, not
    // to the state that took it: however the context leaves that state (the reader's
    // answer, a new configuration, a link that came back) it goes along and is run by the
    // end of the next transition, so the last "start" or "stop" asked for always happens.
    enum class HeldRequest { NONE, START, STOP };
    // Replaces the held request by `request` while `holder` is the current state, and gives
    // back the one replaced. When the context has moved on to another state, `held` turns
    // false and nothing changes: the caller hands its event to the state now current.
    HeldRequest exchangeHeldRequest(const IState* holder, HeldRequest request, bool& held);
    // Gives back the held request and clears it; the state that ends a transition calls it
    // right after switching, and hands it to the state now current.
    HeldRequest takeHeldRequest();
    // The reader is configured again from the start because its link came back: the context
    // goes back to Configure and takes along where its reading was heading, as a held start
    // when it was reading or starting and no stop came after, or when a start waited for a
    // stop; the end of the configuration then runs it, and a stop asked for meanwhile
    // withdraws it. With `readerStartsItself` (an immediate start) nothing is held: the
    // reader runs its ROSpec once enabled. Returns whether a start is held.
    bool configureAgain(bool readerStartsItself);
    // Whether `next` keeps the operation mode and how reading starts and stops (the mode's
    // triggers, wherever the mode keeps them): then reading is kept as it was through the
    // change, and otherwise the new triggers give the next start.
    bool keepsTriggersUnder(IContext& next);
    // A new configuration `next` replaces this one: reading goes on as it was heading here
    // (reading, starting, or a start asked for during a stop) unless `next` changes the
    // operation mode or the triggers (keepsTriggersUnder). True when `next`, not yet
    // configured, is to hold a start for the end of its configuration; an immediate start
    // needs none, as the reader runs the ROSpec once it is enabled.
    // Called before this context lets the reader's configuration go.
    bool readingGoesOnUnder(IContext& next);
    // What is said of reading (the status's "reading", the cloud's reading window): reading,
    // or reading carried over a change while the change is applied. A context that hands its
    // reading on (handReadingOn, before it lets the reader's configuration go) says reading
    // from then on; one that takes it over (takeReadingOver, before it is handed on) says
    // so until the reader reads for it, or a stop is asked for.
    bool isReadingAsSaid();
    void handReadingOn();
    // `readerStartsItself`: no start is held, as the reader starts by itself once enabled
    // (an immediate start); the reading is said to go on until it does.
    void takeReadingOver(bool readerStartsItself);
    // Whether reading was handed on (handReadingOn): the window under way goes on.
    bool handsReadingOn();
    // Whether this context took reading over (takeReadingOver) and the reader has not yet
    // read for it, nor a stop been asked for: its start continues the window under way.
    bool takesReadingOver();
    // Reading, starting, or a start held, and no stop asked for since.
    bool isHeadingForReading();
    // A change that keeps the triggers keeps reading as it was (`reading`: it read), and so
    // idle as it was: the first enabling of the ROSpec does not start reading
    // (start_condition2 1, mayStartAtFirstEnable), and, while it keeps idle (keepsIdle,
    // until reading is started), neither does an immediate start.
    void keepReadingAsItWas(bool reading);
    bool mayStartAtFirstEnable();
    bool keepsIdle();
    // The reader ended its ROSpec by itself and the mode would read on with a new one (a
    // crossing with time left): true when the context reads with no stop asked for, and it
    // stays Reading; otherwise the end is the context's readingStopped (which runs what it
    // held) and false. A stop asked for afterwards finds the context Reading.
    bool readingGoesOn();
    // Runs `action` (the reader's next start) while the context reads, with no request and
    // no switch of state in between, so a stop asked for later, or the removal of the
    // ROSpec by a change, reaches the reader behind it; false, and nothing run, when the
    // context no longer reads. `action` must not call back into the context.
    bool whileReading(const std::function<void()>& action);
    // How the configuration the reader was given starts reading by itself, as the LLRP
    // manager notes it when it sends the ROSpec: not at all, by the reader once the ROSpec is
    // enabled (an immediate start), or by the program at the first enabling
    // (start_condition2 1). Until reading has started it is where the context is heading:
    // a change carries it over (isHeadingForReading), a stop asked for meanwhile withdraws
    // the program's start and follows the reader's own, and a start asked for adds nothing.
    enum class SelfStart { NONE, AT_ENABLING, AT_FIRST_ENABLING };
    void noteSelfStart(SelfStart how);
    SelfStart pendingSelfStart();
    // The start at the first enabling, taken once: false when none stands (none was noted,
    // reading started or was asked for otherwise, or a stop withdrew it).
    bool takeFirstEnablingStart();
    // A stop asked for while idle: the program's start at the first enabling does not come.
    void withdrawFirstEnablingStart();
    // Whether the start or stop of the transition under way has gone to the reader (a start
    // may wait for its door input); every switch of state clears it.
    void noteTransitionAsked();
    bool isTransitionAsked();

    // Antennas the reader reported as connected, in the order reported (repeats kept).
    virtual void addConnectedAntenna(int antennaNumber);
    virtual std::vector<int> getConnectedAntennas();
    // Replaces the whole list: each answer of the reader states every connected antenna.
    virtual void setConnectedAntennas(const std::vector<int>& antennaNumbers);

    // The context is the document root, not a section: it has no element text of its own.
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

protected:
    // In StateInit with no sections, no service and no dispatcher.
    IContext();
    // A copy never continues the source's state: it starts in StateConfigure with kind 0
    // and firstStart true, keeps the source's dispatcher, GPI levels and connected
    // antennas, deep copies of its sections, and shares its configuration service.
    IContext(const IContext& other);

    void setConfigurationService(const std::shared_ptr<IConfigurationService>& value);

    // Builds the configuration document of `operationMode` from this context's sections,
    // and loads this context's sections from a parsed one. Which sections a mode writes
    // and loads is in ContextDocument.h.
    std::string writeDocument(int operationMode);
    int loadDocument(int operationMode, const tinyxml2::XMLDocument* doc);

    std::atomic<int> type{GLOBAL::CONTEXT};

    // Frame of the configuration document, the same for every mode.
    const std::string xmlHeader = "<?xml version=\"1.0\" ?>";
    const std::string xmlRootOpen = "<TavelinSettings>";
    const std::string xmlRootClose = "</TavelinSettings>";
    const std::string xmlModeOpen = "<current_operation_mode>";
    const std::string xmlModeClose = "</current_operation_mode>";

    mutable std::mutex settingsMutex;
    std::shared_ptr<IRFIDSettings> rfidSettings;
    std::shared_ptr<IDataFilterSettings> dataFilterSettings;
    std::shared_ptr<IDataOutputSettings> dataOutputSettings;
    std::shared_ptr<IComboSettings> comboSettings;
    std::shared_ptr<IGPOSettings> gpoSettings;
    std::shared_ptr<ISystemSettings> systemSettings;
    std::shared_ptr<INetworkSettings> networkSettings;
    std::shared_ptr<IConfigurationService> configurationService;
    Dispatcher* dispatcher = nullptr;  // the reader manager's; not owned
    std::vector<int> connectedAntennas;
    // Beside the configuration (see getGPOSettingsInUse); empty and -1 for none.
    std::shared_ptr<IGPOSettings> heldGpoSettings;
    int heldSession = -1;
    int heldOperationMode = -1;
    std::vector<std::string> switchNotes;

    std::mutex gpiMutex;
    std::atomic<bool> gpi1State{false};
    std::atomic<bool> gpi2State{false};
    std::atomic<bool> gpi3State{false};
    std::atomic<bool> gpi4State{false};

    // Read and cleared by the LLRP manager when it starts reading; only the classes that
    // override isFirstStart/setFirstStart use it.
    std::atomic<bool> firstStart{true};

private:
    struct Sections;
    Sections snapshotSections() const;
    void copySectionsFrom(const IContext& other);
    void switchState(IState* next);
    // With stateMutex held: reading, starting, or a start held, and no stop asked for since.
    bool headingForReadingLocked() const;

    // The six states, created bound to this context and kept for its whole life.
    std::unique_ptr<IState> stateInit;
    std::unique_ptr<IState> stateConfigure;
    std::unique_ptr<IState> stateIdle;
    std::unique_ptr<IState> stateReading;
    std::unique_ptr<IState> stateRequestReading;
    std::unique_ptr<IState> stateRequestStopReading;

    std::mutex stateMutex;
    std::recursive_mutex requestMutex;
    std::atomic<IState*> currentState{nullptr};
    // Guarded by stateMutex: the request held (whatever state the context is in), and
    // whether the transition under way was asked of the reader.
    HeldRequest heldRequest = HeldRequest::NONE;
    bool transitionAsked = false;
    // See isReadingAsSaid and mayStartAtFirstEnable. `readingTakenOver` is cleared under
    // stateMutex, as the switches and held requests that end it are made.
    enum class TakenOver { NO, HELD_START, READER_STARTS_ITSELF };
    std::atomic<bool> readingHandedOn{false};
    std::atomic<TakenOver> readingTakenOver{TakenOver::NO};
    std::atomic<bool> readingKeptAsItWas{false};
    std::atomic<bool> idleKept{false};
    // See noteSelfStart; written under stateMutex.
    std::atomic<SelfStart> selfStart{SelfStart::NONE};
};

}  // namespace INTERFACES
