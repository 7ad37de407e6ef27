/*
 * Implements the shared part of a configuration context: it holds the settings sections behind a
 * lock, copies them between contexts, writes and loads them as one XML document, and runs the
 * reading state machine. Events go to the object in currentState, which answers by switching the
 * state through the setState methods; those end in switchState, where the flags about pending,
 * kept or carried-over reading are updated with the switch. A start or stop that comes during a
 * transition is parked by exchangeHeldRequest and collected by takeHeldRequest once the transition
 * has ended. The lock order is requestMutex first, then stateMutex; settingsMutex and gpiMutex are
 * taken by themselves for short accesses.
 */
#include "modes/IContext.h"

#include <array>

#include "modes/ContextDocument.h"
#include "modes/ModeTable.h"
#include "modes/ReadingStates.h"
#include "settings/IComboSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/ISystemSettings.h"

namespace INTERFACES {

namespace {

// Returns a second reference made under the lock, so the section stays alive for the caller even
// if a setter replaces the member right after. The lock covers the pointer alone, not the fields
// of the section behind it.
template <typename T>
std::shared_ptr<T> readGuarded(std::mutex& lock, const std::shared_ptr<T>& member) {
    std::lock_guard<std::mutex> guard(lock);
    return member;
}

// The assignment drops the old section while the lock is held, and may destroy it there when this
// was the last reference. A section's destructor must therefore not call back into the context, as
// the mutex is not recursive.
template <typename T>
void writeGuarded(std::mutex& lock, std::shared_ptr<T>& member, const std::shared_ptr<T>& value) {
    std::lock_guard<std::mutex> guard(lock);
    member = value;
}

// Null stays null, which is how copySectionsFrom later tells a section the source lacks from one
// to take over.
template <typename T>
std::shared_ptr<T> deepCopy(const std::shared_ptr<T>& section) {
    return section ? section->clone() : nullptr;
}

}  // namespace

// The members that a copy takes over, read together under the source's lock.
struct IContext::Sections {
    std::shared_ptr<IRFIDSettings> rfid;
    std::shared_ptr<IDataFilterSettings> dataFilter;
    std::shared_ptr<IDataOutputSettings> dataOutput;
    std::shared_ptr<IComboSettings> combo;
    std::shared_ptr<IGPOSettings> gpo;
    std::shared_ptr<ISystemSettings> system;
    std::shared_ptr<INetworkSettings> network;
    std::shared_ptr<IConfigurationService> service;
    std::vector<int> antennas;
    int heldOperationMode = -1;
    std::vector<std::string> switchNotes;

