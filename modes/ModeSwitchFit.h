#pragma once

#include <string>
#include <vector>

#include "modes/IContext.h"

namespace GLOBAL {

class ContextCapabilities;

// The values of a context just switched to its mode that the mode cannot hold on the reader
// `view` (the mode's view of the reader: Tunnel2 reads with two antennas) are dropped, so
// that what GET shows afterwards is taken when it is sent back: the antenna ports of the GPO
// items and the antenna positions of the software filters that the mode does not read with.
// Returns what was dropped, each as the setting's path and what became of it
// ("gpo[0].antennas: antenna ports 3 and 4 dropped, the mode reads with ports 1 to 2").
// Runs on the thread that makes the context, before it is handed on.
std::vector<std::string> fitToModeView(INTERFACES::IContext& context, const ContextCapabilities& view);

}  // namespace GLOBAL
