#include "core/Logger.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/LoadLog.h"
#include "settings/OperationMode.h"

// The reader manager's whole-file ways in: the configuration files read again (a re-read,
// the classifier upload's) and the factory reset. They come through the output hub's line
// of commands, so each is taken in its turn among the changes, and each is put in force as
// a change is, its reader-shell part included, and answered from its own verdict. (An
// uploaded file is a change of the web API's: the hub hands it over as any other.)

namespace RORA_Subsystem {

GLOBAL::ConfigurationVerdict RORA_Dispatcher::readConfigFile() { return reloadConfiguration(); }

void RORA_Dispatcher::deleteConfiguration() {
    if (const auto current = getContext()) {
        current->deleteConfiguration();
    }
}

GLOBAL::ConfigurationVerdict RORA_Dispatcher::resetConfigToDefault() {
    std::lock_guard<std::recursive_mutex> turn(inForceMutex);
    const auto previous = getContext();
    if (!previous || !getCapabilities()) {
        // The start-up configuration, which comes once the reader reported, puts the
        // configuration in force; nothing is replaced before it.
        GLOBAL::log("Factory reset not done: the reader has not reported yet", GLOBAL::WARNING);
        GLOBAL::ConfigurationVerdict verdict;
        verdict.result = GLOBAL::ConfigurationVerdict::Result::NotInForce;
        verdict.text = "the reader has not reported yet";
        return verdict;
    }
    // The files are not deleted first: the defaults take their place once in force, and
    // a reset that cannot come into force leaves them as they were.
    GLOBAL::LoadLog loadLog;
    const GLOBAL::ConfigurationVerdict verdict = putInForceAsAChange(factoryDefaults(), previous, true);
    loadLog.release();
    if (verdict.inForce()) {
        GLOBAL::log("Restore to factory default", GLOBAL::INFO);
    } else {
        GLOBAL::log("Factory reset not done: " + verdict.text, GLOBAL::WARNING);
    }
    return verdict;
}

GLOBAL::ConfigurationVerdict RORA_Dispatcher::putInForceAsAChange(const std::shared_ptr<INTERFACES::IContext>& loaded,
                                                                  const std::shared_ptr<INTERFACES::IContext>& previous,
                                                                  bool replacesFiles) {
    // No file holds the network section or what the reader reported: they stay as they are,
    // as for a change that does not name them, so the reader shell sets only what the file
    // changed.
    loaded->keepReaderStateOf(*previous);
    fitToAntennaHubs(loaded, getCapabilities());
    // Configured as a change's copy is, from the state a copy starts in.
    loaded->setStateConfigure();
    return applyNewContext(loaded, false, replacesFiles);
}

GLOBAL::ConfigurationVerdict RORA_Dispatcher::reloadConfiguration() {
    std::lock_guard<std::recursive_mutex> turn(inForceMutex);
    const auto previous = getContext();
    GLOBAL::ConfigurationVerdict verdict;
    if (!previous || !getCapabilities()) {
        if (previous) previous->deleteConfiguration();
        if (!startupConfiguration()) {
            verdict.result = GLOBAL::ConfigurationVerdict::Result::NotInForce;
            verdict.text = "the program is stopping";
        } else {
            verdict.result = isStoreBehind() ? GLOBAL::ConfigurationVerdict::Result::NotStored
                                             : GLOBAL::ConfigurationVerdict::Result::Stored;
        }
        return verdict;
    }
    // The load's own lines wait for the level of what it loads.
    GLOBAL::LoadLog loadLog;
    auto loaded = loadConfiguration(false);
    if (!loaded) {
        verdict.result = GLOBAL::ConfigurationVerdict::Result::NotInForce;
        verdict.text = "no configuration was read";
        return verdict;
    }
    if (previous->getOperationMode() == GLOBAL::DISABLED && loaded->getOperationMode() != GLOBAL::DISABLED) {
        // A re-read names no mode: the reader stays switched off, and what was read is the
        // rest of the configuration, in force when a mode switches it on again.
        loaded = GLOBAL::changeOperatingMode(loaded, GLOBAL::DISABLED);
    }
    verdict = putInForceAsAChange(loaded, previous);
    loadLog.release();
    return verdict;
}

}  // namespace RORA_Subsystem
