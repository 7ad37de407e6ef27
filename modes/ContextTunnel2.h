#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// Tunnel2: a conveyor tunnel whose reads are classified in data processing.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextTunnel2 final : public ContextClass<ContextTunnel2, TUNNEL2> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
