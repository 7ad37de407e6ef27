#pragma once

#include "settings/ContextCapabilities.h"

namespace LLRP {
class CGET_READER_CAPABILITIES_RESPONSE;
}

namespace LLRPM_Subsystem {

// Fills `capabilities` from the reader's answer, in the answer's order. Result: a
// CapabilitiesImportResult. On -1 to -4 nothing is written; on -5 everything but the C1G2
// flags, the select-filter count and the Impinj versions is in. The result is also kept in
// the object (getImportResult), so whoever receives it can tell a partial or failed import
// from a whole one. Meant to run once, on a new object.
int readReaderCapabilities(GLOBAL::ContextCapabilities& capabilities,
                           const LLRP::CGET_READER_CAPABILITIES_RESPONSE& response);

}  // namespace LLRPM_Subsystem
