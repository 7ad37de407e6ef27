#include "cloud/LoggerConfiguration.h"

#include "cloud/NimbaraLogger.h"
#include "modes/IContext.h"
#include "settings/INimbaraSettings.h"
#include "settings/ISystemSettings.h"

namespace GLOBAL {

void configureLogger(const std::shared_ptr<INTERFACES::IContext>& context, const std::shared_ptr<LogRoute>& route,
                     Logger& logger) {
    std::shared_ptr<INTERFACES::ISystemSettings> system = context ? context->getSystemSettings() : nullptr;
    if (!system) {
        // Nothing says how to log: keep the level and the chain in force rather than
        // silence the logger.
        return;
    }
    const int syslogLevel = system->getSyslogLevel();
    const bool syslogEnabled = system->getEnableSyslog();
    auto cloud = system->getNimbaraSettings();

    // Lines pass when their level is at most the configured one (unsigned comparison).
    const unsigned newLevel = static_cast<unsigned>(syslogLevel);
    std::unique_ptr<LoggerItem> head;
    if (cloud && cloud->getEnableNimbara()) {
        head = std::make_unique<NimbaraLogger>(context, route, syslogLevel);
        if (syslogEnabled) {
            head->setNext(std::make_unique<SyslogLogger>(syslogLevel));
        }
    } else if (syslogEnabled) {
        head = std::make_unique<SyslogLogger>(syslogLevel);
    } else {
        // Lines are still admitted and then dropped.
        head = std::make_unique<DummyLogger>();
    }
    // Stops "LoggerThread", swaps the chain under the logger's mutex and restarts it; lines
    // queued meanwhile come out through the new chain.
    logger.configure(newLevel, std::move(head));
}

}  // namespace GLOBAL
