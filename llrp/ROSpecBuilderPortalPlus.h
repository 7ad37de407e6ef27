#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 108 of the ZAV OdodazUvez portal: no trigger of its own (the LLRP manager starts
// it for each crossing), one AISpec over ports 1 to 4 ending after 100 ms without a new
// tag, with the outer ports three power steps above the inner ones.
class ROSpecBuilderPortalPlus : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
};

}  // namespace LLRP_Subsystem
