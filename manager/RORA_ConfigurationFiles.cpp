#include <exception>
#include <string>

#include "core/Constants.h"
#include "core/Logger.h"
#include "core/Response.h"
#include "core/SettingsException.h"
#include "manager/RORA_Dispatcher.h"
#include "llrp/ReaderChecker.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "settings/LoadLog.h"
#include "settings/OperationMode.h"
#include "settings/SettingsXml.h"

// The reader manager's configuration files: loading them, saving the configuration in
// force, and saving again later what could not be saved.

namespace RORA_Subsystem {

namespace {

// What one configuration file gave at a load.
struct FileLoad {
    enum Result { MISSING, UNREADABLE, MALFORMED, REFUSED, LOADED };
    Result result = MISSING;
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
    std::shared_ptr<GLOBAL::ResponseError> error;  // why the checker refused it
};

// The context of the mode stored in the file, with the defaults of its sections.
std::shared_ptr<INTERFACES::IContext> defaultsOfStoredMode(GLOBAL::SettingsServiceHolder& holder,
                                                           const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                                                           std::shared_ptr<GLOBAL::ContextCapabilities>& modeCapabilities) {
    const int mode = holder.readOperationMode();
    modeCapabilities = GLOBAL::makeCapabilitiesForMode(reader, mode);
    return GLOBAL::createContext(modeCapabilities, mode);
}

// Without a usable serial port the settings that need one are off.
void dropSerialOutputs(const std::shared_ptr<INTERFACES::IContext>& context,
                       const std::shared_ptr<GLOBAL::ContextCapabilities>& modeCapabilities) {
    if (!modeCapabilities || modeCapabilities->isSerialPortAvailable()) {
        return;
    }
    if (auto system = context->getSystemSettings()) system->setEnabledSerialPort(false);
    if (auto output = context->getDataOutputSettings()) output->setEnableSerialEpcPrint(false);
}

// A stored mode that is no mode, or one the reader does not offer, gives the Expert
// context; the user learns which value was not taken.
void logReplacedMode(GLOBAL::DefaultSettingsService& service, int built) {
    const std::string text = service.readOperationModeText();
    if (text.empty() || GLOBAL::parseSettingsInt(text) == built) {
        return;
    }
    GLOBAL::LoadLog::line("Settings: value " + GLOBAL::quoteStoredValue(text) + " of " +
                              GLOBAL::CONFIG_MODE_ELEMENT + " is not an operation mode of this reader, default " +
                              std::to_string(built) + " used",
                          GLOBAL::WARNING);
}

// Reads, loads and checks one file. Called with settingsMutex held.
FileLoad loadFile(GLOBAL::DefaultSettingsService& service, GLOBAL::SettingsServiceHolder& holder,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    FileLoad outcome;
    if (!service.exists()) {
        return outcome;
    }
    if (!service.readable()) {
        outcome.result = FileLoad::UNREADABLE;
        GLOBAL::LoadLog::line("config file " + service.getPath() + " cannot be read; it is left as it is",
                              GLOBAL::ERROR);
        return outcome;
    }
    holder.setService(&service);
    auto loaded = defaultsOfStoredMode(holder, reader, outcome.capabilities);
    try {
        holder.load(loaded);
    } catch (const EXCEPTION::SettingsException& e) {
        outcome.result = FileLoad::MALFORMED;
        GLOBAL::LoadLog::line(e.getMessage(), GLOBAL::ERROR);
        return outcome;
    } catch (const std::exception& e) {
        outcome.result = FileLoad::MALFORMED;
        GLOBAL::LoadLog::line(e.what(), GLOBAL::ERROR);
        return outcome;
    }
    logReplacedMode(service, loaded->getOperationMode());
    dropSerialOutputs(loaded, outcome.capabilities);
    LLRP_Subsystem::ReaderChecker checker;
    outcome.error = checker.check(loaded, outcome.capabilities);
    outcome.result = outcome.error ? FileLoad::REFUSED : FileLoad::LOADED;
    if (outcome.error && !outcome.error->getText().empty()) {
        // Said with the file it refuses, before what takes its place is named.
        GLOBAL::LoadLog::line(outcome.error->getText(), GLOBAL::ERROR);
    }
    outcome.context = std::move(loaded);
    return outcome;
}

// A file that could not be read stays as it is; one that was read but failed is copied
// beside before a save writes over it. True when saves must leave the file alone.
bool keepFailedFile(GLOBAL::DefaultSettingsService& service, FileLoad::Result result) {
    if (result == FileLoad::UNREADABLE) {
        return true;
    }
    if (result != FileLoad::MALFORMED && result != FileLoad::REFUSED) {
        return false;
    }
    const std::string kept = service.keepRejected();
    if (kept.empty()) {
        GLOBAL::LoadLog::line("config file " + service.getPath() +
                                  " failed to load and could not be kept beside; it is left as it is",
                              GLOBAL::ERROR);
        return true;
    }
    GLOBAL::LoadLog::line("config file " + service.getPath() + " failed to load; kept as " + kept, GLOBAL::ERROR);
    return false;
}

}  // namespace

std::shared_ptr<INTERFACES::IContext> RORA_Dispatcher::factoryDefaults() {
    const auto modeCapabilities = GLOBAL::makeCapabilitiesForMode(getCapabilities(), DEFAULT_OPERATION_MODE);
    auto defaults = GLOBAL::createContext(modeCapabilities, DEFAULT_OPERATION_MODE);
    dropSerialOutputs(defaults, modeCapabilities);
    GLOBAL::LoadLog::line("default config is loaded", GLOBAL::ERROR);
    return defaults;
}

void RORA_Dispatcher::removeStaleTemporaryFiles() {
    for (GLOBAL::DefaultSettingsService* service : {mainSettingsService.get(), shadowSettingsService.get()}) {
        for (const std::string& path : service->removeStaleTemporaryFiles()) {
            GLOBAL::LoadLog::line("Settings: removed " + path + ", left by an interrupted save", GLOBAL::WARNING);
        }
    }
}

// The configuration file, else its shadow copy, else the built-in defaults. A file counts
// only when it is read, parsed and passes the checks; one that fails gives way to the next
// and is copied beside before anything is written over it, and one that cannot be read at
// all is never written over. When neither file passes, the very first load gives the
// Expert defaults and a later one keeps the configuration in force.
std::shared_ptr<INTERFACES::IContext> RORA_Dispatcher::loadConfiguration(bool putInForce) {
    std::shared_ptr<GLOBAL::ResponseError> error;
    std::shared_ptr<INTERFACES::IContext> loaded;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (!staleTemporariesRemoved) {
            removeStaleTemporaryFiles();
            staleTemporariesRemoved = true;
        }
        const auto previous = getContext();
        const auto reader = getCapabilities();
        std::shared_ptr<GLOBAL::ContextCapabilities> loadedCapabilities;
        leaveMainFile = false;
        leaveShadowFile = false;
        FileLoad chosen = loadFile(*mainSettingsService, settingsHolder, reader);
        if (chosen.result != FileLoad::LOADED) {
            const FileLoad main = chosen;
            leaveMainFile = keepFailedFile(*mainSettingsService, main.result);
            chosen = loadFile(*shadowSettingsService, settingsHolder, reader);
            if (chosen.result == FileLoad::LOADED) {
                GLOBAL::LoadLog::line("shadow config file is loaded", GLOBAL::ERROR);
            } else {
                leaveShadowFile = keepFailedFile(*shadowSettingsService, chosen.result);
            }
            error = main.error ? main.error : chosen.error;
            if (chosen.result != FileLoad::LOADED) {
                const bool noFiles = main.result == FileLoad::MISSING && chosen.result == FileLoad::MISSING;
                if (noFiles || firstLoad || !previous) {
                    GLOBAL::LoadLog::line("default config is loaded", GLOBAL::ERROR);
                    loadedCapabilities = GLOBAL::makeCapabilitiesForMode(reader, DEFAULT_OPERATION_MODE);
                    chosen.context = GLOBAL::createContext(loadedCapabilities, DEFAULT_OPERATION_MODE);
                    dropSerialOutputs(chosen.context, loadedCapabilities);
                } else {
                    // The configuration in force stays, as a copy in the configuring state
                    // that the start-up configuration brings up again.
                    chosen.context = previous->clone();
                    loadedCapabilities = GLOBAL::makeCapabilitiesForMode(reader, chosen.context->getOperationMode());
                }
                chosen.capabilities = loadedCapabilities;
            }
        }
        loaded = chosen.context;
        loadedCapabilities = chosen.capabilities;
        firstLoad = false;
        if (putInForce) {
            std::lock_guard<std::mutex> state(stateMutex);
            context = loaded;
            capabilities = loadedCapabilities;
        }
    }
    if (error) {
        sendTo<CIM_Subsystem::CIM_Dispatcher>(error);
    }
    return loaded;
}

