#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// Tabletop: a desk reader whose ROSpec starts at once when it is configured.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextTabletop final : public ContextClass<ContextTabletop, TABLETOP> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
