#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 103: triggers from the start/stop settings, one AISpec over the enabled antennas
// with their own power and sensitivity and the reader settings' inventory parameters; with
// multi mode, one AISpec per tag group in a loop. A peak filter asks for one report at
// the end of each run.
class ROSpecBuilderExpert : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    // The AISpec over the enabled antennas (no multi mode).
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
    // The AISpec of one tag group of the mixed-population settings.
    LLRP::CAISpec buildGroupAISpec(const ModeSections& sections, const AntennaGroup& group) const;
};

}  // namespace LLRP_Subsystem
