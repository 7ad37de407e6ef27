#include "manager/RORA_Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "cloud/LoggerConfiguration.h"
#include "core/CommandsLLRPM.h"
#include "core/CommandsRLLM.h"
#include "core/Constants.h"
#include "core/HTTPClient.h"
#include "core/ICommand.h"
#include "core/Logger.h"
#include "core/Receivers.h"
#include "core/Response.h"
#include "core/SettingsException.h"
#include "core/Sha256.h"
#include "core/Thread.h"
#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "manager/RLLM_Dispatcher.h"
#include "llrp/ReaderChecker.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "modes/ModeTable.h"
#include "modes/SubmittedChange.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/INimbaraSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IStartStopSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/LoadLog.h"
#include "settings/OperationMode.h"
#include "settings/SettingsXml.h"
#include "web/WEB_Dispatcher.h"

namespace RORA_Subsystem {

namespace {
// Lets components below this one address the reader manager by role (core/Receivers.h).
const INTERFACES::ReceiverClass<RORA_Dispatcher> receiverClass(INTERFACES::Receiver::ReaderManager);
}  // namespace

const char* const RORA_Dispatcher::DEFAULT_NTP_SERVER_1 = "0.pool.ntp.org";
const char* const RORA_Dispatcher::DEFAULT_NTP_SERVER_2 = "1.pool.ntp.org";

namespace {

// The mode a GPO command gives a port: held at its active level when configured.
constexpr int GPO_MODE_HELD = 3;

// Counts a delivery for the life of one update() call.
class InFlight {
public:
    explicit InFlight(std::atomic<int>& counter) : counter(counter) { counter.fetch_add(1); }
    ~InFlight() { counter.fetch_sub(1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::atomic<int>& counter;
};

// The reader-system file of `options`: beside the configuration file a test gives, else the reader's own.
std::string readerSystemFileOf(const ManagerOptions& options) {
    if (!options.readerSystemPath.empty()) return options.readerSystemPath;
    if (options.configPath.empty()) return GLOBAL::READER_SYSTEM_PATH;
    const std::filesystem::path folder = std::filesystem::path(options.configPath).parent_path();
    return (folder / std::filesystem::path(GLOBAL::READER_SYSTEM_PATH).filename()).string();
}

std::shared_ptr<INTERFACES::IStartStopSettings> startStopOf(const std::shared_ptr<INTERFACES::IContext>& current) {
    auto rfid = current ? current->getRFIDSettings() : nullptr;
    return rfid ? rfid->getStartStopSettings() : nullptr;
}

}  // namespace

RORA_Dispatcher::RORA_Dispatcher(std::string readerAddress) : RORA_Dispatcher(std::move(readerAddress), {}) {}

RORA_Dispatcher::RORA_Dispatcher(std::string address, ManagerOptions options)
    : mainSettingsService(std::make_unique<GLOBAL::DefaultSettingsService>(
          options.configPath.empty() ? GLOBAL::CONFIG_FILE_PATH : options.configPath)),
      shadowSettingsService(std::make_unique<GLOBAL::DefaultSettingsService>(
          options.shadowPath.empty() ? GLOBAL::CONFIG_SHADOW_FILE_PATH : options.shadowPath)),
      readerSystemPath(readerSystemFileOf(options)),
      readerAddress(std::move(address)),
      llrpPort(options.llrpPort),
      seams(std::move(options)),
      statusPollPeriod(seams.statusPollPeriod) {}

RORA_Dispatcher::~RORA_Dispatcher() {
    // Waits for a cloud log line being sent through this manager.
    logRoute->detach();
    cutShortWorkInFlight();
    // The upgrade threads, the save retries and the catching up send to the reader shell and
    // the output hub.
    stopCatchUpThread();
    stopSaveRetryThread();
    stopDlImageThread();
    stopCheckImThread();
    detachObservers();
    // The LLRP manager's threads are the ones that call into the manager and the other
    // components; they stop before anything they might reach is deleted.
    if (llrpManager) {
        llrpManager->stop();
    }
    // A delivery that took its observer list before the detaching may still be running.
    waitForUpdatesInFlight();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        capabilities.reset();
        context.reset();
    }
    // Data processing delivers to the output hub on its own thread, and a delivery that took
    // its observer list before the detaching may still be under way: its thread ends before
    // the outputs are deleted (the order of stop()).
    readerShell.reset();
    dataManager.reset();
    outputHub.reset();
    // The rest go in the opposite order of their declaration: the settings services and the
    // LLRP manager.
}

// ---- components -----------------------------------------------------------------------------

int RORA_Dispatcher::start() {
    llrpManager = std::make_unique<LLRPM_Subsystem::LLRPM_Dispatcher>(readerAddress, llrpPort);
    const int result = llrpManager->connect();
    if (result == 1) {
        createSubsystems();
    }
    return result;
}

void RORA_Dispatcher::stopReader() {
    // Before any component goes: a cloud log line under way is waited for, later ones are
    // dropped (the cloud link closes with the output hub anyway).
    logRoute->detach();
    if (!llrpManager || readerStopped) {
        return;
    }
    readerStopped = true;
    cutShortWorkInFlight();
    // A text command or a new context arriving now would start what is being stopped, and
    // a reaction of the reader (a session toggle) would apply and save a context.
    if (outputHub) outputHub->detach(this);
    if (readerShell) readerShell->detach(this);
    llrpManager->detach(this);
    waitForUpdatesInFlight();
    // Nothing is applied from here on: the web API's requests that wait for a turn or a
    // verdict are answered now, while the web server can still send their answers.
    if (outputHub && outputHub->getWebApi()) outputHub->getWebApi()->endWaitsForTheStop();
    // Data processing still hears the reader until the link is closed, so the reads of the
    // last window and its end reach the outputs.
    llrpManager->shutdown();
    // The reads of the link's last reports may still wait for the data thread: they reach
    // the outputs before data processing is cut off from them.
    if (dataManager) dataManager->finish();
}

void RORA_Dispatcher::stop(const std::function<void()>& beforeRelease) {
    stopReader();
    if (!llrpManager) {
        return;
    }
    // Each ends at once: the download was told to end by stopReader, the reader shell's
    // question under way by the shell's stop.
    stopCatchUpThread();
    stopSaveRetryThread();
    stopDlImageThread();
    stopCheckImThread();
    detachObservers();
    waitForUpdatesInFlight();
    if (beforeRelease) {
        beforeRelease();
    }
    shellQuestions.reset();
    readerShell.reset();
    dataManager.reset();
    outputHub.reset();
    llrpManager.reset();
    GLOBAL::log("Reader manager stopped", GLOBAL::INFO);
}

void RORA_Dispatcher::cutShortWorkInFlight() {
    stopping.store(true);
    // A download in a name lookup that does not end would hold a command thread that is
    // waiting for it (a second upgrade request joins the first), and the stop with it.
    endImageDownload();
    // A reader-shell command may run for up to SHELL_TIME_LIMIT, longer than the whole stop
    // may take.
    if (readerShell) readerShell->stopCommands();
    if (shellQuestions) shellQuestions->stop();
    {
        std::lock_guard<std::mutex> lock(catchUpMutex);
        catchUpStopping = true;
    }
    catchUpCondition.notify_all();
}

void RORA_Dispatcher::waitForUpdatesInFlight() const {
    while (updatesInFlight.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RORA_Dispatcher::createSubsystems() {
    outputHub = std::make_unique<CIM_Subsystem::CIM_Dispatcher>(seams.hub);
    dataManager = std::make_unique<DM_Subsystem::DM_Dispatcher>();
    readerShell = std::make_unique<RLLM_Subsystem::RLLM_Dispatcher>(
        std::make_shared<GLOBAL::PosixProcessRunner>(seams.readerShellTimeLimit),
        seams.readerShellPath.empty() ? GLOBAL::RSHELL_PATH : seams.readerShellPath);

    shellQuestions = std::make_unique<ReaderShellQuestions>(
        [this](const ReaderShellQuestions::Question& question) {
            passOn(std::const_pointer_cast<GLOBAL::CommandRShellGetNetworkConfig>(question),
                   INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>());
        },
        [this](const ReaderShellQuestions::Question& question) {
            auto refusal = std::make_shared<GLOBAL::ResponseNetwork>();
            refusal->setQuestion(question->getQuestion());
            refusal->setFailed(true);
            refusal->setText("Network summary not available: the program is stopping");
            passOn(refusal, INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>());
        });

    dataManager->attach(outputHub.get());
    attach(readerShell.get());
    attach(llrpManager.get());
    attach(outputHub.get());
    attach(dataManager.get());
    llrpManager->attach(dataManager.get());
    readerShell->attach(this);
    llrpManager->attach(this);
    outputHub->attach(this);

    llrpManager->start();
    createInitialContext();
}

void RORA_Dispatcher::detachObservers() {
    if (readerShell) detach(readerShell.get());
    if (llrpManager) detach(llrpManager.get());
    if (outputHub) detach(outputHub.get());
    if (dataManager) detach(dataManager.get());
    if (outputHub) outputHub->detach(this);
    if (dataManager && outputHub) dataManager->detach(outputHub.get());
    if (readerShell) readerShell->detach(this);
    if (llrpManager && dataManager) llrpManager->detach(dataManager.get());
    if (llrpManager) llrpManager->detach(this);
}

std::vector<int> RORA_Dispatcher::modesIgnoringStartStopCommands() {
    std::vector<int> modes;
    for (const GLOBAL::ModeRow& row : GLOBAL::modeTable()) {
        if (row.managerStartStop == GLOBAL::ManagerStartStop::IGNORED) {
            modes.push_back(row.mode);
        }
    }
    return modes;
}

bool RORA_Dispatcher::isTextStartStopIgnored(int operationMode) const {
    return std::find(textStartStopIgnoredModes.begin(), textStartStopIgnoredModes.end(), operationMode) !=
           textStartStopIgnoredModes.end();
}

// ---- bus ------------------------------------------------------------------------------------

std::shared_ptr<INTERFACES::IContext> RORA_Dispatcher::getContext() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return context;
}

std::shared_ptr<GLOBAL::ContextCapabilities> RORA_Dispatcher::getCapabilities() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return capabilities;
}

void RORA_Dispatcher::setContext(const std::shared_ptr<INTERFACES::IContext>& value) {
    std::lock_guard<std::mutex> lock(stateMutex);
    context = value;
}

void RORA_Dispatcher::setCapabilities(const std::shared_ptr<GLOBAL::ContextCapabilities>& value) {
    std::lock_guard<std::mutex> lock(stateMutex);
    capabilities = value;
}

void RORA_Dispatcher::notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                             bool directed) {
    if (seams.sendMonitor) {
        seams.sendMonitor(message, targetTypeHash, directed);
    }
    INTERFACES::Dispatcher::notify(message, targetTypeHash, directed);
}

void RORA_Dispatcher::sendToAll(const std::shared_ptr<GLOBAL::Object>& message) {
    if (message) {
        send(message, 0, true);
    }
}

void RORA_Dispatcher::passOn(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetHash) {
    send(message, targetHash, true);
}

void RORA_Dispatcher::executeCommand(const std::shared_ptr<GLOBAL::Object>& message) {
    // A message that claims the kind without being a command is ignored, not trusted.
    if (auto command = std::dynamic_pointer_cast<INTERFACES::ICommand>(message)) {
        command->execute(static_cast<INTERFACES::Dispatcher*>(this));
    }
}

// Kinds not named here (submitted contexts, text commands, tag reads, GPI records, marker
// lines, errors, keep-alives, communication status and everything from 19 on) are dropped.
void RORA_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>& message) {
    if (!message) {
        return;
    }
    InFlight inFlight(updatesInFlight);
    switch (message->getType()) {
        case GLOBAL::CONTEXT:
            if (auto received = std::dynamic_pointer_cast<INTERFACES::IContext>(message)) {
                applyNewContext(received);
            }
            return;
        case GLOBAL::CAPABILITIES:
            if (auto received = std::dynamic_pointer_cast<GLOBAL::ContextCapabilities>(message)) {
                setCapabilities(received);
                if (startupConfiguration()) {
                    GLOBAL::log("Tavelin started", GLOBAL::INFO);
                }
            }
            return;
        case GLOBAL::COMMAND_LLRPM:
            passOn(message, INTERFACES::typeHash<LLRPM_Subsystem::LLRPM_Dispatcher>());
            return;
        case GLOBAL::COMMAND_RORA:
            executeCommand(message);
            return;
        case GLOBAL::COMMAND_DM:
        case GLOBAL::RESPONSE_COMBO_EPC:
        case GLOBAL::RESPONSE_INPUT_EPC:
            passOn(message, INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>());
            return;
        case GLOBAL::COMMAND_RLLM:
            // A question waits for the reader shell on a thread of its own, never on the
            // line of commands it came by.
            if (const auto question = std::dynamic_pointer_cast<const GLOBAL::CommandRShellGetNetworkConfig>(message);
                question && question->getQuestion() != 0 && shellQuestions) {
                shellQuestions->ask(question);
                return;
            }
            passOn(message, INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>());
            return;
        case GLOBAL::RESPONSE_STATUS:
        case GLOBAL::RESPONSE_NETWORK:
            passOn(message, INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>());
            return;
        case GLOBAL::RESPONSE_IMAGE_STATUS:
            handleImageStatus(message);
            return;
        default:
            return;
    }
}

