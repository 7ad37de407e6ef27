#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 107: triggers from the start/stop settings, one AISpec over the enabled ports, all
// driven with the first antenna entry's power and sensitivity, ports 2 and 4 1.75 dB
// higher (up to the reader's last power entry).
class ROSpecBuilderPortal201 : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpec(const ModeSections& sections) const;
};

}  // namespace LLRP_Subsystem
