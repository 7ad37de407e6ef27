#pragma once

// Short ways from a context to the sections the LLRP manager reads. Each tolerates a
// missing context or section and gives null.

#include <memory>

#include "modes/IContext.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"
#include "settings/IStartStopSettings.h"

namespace LLRPM_Subsystem {

inline std::shared_ptr<INTERFACES::IStartStopSettings> startStopOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) return nullptr;
    auto rfid = context->getRFIDSettings();
    return rfid ? rfid->getStartStopSettings() : nullptr;
}

inline std::shared_ptr<INTERFACES::IReaderSettings> readerOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) return nullptr;
    auto rfid = context->getRFIDSettings();
    return rfid ? rfid->getReaderSettings() : nullptr;
}

inline int startConditionOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    auto s = startStopOf(context);
    return s ? s->getStartCondition() : 0;
}

inline int stopCondition1Of(const std::shared_ptr<INTERFACES::IContext>& context) {
    auto s = startStopOf(context);
    return s ? s->getStopCondition1() : 0;
}

inline bool toggleSessionOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    auto r = readerOf(context);
    return r && r->getToggleSession();
}

}  // namespace LLRPM_Subsystem
