#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// Disabled: the system does not read. Its configuration is kept whole, so a later change of
// mode starts from it.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextDisabled final : public ContextClass<ContextDisabled, DISABLED> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