    // The document sections in writing order; null where the context has none.
    std::array<ISettings*, GLOBAL::DOCUMENT_SECTION_COUNT> inDocumentOrder() const {
        // The index here is the index into the written and loaded flags of the document layout, so
        // a changed order would apply a flag to the wrong section. The network section is left out
        // and so never reaches the document. The raw pointers are valid only as long as this
        // Sections object holds its references.
        return {rfid.get(), dataFilter.get(), dataOutput.get(), combo.get(), gpo.get(), system.get()};
    }
};

// The state objects are declared before currentState in the class, so stateInit already exists
// when its address is taken here. Moving currentState above them in the header would store a null
// state.
IContext::IContext()
    : stateInit(std::make_unique<GLOBAL::StateInit>(this)),
      stateConfigure(std::make_unique<GLOBAL::StateConfigure>(this)),
      stateIdle(std::make_unique<GLOBAL::StateIdle>(this)),
      stateReading(std::make_unique<GLOBAL::StateReading>(this)),
      stateRequestReading(std::make_unique<GLOBAL::StateRequestReading>(this)),
      stateRequestStopReading(std::make_unique<GLOBAL::StateRequestStopReading>(this)),
      currentState(stateInit.get()) {}

// Builds its own state objects, because a state is bound to one context and the source's would
// drive the source. Members not listed, such as the held request, the self start, the reading
// flags and the held GPO settings and session, start from their defaults instead of the source's
// values.
IContext::IContext(const IContext& other)
    : GLOBAL::Object(other),
      ISettings(other),
      type(GLOBAL::CONTEXT),
      gpi1State(other.gpi1State.load()),
      gpi2State(other.gpi2State.load()),
      gpi3State(other.gpi3State.load()),
      gpi4State(other.gpi4State.load()),
      firstStart(true),
      stateInit(std::make_unique<GLOBAL::StateInit>(this)),
      stateConfigure(std::make_unique<GLOBAL::StateConfigure>(this)),
      stateIdle(std::make_unique<GLOBAL::StateIdle>(this)),
      stateReading(std::make_unique<GLOBAL::StateReading>(this)),
      stateRequestReading(std::make_unique<GLOBAL::StateRequestReading>(this)),
      stateRequestStopReading(std::make_unique<GLOBAL::StateRequestStopReading>(this)),
      currentState(stateConfigure.get()) {
    {
        // This lock must end before copySectionsFrom, which locks the same non-recursive mutex of
        // the source again in snapshotSections; holding it on would deadlock.
        std::lock_guard<std::mutex> guard(other.settingsMutex);
        dispatcher = other.dispatcher;
    }
    copySectionsFrom(other);
}

IContext::~IContext() = default;

// The steps run one after another, each under its own lock, so another thread can see new GPI
// levels beside old sections. A request already held survives the assignment, since switchState
// does not clear it, and waits for the end of the new configuration.
IContext& IContext::operator=(const IContext& other) {
    // Without this test, assigning a context to itself would throw it back to StateConfigure and
    // drop its held GPO ports and session.
    if (this == &other) {
        return *this;
    }
    {
        // The lock keeps single GPI writes from landing between these four. A reader takes no lock
        // and can still see a mix of old and new levels.
        std::lock_guard<std::mutex> guard(gpiMutex);
        gpi1State.store(other.gpi1State.load());
        gpi2State.store(other.gpi2State.load());
        gpi3State.store(other.gpi3State.load());
        gpi4State.store(other.gpi4State.load());
    }
    copySectionsFrom(other);
    {
        // A configuration put in place: what held until then is gone with it.
        std::lock_guard<std::mutex> guard(settingsMutex);
        heldGpoSettings.reset();
        heldSession = -1;
    }
    // The state objects are kept (they are bound to this context either way), so an event
    // running on another thread never loses the state it runs in.
    switchState(stateConfigure.get());
    firstStart.store(true);
    return *this;
}

// Takes all members in one locked step, so the result never mixes sections from before and after a
// setter call. The initialiser is positional and must follow the field order of Sections.
IContext::Sections IContext::snapshotSections() const {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return Sections{rfidSettings,   dataFilterSettings, dataOutputSettings,   comboSettings,    gpoSettings,
                    systemSettings, networkSettings,    configurationService, connectedAntennas, heldOperationMode, switchNotes};
}

// As the two locks are never held together, two threads that assign two contexts to each other
// cannot block one another. Cloning runs the sections' own code, which is a further reason to do
// it unlocked.
void IContext::copySectionsFrom(const IContext& other) {
    // Read under the source's lock, deep-copied with no lock held, stored under our own:
    // the two locks are never held together.
    const Sections source = other.snapshotSections();
    const Sections copy{deepCopy(source.rfid),   deepCopy(source.dataFilter), deepCopy(source.dataOutput),
                        deepCopy(source.combo),  deepCopy(source.gpo),        deepCopy(source.system),
                        deepCopy(source.network), source.service,             source.antennas,
                        source.heldOperationMode, source.switchNotes};

    std::lock_guard<std::mutex> guard(settingsMutex);
    // A section or service that the source lacks leaves ours in place.
    if (copy.service) configurationService = copy.service;
    if (copy.rfid) rfidSettings = copy.rfid;
    if (copy.dataFilter) dataFilterSettings = copy.dataFilter;
    if (copy.dataOutput) dataOutputSettings = copy.dataOutput;
    if (copy.combo) comboSettings = copy.combo;
    if (copy.gpo) gpoSettings = copy.gpo;
    if (copy.system) systemSettings = copy.system;
    if (copy.network) networkSettings = copy.network;
    // Unlike the sections, these three are taken over even when they are empty or -1, so an empty
    // antenna list in the source clears ours.
    connectedAntennas = copy.antennas;
    heldOperationMode = copy.heldOperationMode;
    switchNotes = copy.switchNotes;
}

void IContext::setDispatcher(Dispatcher* value) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    dispatcher = value;
}

