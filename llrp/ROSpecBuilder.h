#pragma once

#include <memory>
#include <string>

#include "llrp/ROSpecFrame.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IRFIDSettings.h"

namespace INTERFACES {
class IContext;
class IUHFSettings;
class IROFRFIDSettings;
}  // namespace INTERFACES

namespace LLRP_Subsystem {

// Why tag groups (multi mode) and a Gen2 filter switched on are not sent together.
extern const char* const GEN2_FILTER_WITH_TAG_GROUPS;

// The sections a builder reads, taken from the context once per build.
struct ModeSections {
    std::shared_ptr<INTERFACES::IRFIDSettings> rfid;
    std::shared_ptr<INTERFACES::IReaderSettings> reader;
    std::shared_ptr<INTERFACES::IStartStopSettings> startStop;
    std::shared_ptr<INTERFACES::IUHFSettings> uhf;
    std::shared_ptr<INTERFACES::IROFRFIDSettings> rof;
    std::shared_ptr<INTERFACES::IDataFilterSettings> dataFilter;  // may be empty: no masks
};

// Base of the mode builders: keeps the context and the reader capabilities the builder
// was made with, and turns the mode's draft into the ADD_ROSPEC. A builder is made for
// one configure operation and keeps nothing else; every build reads the settings afresh
// and takes a new MessageID.
class ROSpecBuilder {
public:
    ROSpecBuilder(const std::shared_ptr<INTERFACES::IContext>& context,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities);
    virtual ~ROSpecBuilder() = default;

    // The ADD_ROSPEC (the caller owns it), or null when the mode cannot give the reader
    // an AISpec (the reason is logged; nothing should be sent).
    std::unique_ptr<LLRP::CADD_ROSPEC> build();
    // The ROSpec with the reason it must not be sent, if any; takes no MessageID.
    virtual ROSpecDraft draft() = 0;

protected:
    enum Needs : unsigned { START_STOP = 1, UHF = 2, ROF = 4 };
    // Reads the RFID, reader and data-filter sections and the `needs` ones. False (with
    // the draft refused, naming what is missing) when one of them or the capabilities
    // are absent.
    bool readSections(ROSpecDraft& draft, unsigned needs, ModeSections& sections) const;

    // Without multi mode the one AISpec of `single`; with it one AISpec of `group` per tag
    // group the rules allow, looped for ever.
    template <typename Single, typename Group>
    void addSingleOrGroups(ROSpecDraft& draft, const ModeSections& s, const GroupRules& rules, Single single,
                           Group group) const {
        if (!multiModeInForce(*s.rfid)) {
            draft.add(single(s));
            return;
        }
        if (s.dataFilter && (s.dataFilter->getEnableGen2Codemask1() || s.dataFilter->getEnableGen2Codemask2())) {
            // Each group's AISpec selects its tags by the group's own mask, and the reader
            // takes only so many select filters per inventory: a Gen2 filter would never reach
            // it, and the tags it keeps out would be read.
            draft.refusal = GEN2_FILTER_WITH_TAG_GROUPS;
            return;
        }
        for (const AntennaGroup& g : mixedPopulationGroups(*s.rfid->getMixedPopulationSettings(), rules)) {
            draft.add(group(s, g));
        }
        draft.loopForEver();
        if (draft.rospec.AISpec.empty()) {
            draft.refusal = "multi mode is on but no tag group has an antenna";
        }
    }

    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;
};

}  // namespace LLRP_Subsystem
