#pragma once

#include <optional>

#include "llrp/LLRPMessage.h"
#include "sim/ReaderProfile.h"

namespace SIM {

// What a reader checks in a ROSpec or a reader configuration before it takes it: every
// antenna it names exists, every power, sensitivity and channel index lies in its tables,
// every RF mode is one it offers, and every AISpec has antennas and at least one inventory.
// A refusal is the LLRPStatus a reader answers with: M_ParameterError, the chain of
// ParameterErrors down to the offending parameter, its FieldError (A_OutOfRange) or
// P_MissingParameter, and a description naming the field and the value. Empty when the
// request is acceptable. Pure functions: no state, any thread.
std::optional<LLRP::CLLRPStatus> checkROSpec(const LLRP::CROSpec& rospec, const ReaderProfile& profile);
std::optional<LLRP::CLLRPStatus> checkReaderConfig(const LLRP::CSET_READER_CONFIG& request,
                                                   const ReaderProfile& profile);

}  // namespace SIM
