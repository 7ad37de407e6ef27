#include "core/Logger.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "settings/LoadLog.h"

// The reader manager's whole-file ways in: the configuration files read again (a re-read,
// the classifier upload's) and the factory reset. They come through the output hub's line
// of commands, so each is taken in its turn among the changes, and each is put in force as
// a change is, its reader-shell part included. (An uploaded file is a change of the web
// API's: the hub hands it over as any other.)

namespace RORA_Subsystem {

void RORA_Dispatcher::readConfigFile() { reloadConfiguration(); }

void RORA_Dispatcher::deleteConfiguration() {
    if (const auto current = getContext()) {
        current->deleteConfiguration();
    }
}

void RORA_Dispatcher::deleteConfigurationFiles() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settingsHolder.setService(mainSettingsService.get());
        settingsHolder.remove();
        settingsHolder.setService(shadowSettingsService.get());
        settingsHolder.remove();
    }
    reloadConfiguration();
}

void RORA_Dispatcher::resetConfigToDefault() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        useDefaults = true;
    }
    deleteConfigurationFiles();
    GLOBAL::log("Restore to factory default", GLOBAL::INFO);
}

void RORA_Dispatcher::reloadConfiguration() {
    const auto previous = getContext();
    if (!previous || !getCapabilities()) {
        if (previous) previous->deleteConfiguration();
        startupConfiguration();
        return;
    }
    // The load's own lines wait for the level of what it loads.
    GLOBAL::LoadLog loadLog;
    const auto loaded = loadConfiguration(false);
    if (!loaded) {
        return;
    }
    // No file holds the network section or what the reader reported: they stay as they are,
    // as for a change that does not name them, so the reader shell sets only what the file
    // changed.
    loaded->keepReaderStateOf(*previous);
    fitToAntennaHubs(loaded, getCapabilities());
    // Configured as a change's copy is, from the state a copy starts in.
    loaded->setStateConfigure();
    applyNewContext(loaded);
    loadLog.release();
}

}  // namespace RORA_Subsystem