// The lock protects the pointer, not the dispatcher's lifetime: the context does not own it, so
// whoever sets it must keep it alive while contexts can still hand it out.
Dispatcher* IContext::getDispatcher() {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return dispatcher;
}

std::shared_ptr<IRFIDSettings> IContext::getRFIDSettings() { return readGuarded(settingsMutex, rfidSettings); }
void IContext::setRFIDSettings(const std::shared_ptr<IRFIDSettings>& value) {
    writeGuarded(settingsMutex, rfidSettings, value);
}

std::shared_ptr<IDataFilterSettings> IContext::getDataFilterSettings() {
    return readGuarded(settingsMutex, dataFilterSettings);
}
void IContext::setDataFilterSettings(const std::shared_ptr<IDataFilterSettings>& value) {
    writeGuarded(settingsMutex, dataFilterSettings, value);
}

std::shared_ptr<IDataOutputSettings> IContext::getDataOutputSettings() {
    return readGuarded(settingsMutex, dataOutputSettings);
}
void IContext::setDataOutputSettings(const std::shared_ptr<IDataOutputSettings>& value) {
    writeGuarded(settingsMutex, dataOutputSettings, value);
}

std::shared_ptr<IComboSettings> IContext::getComboSettings() { return readGuarded(settingsMutex, comboSettings); }
void IContext::setComboSettings(const std::shared_ptr<IComboSettings>& value) {
    writeGuarded(settingsMutex, comboSettings, value);
}

std::shared_ptr<IGPOSettings> IContext::getGPOSettings() { return readGuarded(settingsMutex, gpoSettings); }
void IContext::setGPOSettings(const std::shared_ptr<IGPOSettings>& value) {
    writeGuarded(settingsMutex, gpoSettings, value);
}

std::shared_ptr<IGPOSettings> IContext::getGPOSettingsInUse() {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return heldGpoSettings ? heldGpoSettings : gpoSettings;
}
// A null value ends the hold, and getGPOSettingsInUse falls back to the configured section.
void IContext::holdGPOSettings(const std::shared_ptr<IGPOSettings>& value) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    heldGpoSettings = value;
}

// A missing network section in the other context leaves ours in place, while the antennas and GPI
// levels are always replaced. The network section is cloned so that later edits in one context do
// not show in the other. Each step locks by itself, so the whole is not one atomic change.
void IContext::keepReaderStateOf(IContext& other) {
    if (const auto network = other.getNetworkSettings()) {
        setNetworkSettings(network->clone());
    }
    setConnectedAntennas(other.getConnectedAntennas());
    setGpi1State(other.getGpi1State());
    setGpi2State(other.getGpi2State());
    setGpi3State(other.getGpi3State());
    setGpi4State(other.getGpi4State());
}

int IContext::getHeldOperationMode() const {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return heldOperationMode;
}

void IContext::setHeldOperationMode(int mode) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    heldOperationMode = mode;
}

std::vector<std::string> IContext::getSwitchNotes() const {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return switchNotes;
}

void IContext::setSwitchNotes(std::vector<std::string> notes) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    switchNotes = std::move(notes);
}

