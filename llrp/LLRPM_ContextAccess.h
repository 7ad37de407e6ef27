#pragma once

// Short ways from a context to the sections the LLRP manager reads. Each tolerates a
// missing context or section and gives null.

#include <memory>

#include "modes/IContext.h"
#include "modes/ModeTable.h"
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

// The row of the context's operation mode; a row without any per-mode behaviour when there
// is no context or its number is no operation mode.
inline const GLOBAL::ModeRow& modeRowOf(const INTERFACES::IContext* context) {
    static const GLOBAL::ModeRow NO_MODE{};
    const GLOBAL::ModeRow* row = context != nullptr ? GLOBAL::findModeRow(context->getOperationMode()) : nullptr;
    return row != nullptr ? *row : NO_MODE;
}

}  // namespace LLRPM_Subsystem