// ---- contexts -------------------------------------------------------------------------------

void RORA_Dispatcher::createInitialContext() {
    auto current = getContext();
    if (!current) {
        current = GLOBAL::createContext(nullptr, DEFAULT_OPERATION_MODE);
        setContext(current);
    }
    sendTo<LLRPM_Subsystem::LLRPM_Dispatcher>(current);
    sendTo<DM_Subsystem::DM_Dispatcher>(current);
    current->setDispatcher(this);
    current->start();
    // The start of every mode but Disabled only re-opens the link; the reader's
    // capabilities, which the whole configuration waits for, must still be asked for.
    if (current->getOperationMode() != GLOBAL::DISABLED) {
        sendTo<LLRPM_Subsystem::LLRPM_Dispatcher>(std::make_shared<GLOBAL::CommandGetCapabilities>());
    }
}

void RORA_Dispatcher::buildContext(int operationMode) {
    auto modeCapabilities = GLOBAL::makeCapabilitiesForMode(getCapabilities(), operationMode);
    auto built = GLOBAL::createContext(modeCapabilities, operationMode);
    std::lock_guard<std::mutex> lock(stateMutex);
    capabilities = modeCapabilities;
    context = built;
}

void RORA_Dispatcher::configureLogger(const std::shared_ptr<INTERFACES::IContext>& current) {
    if (seams.loggerConfiguration) {
        seams.loggerConfiguration(current);
        return;
    }
    GLOBAL::configureLogger(current, logRoute);
}