// A held session of 0 or more wins over the configured one; -1 comes back when there is neither a
// held session nor a reader section to ask.
int IContext::getSessionInUse() {
    std::shared_ptr<IRFIDSettings> rfid;
    {
        std::lock_guard<std::mutex> guard(settingsMutex);
        if (heldSession >= 0) {
            return heldSession;
        }
        // The copied pointer keeps the section alive after the lock is released, even if a setter
        // swaps it meanwhile.
        rfid = rfidSettings;
    }
    // The section guards itself: read with no lock of this context held.
    const auto reader = rfid ? rfid->getReaderSettings() : nullptr;
    return reader ? reader->getSession() : -1;
}
void IContext::toggleSessionInUse() {
    // Read before locking, because getSessionInUse takes the same non-recursive mutex. The gap
    // between reading and writing is acceptable only because a single thread toggles.
    const int session = getSessionInUse();
    std::lock_guard<std::mutex> guard(settingsMutex);
    // With 2 configured, the first call holds 3, and the next reads 3 and holds 2. With 0, 1 or -1
    // nothing is held, so the configured value stays in use.
    if (session == 2 || session == 3) {
        heldSession = session == 2 ? 3 : 2;
    }
}

std::shared_ptr<ISystemSettings> IContext::getSystemSettings() { return readGuarded(settingsMutex, systemSettings); }
void IContext::setSystemSettings(const std::shared_ptr<ISystemSettings>& value) {
    writeGuarded(settingsMutex, systemSettings, value);
}

std::shared_ptr<INetworkSettings> IContext::getNetworkSettings() {
    return readGuarded(settingsMutex, networkSettings);
}
void IContext::setNetworkSettings(const std::shared_ptr<INetworkSettings>& value) {
    writeGuarded(settingsMutex, networkSettings, value);
}

std::shared_ptr<IConfigurationService> IContext::getConfigurationService() {
    return readGuarded(settingsMutex, configurationService);
}
void IContext::setConfigurationService(const std::shared_ptr<IConfigurationService>& value) {
    writeGuarded(settingsMutex, configurationService, value);
}

// The lock matters only among writers: it makes this write wait until the assignment operator has
// stored its four levels. The getters load the atomic directly, and the other three ports work the
// same way.
void IContext::setGpi1State(bool high) {
    std::lock_guard<std::mutex> guard(gpiMutex);
    gpi1State.store(high);
}
bool IContext::getGpi1State() { return gpi1State.load(); }

void IContext::setGpi2State(bool high) {
    std::lock_guard<std::mutex> guard(gpiMutex);
    gpi2State.store(high);
}
bool IContext::getGpi2State() { return gpi2State.load(); }

void IContext::setGpi3State(bool high) {
    std::lock_guard<std::mutex> guard(gpiMutex);
    gpi3State.store(high);
}
bool IContext::getGpi3State() { return gpi3State.load(); }

void IContext::setGpi4State(bool high) {
    std::lock_guard<std::mutex> guard(gpiMutex);
    gpi4State.store(high);
}
bool IContext::getGpi4State() { return gpi4State.load(); }

// Event forwarding holds no lock: the state may switch the current state and re-enter the
// context with the next event on the same thread.
void IContext::start() { currentState.load()->start(); }
void IContext::initialize() { currentState.load()->initialize(); }
void IContext::configure() { currentState.load()->configure(); }
void IContext::configured() {
    // The mutex is recursive because the state may run a held start or stop from inside this call,
    // which enters startReading or stopReading again on the same thread.
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    currentState.load()->configured();
}
void IContext::startReading() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    // The state is read after the lock is taken, so a request that waited for an answer goes to
    // the state that answer switched to, not to the one it left.
    currentState.load()->startReading();
}
void IContext::readingStarted() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    currentState.load()->readingStarted();
}
void IContext::stopReading() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    currentState.load()->stopReading();
}
void IContext::readingStopped() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    currentState.load()->readingStopped();
}
void IContext::deleteConfiguration() { currentState.load()->deleteConfiguration(); }