// The main file first: when it cannot be saved the shadow copy keeps the previous
// configuration. A file that could not be read at the last load is not written over.
bool RORA_Dispatcher::saveConfiguration(std::string* failure, bool replacesFiles) {
    return saveContext(getContext(), failure, replacesFiles);
}

bool RORA_Dispatcher::saveContext(const std::shared_ptr<INTERFACES::IContext>& current, std::string* failure,
                                  bool replacesFiles) {
    if (!current || current->getOperationMode() == GLOBAL::DISABLED) {
        // Disabled is never stored: the files keep the configuration the next start loads.
        return true;
    }
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (replacesFiles) {
        leaveMainFile = false;
        leaveShadowFile = false;
    }
    const std::pair<GLOBAL::DefaultSettingsService*, bool> files[] = {
        {mainSettingsService.get(), leaveMainFile},
        {shadowSettingsService.get(), leaveShadowFile},
    };
    for (const auto& file : files) {
        if (file.second) {
            GLOBAL::log("config file " + file.first->getPath() + " is not saved: it failed to load and is left as it is",
                        GLOBAL::ERROR);
            continue;
        }
        std::string error;
        try {
            settingsHolder.setService(file.first);
            settingsHolder.save(current);
        } catch (const EXCEPTION::SettingsException& e) {
            error = e.getMessage();
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            GLOBAL::log(error + ": " + file.first->getPath(), GLOBAL::ERROR);
            if (failure != nullptr) {
                *failure = error + ": " + file.first->getPath();
            }
            return false;
        }
    }
    return true;
}

