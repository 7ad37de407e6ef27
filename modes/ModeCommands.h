#pragma once

#include <memory>

#include "core/ICommand.h"

namespace GLOBAL {

// The reader commands that make up one operation mode's reading: configure (sent when a
// configuration is applied), start and stop. A null maker means the mode sends nothing at
// that point. LiteCab and Cab start only while their GPI 2 (the door/presence input) is
// high, so a start request waits until it is.
struct ModeCommands {
    using Maker = std::shared_ptr<INTERFACES::ICommand> (*)();
    Maker configure = nullptr;
    Maker start = nullptr;
    Maker stop = nullptr;
    bool startNeedsGpi2 = false;
};

}  // namespace GLOBAL
