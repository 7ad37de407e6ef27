#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// UHF Portal: a gate read by one portal ROSpec, its GPIs and GPOs driven by the reader link.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextUHFPortal final : public ContextClass<ContextUHFPortal, UHF_PORTAL> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
