#pragma once

#include <memory>

#include "modes/IContext.h"

namespace GLOBAL {

class ContextCapabilities;

// The context of `operationMode` with its defaults, built on a configuration-service
// chain of its own for the reader `capabilities`. It is the Expert context when the
// capabilities are unknown (empty), when the reader does not offer the mode, or when the
// number is no operation mode. Never empty; kind 0, StateInit, no dispatcher. No state,
// no lock: any thread may call it; it only reads the capabilities.
std::shared_ptr<INTERFACES::IContext> createContext(const std::shared_ptr<ContextCapabilities>& capabilities,
                                                    int operationMode);

// A new context of `operationMode` converted from `context`, sharing its configuration
// service (which then reports the new mode); `context` itself keeps its sections. A
// number outside 0 to 10 gives back `context` itself. A conversion to ZAV OdodazUvez
// needs the reader's region: while the service knows no capabilities it gives the Expert
// context instead, as the factory does. Never fails, logs nothing.
std::shared_ptr<INTERFACES::IContext> changeOperatingMode(const std::shared_ptr<INTERFACES::IContext>& context,
                                                          int operationMode);

}  // namespace GLOBAL
