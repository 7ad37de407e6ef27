#pragma once

#include <vector>

#include "llrp/ROSpecBuilder.h"

namespace LLRP_Subsystem {

// What tells the UHF Cab and UHF LiteCab ROSpecs apart; everything else is one shape.
struct CabVariant {
    const char* modeName;
    unsigned rospecId;
    int stopGpiPort;  // the ROSpec ends when this GPI goes low
    int (INTERFACES::IUHFSettings::*readingTimeMode)() const;
    int (INTERFACES::IUHFSettings::*readingTime)() const;
    std::vector<int> twoPassCountries;  // country 0 reads three passes
    bool frequencyChoiceNeedsImpinj;    // else country 0 alone decides
};

// Four fixed antennas at the reader's highest power and best sensitivity. Without a
// reading time: two or three inventory passes, each with its own RF mode, stop rule and
// frequency choice; with one: a single pass ending after that time without a new tag.
class CabFamilyBuilder : public ROSpecBuilder {
public:
    enum class Pass { First, Second, Third, ReadingTime };

    CabFamilyBuilder(const CabVariant& variant, const std::shared_ptr<INTERFACES::IContext>& context,
                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    ROSpecDraft draft() override;
    // The passes the reader's country and the reading-time mode give, in order; empty when
    // the country has no passes.
    std::vector<Pass> passes(const ModeSections& sections) const;
    LLRP::CAISpec buildPassAISpec(const ModeSections& sections, Pass pass) const;

private:
    const CabVariant& variant;
};

class ROSpecBuilderCab : public CabFamilyBuilder {
public:
    ROSpecBuilderCab(const std::shared_ptr<INTERFACES::IContext>& context,
                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
};

class ROSpecBuilderLiteCab : public CabFamilyBuilder {
public:
    ROSpecBuilderLiteCab(const std::shared_ptr<INTERFACES::IContext>& context,
                         const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
};

}  // namespace LLRP_Subsystem
