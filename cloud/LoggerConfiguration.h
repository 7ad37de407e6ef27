#pragma once

#include <memory>

#include "core/LogRoute.h"
#include "core/Logger.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

// Sets the logger's level and rebuilds its chain of sinks from the context's system and
// cloud settings: the cloud log sink, the system log, both, or the discarding sink. The
// reader manager calls it once the configuration is loaded and for every context it applies.
// It lives here rather than in core because the chain includes the cloud log sink and reads
// the settings sections; core itself knows neither. Callable from any thread except
// "LoggerThread". A null context or one without system settings keeps the level and the
// chain in force. The cloud log sink sends through `route`, which its owner (the manager)
// detaches before its bus goes away; without a route the cloud sink sends nothing.
void configureLogger(const std::shared_ptr<INTERFACES::IContext>& context, const std::shared_ptr<LogRoute>& route,
                     Logger& logger = *Logger::getInstance());

}  // namespace GLOBAL
