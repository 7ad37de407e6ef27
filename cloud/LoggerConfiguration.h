#pragma once

#include <memory>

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
// chain in force.
void configureLogger(const std::shared_ptr<INTERFACES::IContext>& context, Logger& logger = *Logger::getInstance());

}  // namespace GLOBAL
