#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 106: start from the portal start condition (nothing, at once, GPI 1 going low),
// an optional duration stop, one AISpec over ports 1 to 4 at the portal power, or with
// multi mode one AISpec per tag group in a loop. Every read is reported at once.
class ROSpecBuilderPortal : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
    LLRP::CAISpec buildGroupAISpec(const ModeSections& sections, const AntennaGroup& group) const;
};

}  // namespace LLRP_Subsystem
