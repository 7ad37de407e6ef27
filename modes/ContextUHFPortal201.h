#pragma once

#include "modes/ContextOfMode.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

// UHF Portal201: a gate on four fixed antennas, ports 1 to 4, whatever the reader reports.
// What it holds, fixes and keeps on conversion is its row in the mode table (ModeTable.cpp).
class ContextUHFPortal201 final : public ContextClass<ContextUHFPortal201, UHF_PORTAL_201> {
public:
    using ContextClass::ContextClass;
};

}  // namespace GLOBAL
