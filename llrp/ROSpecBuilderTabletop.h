#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 109: reads from the moment it is enabled until stopped, with fixed radio values;
// one AISpec over the enabled antennas, or with multi mode one AISpec per tag group in a
// loop. Every read is reported at once.
class ROSpecBuilderTabletop : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
    LLRP::CAISpec buildGroupAISpec(const ModeSections& sections, const AntennaGroup& group) const;

private:
    InventoryPlan plan(const ModeSections& sections, std::vector<LLRP::CC1G2Filter> filters, bool group) const;
};

}  // namespace LLRP_Subsystem