void RORA_Dispatcher::printMacAddress(const std::string& macAddress) {
    const std::string line = "Mac: " + macAddress;
    if (seams.standardOutput) {
        seams.standardOutput(line);
        return;
    }
    std::cout << line << std::endl;
}

bool RORA_Dispatcher::startupConfiguration() {
    std::lock_guard<std::recursive_mutex> turn(inForceMutex);
    auto current = getContext();
    if (!current) {
        current = GLOBAL::createContext(nullptr, DEFAULT_OPERATION_MODE);
        setContext(current);
    }
    current->setDispatcher(this);
    sendTo<RLLM_Subsystem::RLLM_Dispatcher>(current);
    const auto network = current->getNetworkSettings();
    const std::string macAddress = askReaderAtStart(network);
    printMacAddress(macAddress);
    const std::vector<int> antennas = current->getConnectedAntennas();

    // The load's own lines wait for the level of what it loads.
    GLOBAL::LoadLog loadLog;
    // Before anything is stored: the reader-system file belongs to the file as it was.
    startConfigurationHash = sha256OfFile(getConfigPath());
    loadConfiguration();
    // What the reader holds, unless the reader-system file says otherwise.
    const auto loadedSystem = getContext() ? getContext()->getSystemSettings() : nullptr;
    const auto storedSystem = loadedSystem ? loadedSystem->clone() : nullptr;
    // After the load, so that the configuration in force, stored and reported from the start
    // is the one every later change is applied with: a change that keeps the context then
    // keeps what is reported of it too.
    applyDefaultNtpServers(getContext());
    current = getContext();
    const auto currentCapabilities = getCapabilities();

    fitToAntennaHubs(current, currentCapabilities);
    if (auto system = current->getSystemSettings()) {
        system->setInformationMacAddress(macAddress);
    }
    // The stop stores nothing, and the reader shell's answers may be missing now.
    if (givenUpForTheStop()) {
        return false;
    }
    storeConfiguration();

    current->setDispatcher(this);
    if (network) {
        current->setNetworkSettings(network);
    }
    configureLogger(current);
    loadLog.release();
    // A context kept in force after a failed load already lists them.
    current->setConnectedAntennas({});
    for (int antenna : antennas) {
        current->addConnectedAntenna(antenna);
        GLOBAL::log("Antenna " + std::to_string(antenna) + " connected", GLOBAL::INFO);
    }
    // Before anyone else has the configuration: what the reader's system may not hold of it.
    setAgainAtStart(current, storedSystem);
    sendToAll(currentCapabilities);
    sendToAll(current);
    // What the start could not read or set is caught up in the background.
    startCatchUpThread();
    if (currentCapabilities && currentCapabilities->getModelNumber() == MODEL_WITH_SERIAL_DEVICE) {
        sendTo<RLLM_Subsystem::RLLM_Dispatcher>(std::make_shared<GLOBAL::CommandRShellPowerConfig>());
    }
    // The reader is not configured for a link that the stop closes next.
    if (givenUpForTheStop()) {
        return false;
    }
    current->setStateInit();
    current->initialize();
    GLOBAL::log("New configuration applied", GLOBAL::INFO);
    return true;
}