// The pointer and the flags that depend on it change under one lock, so code holding stateMutex
// never sees a new state with old flags. The mutex is not recursive: this must not be called with
// stateMutex already held.
void IContext::switchState(IState* next) {
    std::lock_guard<std::mutex> guard(stateMutex);
    currentState.store(next);
    transitionAsked = false;
    if (next == stateReading.get() || next == stateRequestStopReading.get()) {
        // The reading taken over is the reader's now, or a stop ends it.
        readingTakenOver.store(TakenOver::NO);
    }
    // Idle stops being kept as soon as a start is requested, not only when the reader confirms it.
    // The reading taken over, in contrast, is kept through StateRequestReading, because that start
    // is the one meant to continue it.
    if (next == stateReading.get() || next == stateRequestReading.get()) {
        idleKept.store(false);
    }
    // Reading started, or a start or a stop went out, or a new configuration is being put in
    // (it notes its own): the start the configuration made by itself is behind. Only the
    // reader's own start stays while it is awaited.
    if (next == stateReading.get() || next == stateRequestStopReading.get() || next == stateConfigure.get()) {
        selfStart.store(SelfStart::NONE);
    } else if (next == stateRequestReading.get() && selfStart.load() == SelfStart::AT_FIRST_ENABLING) {
        // For example, AT_ENABLING outlives a switch to Idle and one to StateRequestReading and
        // ends at StateReading, while AT_FIRST_ENABLING outlives Idle but ends here, so the
        // program does not start a second time.
        selfStart.store(SelfStart::NONE);
    }
    // What was asked for and not yet done stays held: the next transition's end runs it,
    // whichever way the context got there.
}

// Checks the state and stores the request under the mutex that switchState uses, so a request
// cannot be parked in a state that has just been left. The caller must test `held` first: NONE is
// also returned when the holder is no longer current, whatever is waiting.
IContext::HeldRequest IContext::exchangeHeldRequest(const IState* holder, HeldRequest request, bool& held) {
    std::lock_guard<std::mutex> guard(stateMutex);
    held = currentState.load() == holder;
    if (!held) {
        return HeldRequest::NONE;
    }
    const HeldRequest previous = heldRequest;
    heldRequest = request;
    // A stop also ends the reading taken over and the program's own start. AT_ENABLING stays
    // noted, because that start is made by the reader and is still to be expected.
    if (request == HeldRequest::STOP) {
        readingTakenOver.store(TakenOver::NO);
        if (selfStart.load() == SelfStart::AT_FIRST_ENABLING) selfStart.store(SelfStart::NONE);
    }
    return previous;
}

void IContext::noteSelfStart(SelfStart how) {
    std::lock_guard<std::mutex> guard(stateMutex);
    selfStart.store(how);
}

// Reads without the lock, so the answer may be outdated at once. A decision to start must go
// through takeFirstEnablingStart, which tests and clears in one step.
IContext::SelfStart IContext::pendingSelfStart() { return selfStart.load(); }

// Test and clear share one lock, so of two callers at the same time only one gets true and the
// start goes out once.
bool IContext::takeFirstEnablingStart() {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (selfStart.load() != SelfStart::AT_FIRST_ENABLING) {
        return false;
    }
    selfStart.store(SelfStart::NONE);
    return true;
}

void IContext::withdrawFirstEnablingStart() {
    std::lock_guard<std::mutex> guard(stateMutex);
    if (selfStart.load() == SelfStart::AT_FIRST_ENABLING) selfStart.store(SelfStart::NONE);
}

void IContext::noteTransitionAsked() {
    std::lock_guard<std::mutex> guard(stateMutex);
    transitionAsked = true;
}

bool IContext::isTransitionAsked() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return transitionAsked;
}

IContext::HeldRequest IContext::takeHeldRequest() {
    std::lock_guard<std::mutex> guard(stateMutex);
    const HeldRequest previous = heldRequest;
    heldRequest = HeldRequest::NONE;
    // Only HELD_START is given up here. With READER_STARTS_ITSELF an empty request is normal, as
    // the start comes from the reader, so that mark stays until StateReading, a stop transition or
    // a held stop clears it.
    if (previous != HeldRequest::START && readingTakenOver.load() == TakenOver::HELD_START) {
        // The transition ended with no start to run: the reading taken over did not come.
        readingTakenOver.store(TakenOver::NO);
    }
    return previous;
}

