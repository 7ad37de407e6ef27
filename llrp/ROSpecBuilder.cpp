/*
 * Gathers the settings a mode needs and turns the mode's draft into the message to send. A mode's
 * draft() calls readSections() first and returns at once if that fails, leaving the reason in the
 * draft. build() then hands the draft, refused or not, to finishAddROSpec().
 */
#include "llrp/ROSpecBuilder.h"

#include "modes/IContext.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/IReaderSettings.h"

namespace LLRP_Subsystem {

const char* const GEN2_FILTER_WITH_TAG_GROUPS =
    "a Gen2 filter (data_filtering.gen2) is not sent with tag groups (antenna_mode 1), as each group selects its "
    "tags by its own mask: switch the Gen2 filter off, or antenna_mode to 0, or put its mask in the tag groups";

ROSpecBuilder::ROSpecBuilder(const std::shared_ptr<INTERFACES::IContext>& context,
                             const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities)
    : context(context), capabilities(capabilities) {}

std::unique_ptr<LLRP::CADD_ROSPEC> ROSpecBuilder::build() { return finishAddROSpec(draft()); }

// A section left out of `needs` stays null in `s` even when the settings have it, so a mode must
// request each optional section it dereferences.
bool ROSpecBuilder::readSections(ROSpecDraft& draft, unsigned needs, ModeSections& s) const {
    const char* missing = nullptr;
    if (!capabilities) {
        missing = "the reader capabilities are not known";
    } else if (!context || !(s.rfid = context->getRFIDSettings())) {
        // The tests also fill `s`, and each relies on the pointers stored before it, so their
        // order matters. The first absence found is the one reported.
        missing = "the RFID settings are missing";
    } else if (!(s.reader = s.rfid->getReaderSettings())) {
        missing = "the reader settings are missing";
    } else if ((needs & START_STOP) && !(s.startStop = s.rfid->getStartStopSettings())) {
        missing = "the start/stop settings are missing";
    } else if ((needs & UHF) && !(s.uhf = s.rfid->getUHFSettings())) {
        missing = "the UHF settings are missing";
    } else if ((needs & ROF) && !(s.rof = s.rfid->getROFRFIDSettings())) {
        missing = "the ROF settings are missing";
    }
    if (missing != nullptr) {
        draft.refusal = missing;
        return false;
    }
    s.dataFilter = context->getDataFilterSettings();
    // The reader reads with the session a window end toggled to, which the configuration
    // does not hold.
    const int session = context->getSessionInUse();
    // A negative session keeps the configured one. Otherwise the change goes into a clone, because
    // writing through the pointer from the RFID settings would alter an object that others may
    // hold.
    if (session >= 0 && session != s.reader->getSession()) {
        s.reader = s.reader->clone();
        s.reader->setSession(session);
    }
    return true;
}

}  // namespace LLRP_Subsystem
