#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 111 of the conveyor: triggers from the ROF start/stop settings, one to three
// AISpecs over the enabled ports by the mixed-population type (the later ones at lower
// power and population), looped; every report carries the power a tag was read at.
class ROSpecBuilderRof : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    // AISpec `aiSpecIndex` (1 to 3) of mixed-population type `mixedPopulationType`.
    LLRP::CAISpec buildAISpec(const ModeSections& sections, int mixedPopulationType, int aiSpecIndex) const;
};

}  // namespace LLRP_Subsystem