void RORA_Dispatcher::fitToAntennaHubs(const std::shared_ptr<INTERFACES::IContext>& current,
                                       const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    if (!current || !reader || !reader->hasAntennaHubs()) {
        return;
    }
    // The hubs take the serial line and GPI ports that these settings would use.
    if (reader->getModelNumber() != MODEL_WITH_SERIAL_DEVICE) {
        if (auto system = current->getSystemSettings()) system->setEnabledSerialPort(false);
        if (auto output = current->getDataOutputSettings()) {
            output->setEnableSerialEpcPrint(false);
            output->setEnableGpiStatusMessage(false);
        }
    }
    if (auto startStop = startStopOf(current)) {
        if (startStop->getStartCondition() == 2) startStop->setStartCondition(0);
        if (startStop->getStopCondition1() == 2) startStop->setStopCondition1(0);
    }
}

bool RORA_Dispatcher::givenUpForTheStop() const {
    if (!stopping.load()) {
        return false;
    }
    GLOBAL::log("Start-up configuration given up: the program is stopping", GLOBAL::INFO);
    return true;
}

void RORA_Dispatcher::applyDefaultNtpServers(const std::shared_ptr<INTERFACES::IContext>& target) {
    if (!GLOBAL::cloudSwitchedOn(target)) {
        return;
    }
    auto system = target->getSystemSettings();
    system->setSystemNtpMode(1);
    system->setNtpServer1(DEFAULT_NTP_SERVER_1);
    system->setNtpServer2(DEFAULT_NTP_SERVER_2);
}

