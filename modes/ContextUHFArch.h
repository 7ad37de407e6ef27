#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// UHF Arch: an arch with GPO settings but never combo settings (getComboSettings always answers
// none).
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextUHFArch final : public ContextClass<ContextUHFArch, UHF_ARCH> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
