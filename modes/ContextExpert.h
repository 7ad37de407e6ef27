#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// Expert: reading as the configuration describes it, with no value of its own beyond the tag
// report size that the peak filter needs. Also the fall-back of the context factory.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextExpert final : public ContextClass<ContextExpert, EXPERT> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
