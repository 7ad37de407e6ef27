#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// UHF LiteCab: a small cabinet that reads while its door input (GPI 2) is high.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextUHFLiteCab final : public ContextClass<ContextUHFLiteCab, UHF_LITE_CAB> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
