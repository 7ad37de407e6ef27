#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 110: triggers from the start/stop settings, one AISpec over antennas 1 and 2 at
// the arch power, fixed RF mode, search mode and antenna management.
class ROSpecBuilderArch : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
};

}  // namespace LLRP_Subsystem