bool RORA_Dispatcher::storeConfiguration(bool replacesFiles, std::string* failureText) {
    const auto target = getContext();
    std::lock_guard<std::mutex> lock(storeMutex);
    std::string failure;
    const bool saved = saveContext(target, &failure, replacesFiles);
    if (target && target->getOperationMode() != GLOBAL::DISABLED) {
        storeTarget = target;
    }
    const bool wasBehind = storeBehind;
    storeBehind = !saved;
    if (!saved && !wasBehind) {
        GLOBAL::log("Settings: the configuration in force is not stored; saving it again every " +
                        std::to_string(seams.saveRetryPeriod.count()) + " ms",
                    GLOBAL::WARNING);
    }
    if (saved) tiePendingToStoredFile();
    sendTo<CIM_Subsystem::CIM_Dispatcher>(std::make_shared<GLOBAL::ResponseStoreStatus>(saved, failure));
    if (!saved) {
        startSaveRetryThread();
        storeCondition.notify_all();
    }
    if (failureText != nullptr) {
        *failureText = failure;
    }
    return saved;
}

bool RORA_Dispatcher::isStoreBehind() {
    std::lock_guard<std::mutex> lock(storeMutex);
    return storeBehind;
}

void RORA_Dispatcher::startSaveRetryThread() {
    if (!saveRetryThread.isRunning()) {
        saveRetryThread.start([this] { runSaveRetryThread(); });
    }
}

void RORA_Dispatcher::stopSaveRetryThread() {
    saveRetryThread.stop([this] {
        std::lock_guard<std::mutex> lock(storeMutex);
        storeCondition.notify_all();
    });
}

// Sleeps while the configuration in force is stored; otherwise saves it again every period.
void RORA_Dispatcher::runSaveRetryThread() {
    std::unique_lock<std::mutex> lock(storeMutex);
    while (saveRetryThread.isRunning()) {
        storeCondition.wait(lock, [this] { return !saveRetryThread.isRunning() || storeBehind; });
        storeCondition.wait_for(lock, seams.saveRetryPeriod, [this] { return !saveRetryThread.isRunning(); });
        if (!saveRetryThread.isRunning() || !storeBehind) {
            continue;
        }
        if (saveContext(storeTarget, nullptr, false)) {
            storeBehind = false;
            tiePendingToStoredFile();
            GLOBAL::log("Settings: the configuration in force is stored again", GLOBAL::WARNING);
            sendTo<CIM_Subsystem::CIM_Dispatcher>(std::make_shared<GLOBAL::ResponseStoreStatus>(true));
        }
    }
}

}  // namespace RORA_Subsystem
