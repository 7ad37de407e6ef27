#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// ROF: a conveyor read by main and sniff antennas, with zone analysis in data processing.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextROF final : public ContextClass<ContextROF, ROF> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
