#pragma once

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// ROSpec 112 of the tunnel: reads ports 1 and 2 without pause at a fixed power, session 0;
// the classifier needs the RF phase angle of every read. The reader's country picks one
// of two radio variants.
class ROSpecBuilderTunnel2 : public ROSpecBuilder {
public:
    using ROSpecBuilder::ROSpecBuilder;
    ROSpecDraft draft() override;
    LLRP::CAISpec buildAISpecForCountryCode0(const ModeSections& sections) const;
    LLRP::CAISpec buildAISpecForOtherCountryCodes(const ModeSections& sections) const;

private:
    struct Variant {
        std::uint16_t modeIndex;
        float power;  // hundredths of dBm
        bool configuredFrequencies;
    };
    LLRP::CAISpec buildAISpec(const ModeSections& sections, const Variant& variant) const;
};

}  // namespace LLRP_Subsystem
