#pragma once

#include <memory>
#include <vector>

#include "dm/FilteredDMWorker.h"
#include "settings/Codemasks.h"

namespace INTERFACES {
class IEPC;
}

namespace DM_Subsystem {

// The software code-mask filter: passes or drops each tag read by the data-filter section's
// software code masks. Each rule compares its mask with the start of the EPC text ('?'
// matches any one character, letters must match in case) on the antennas it selects; the
// first rule that matches decides (mode 1 passes, any other mode drops) and a read no rule
// matches passes. When some enabled rule includes, a closing rule on the antennas of the
// include rules drops what none of them matched. Other messages pass unchanged.
//
// Threads: the rule list is made by setContext, before the chain is in use, and only read
// afterwards; push runs on the delivering thread.
class DataFilterCodemask : public FilteredDMWorker {
public:
    explicit DataFilterCodemask(const std::shared_ptr<INTERFACES::IDMWorker>& next) : FilteredDMWorker(next) {}

    void setContext(std::shared_ptr<INTERFACES::IContext> context) override;
    void push(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Whether the read is to be passed on.
    bool passes(const std::shared_ptr<INTERFACES::IEPC>& read) const;

    // The rules in evaluation order, the closing rule included.
    const std::vector<GLOBAL::SwCodemask>& getRules() const { return rules; }

private:
    std::vector<GLOBAL::SwCodemask> rules;
    std::shared_ptr<INTERFACES::IContext> context;
};

}  // namespace DM_Subsystem