// A held request outweighs the state. With START held the answer is true even in
// StateRequestStopReading; with STOP held it is false even in StateRequestReading; with nothing
// held, the state or a noted self start decides.
bool IContext::headingForReadingLocked() const {
    const IState* state = currentState.load();
    const bool startingOrReading = state == stateReading.get() || state == stateRequestReading.get();
    // What the reader was told counts, not what it has said yet: a configuration that starts
    // reading by itself is heading for reading from when it is sent.
    const bool startsItself = selfStart.load() != SelfStart::NONE;
    return heldRequest == HeldRequest::START ||
           (heldRequest != HeldRequest::STOP && (startingOrReading || startsItself));
}

bool IContext::configureAgain(bool readerStartsItself) {
    // No request may run between reading where the context was heading and the switch.
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    std::lock_guard<std::mutex> guard(stateMutex);
    // Must be read before the lines below, which overwrite the state, the self start and the held
    // request it is computed from. The state is stored directly because switchState would lock
    // stateMutex a second time.
    const bool wantsReading = headingForReadingLocked();
    currentState.store(stateConfigure.get());
    transitionAsked = false;
    selfStart.store(SelfStart::NONE);  // the configuration made again notes its own
    // A context that was reading with nothing held gets START and returns true; with
    // readerStartsItself it gets NONE and returns false. A held STOP also becomes NONE, since no
    // start will follow the configuration that it would have to end.
    heldRequest = wantsReading && !readerStartsItself ? HeldRequest::START : HeldRequest::NONE;
    return heldRequest == HeldRequest::START;
}

bool IContext::keepsTriggersUnder(IContext& next) {
    if (&next == this || next.getOperationMode() != getOperationMode()) {
        return false;
    }
    const GLOBAL::ReadingTriggers triggers = GLOBAL::readingTriggersOf(*this);
    // Two empty trigger sets would compare as equal, so emptiness is ruled out first: a context
    // without trigger settings never counts as keeping them.
    return !triggers.settings.empty() && triggers.settings == GLOBAL::readingTriggersOf(next).settings;
}

bool IContext::readingGoesOnUnder(IContext& next) {
    // The heading is asked last, so its locks are taken only when the settings already agree and
    // are not held while the trigger settings are read.
    return keepsTriggersUnder(next) && !GLOBAL::readingTriggersOf(next).immediateStart && isHeadingForReading();
}

// Waits for a running request or answer to finish. Otherwise it could look in after
// takeHeldRequest has cleared a START but before the state has acted on it, and report false
// although a start is about to go out.
bool IContext::isHeadingForReading() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    std::lock_guard<std::mutex> guard(stateMutex);
    return headingForReadingLocked();
}

bool IContext::isReadingAsSaid() {
    return isStateReading() || readingHandedOn.load() || readingTakenOver.load() != TakenOver::NO;
}

// Nothing sets this flag back, so it holds for the rest of this context's life, also across an
// assignment; a copy begins with it false.
void IContext::handReadingOn() { readingHandedOn.store(true); }

bool IContext::handsReadingOn() { return readingHandedOn.load(); }

bool IContext::takesReadingOver() { return readingTakenOver.load() != TakenOver::NO; }

void IContext::takeReadingOver(bool readerStartsItself) {
    std::lock_guard<std::mutex> guard(stateMutex);
    readingTakenOver.store(readerStartsItself ? TakenOver::READER_STARTS_ITSELF : TakenOver::HELD_START);
}

// Both cases block the start at the first enabling. With `reading` false idleKept becomes true as
// well, and lasts until a start is requested or reading begins; with `reading` true it is false,
// so an immediate start is not held back.
void IContext::keepReadingAsItWas(bool reading) {
    std::lock_guard<std::mutex> guard(stateMutex);
    readingKeptAsItWas.store(true);
    idleKept.store(!reading);
}

bool IContext::mayStartAtFirstEnable() { return !readingKeptAsItWas.load(); }

bool IContext::keepsIdle() { return idleKept.load(); }