// ---- operations -----------------------------------------------------------------------------

bool RORA_Dispatcher::startStopAllowed(bool start, const std::shared_ptr<INTERFACES::IContext>& current) const {
    if (!current) {
        return false;
    }
    const int mode = current->getOperationMode();
    if (isTextStartStopIgnored(mode)) {
        return false;
    }
    const GLOBAL::ModeRow* row = GLOBAL::findModeRow(mode);
    if (row != nullptr && row->managerStartStop == GLOBAL::ManagerStartStop::ONLY_WITHOUT_TRIGGER) {
        const auto startStop = startStopOf(current);
        if (!startStop) {
            return false;
        }
        return (start ? startStop->getStartCondition() : startStop->getStopCondition1()) == 0;
    }
    return true;
}

void RORA_Dispatcher::startReadingEPC() {
    const auto current = getContext();
    if (startStopAllowed(true, current)) {
        current->startReading();
    }
}

void RORA_Dispatcher::stopReadingEPC() {
    const auto current = getContext();
    if (startStopAllowed(false, current)) {
        current->stopReading();
    }
}

void RORA_Dispatcher::setupGPO(int port, bool state) {
    const auto current = getContext();
    const auto gpo = current ? current->getGPOSettingsInUse() : nullptr;
    if (!gpo) {
        return;
    }
    // The data thread and the LLRP manager read the items in use on every tag read and
    // ROSpec event, holding no lock while they do: items in use are never changed. The
    // change goes into a copy of the section, held beside the configuration in force until
    // it is next applied: the configuration, what is stored and what the web API shows stay
    // as they were set. A reader still holding the old section finishes with it unchanged.
    const auto changed = gpo->clone();
    for (const auto& item : changed->getGPOItems()) {
        if (item && item->getPort() == port) {
            item->setActiveLevel(state);
            item->setMode(GPO_MODE_HELD);
        }
    }
    current->holdGPOSettings(changed);
    current->deleteConfiguration();
    // Everyone but the output hub: the change is the reader's, not a new configuration.
    send(current, INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), false);
    current->setDispatcher(this);
    current->configure();
}

}  // namespace RORA_Subsystem
