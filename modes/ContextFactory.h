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

// A new context of `operationMode` converted from `context`; `context` itself keeps its
// sections, and its configuration service then reports the new mode. A number outside 0 to
// 10 gives back `context` itself. A conversion to ZAV OdodazUvez needs the reader's region:
// while the service knows no capabilities it gives the Expert context instead, as the
// factory does. The result of a switch to any mode but Disabled is what a start makes of its
// stored file (asStored), so the files written after the switch are what the next start
// reads. Disabled takes the sections over as they are and holds the mode they belong to: a
// switch back to it gives them back as they were. Never fails, logs nothing.
std::shared_ptr<INTERFACES::IContext> changeOperatingMode(const std::shared_ptr<INTERFACES::IContext>& context,
                                                          int operationMode);

// `converted` as a start makes it of its stored file: the defaults of its mode for the
// reader (the mode's own view of it, on a configuration service of its own), the file's
// text loaded onto them, then the values the mode cannot hold on that view dropped
// (fitToModeView, whose notes the result carries); what no file holds (the network
// settings, the reader's state, the dispatcher) taken from `converted`, in the configuring
// state. `converted` itself when its reader is unknown or does not offer its mode.
std::shared_ptr<INTERFACES::IContext> asStored(const std::shared_ptr<INTERFACES::IContext>& converted);

}  // namespace GLOBAL