// The check and the readingStopped that may follow run under one hold of requestMutex, so no start
// or stop can slip in between and be judged against a state that is about to change.
bool IContext::readingGoesOn() {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    if (isStateReading()) {
        return true;
    }
    currentState.load()->readingStopped();
    return false;
}

bool IContext::whileReading(const std::function<void()>& action) {
    std::lock_guard<std::recursive_mutex> serialised(requestMutex);
    // Under the state's own guard too: a change lets the configuration go by a switch of
    // state without a request, and its removal of the ROSpec must follow this start.
    std::lock_guard<std::mutex> guard(stateMutex);
    if (currentState.load() != stateReading.get()) {
        return false;
    }
    // Both locks are held here, and stateMutex is not recursive: an action that switched the state
    // or touched the held request would deadlock on its own thread.
    action();
    return true;
}

void IContext::setStateInit() { switchState(stateInit.get()); }
void IContext::setStateIdle() { switchState(stateIdle.get()); }
void IContext::setStateConfigure() { switchState(stateConfigure.get()); }
void IContext::setStateRequestReading() { switchState(stateRequestReading.get()); }
void IContext::setStateRequestStopReading() { switchState(stateRequestStopReading.get()); }
void IContext::setStateReading() { switchState(stateReading.get()); }

// These checks take no lock, so the state may change right after the answer. Where the state must
// still hold while something is done, whileReading or exchangeHeldRequest is needed.
bool IContext::isStateInit() { return currentState.load() == stateInit.get(); }
bool IContext::isStateIdle() { return currentState.load() == stateIdle.get(); }
bool IContext::isStateConfigure() { return currentState.load() == stateConfigure.get(); }
bool IContext::isStateRequestReading() { return currentState.load() == stateRequestReading.get(); }
bool IContext::isStateRequestStopReading() { return currentState.load() == stateRequestStopReading.get(); }
bool IContext::isStateReading() { return currentState.load() == stateReading.get(); }

void IContext::addConnectedAntenna(int antennaNumber) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    connectedAntennas.push_back(antennaNumber);
}

void IContext::setConnectedAntennas(const std::vector<int>& antennaNumbers) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    connectedAntennas = antennaNumbers;
}

std::vector<int> IContext::getConnectedAntennas() {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return connectedAntennas;
}

// The mode number both selects the layout and goes into the mode element. It is passed in rather
// than read from the context, so the caller has to give the mode its sections belong to.
std::string IContext::writeDocument(int operationMode) {
    const GLOBAL::DocumentLayout& layout = GLOBAL::modeRowOrExpert(operationMode).document;
    // The snapshot keeps the sections alive while they write, without holding the lock
    // across their own code.
    const Sections sections = snapshotSections();
    const auto inOrder = sections.inDocumentOrder();

    std::string text = xmlHeader + xmlRootOpen + xmlModeOpen + std::to_string(operationMode) + xmlModeClose;
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
        if (layout.written[i] && inOrder[i] != nullptr) {
            text += inOrder[i]->toXML();
        }
    }
    text += xmlRootClose;
    return text;
}

// Loads into the sections the context already has: they change in place, so anyone sharing one
// sees the new values, and a missing section is not created. The result is 0 for a null document
// too and says nothing about success.
int IContext::loadDocument(int operationMode, const tinyxml2::XMLDocument* doc) {
    if (doc == nullptr) {
        return 0;
    }
    const GLOBAL::DocumentLayout& layout = GLOBAL::modeRowOrExpert(operationMode).document;
    const Sections sections = snapshotSections();
    const auto inOrder = sections.inDocumentOrder();
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
        // The loaded flags are separate from the written ones, so a mode can write a section that
        // it does not read back.
        if (layout.loaded[i] && inOrder[i] != nullptr) {
            // A section reads only the elements that exist and parse; what it reports
            // does not change what the context does.
            inOrder[i]->load(doc);
        }
    }
    return 0;
}

std::string IContext::getText(const std::string&, const tinyxml2::XMLDocument*) { return std::string(); }

}  // namespace INTERFACES
