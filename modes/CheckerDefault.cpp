/*
 * Validates a whole configuration by walking a table of steps, each pairing the getter of one
 * section with the number reported for it. check() fetches the section from the context, lets it
 * judge itself against the reader's capabilities and stamps an error with the step's number. A
 * null result means that no section objected.
 */
#include "modes/CheckerDefault.h"

#include <functional>

#include "modes/IContext.h"
#include "settings/IComboSettings.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/ISystemSettings.h"

namespace GLOBAL {

namespace {

using SectionGetter = std::function<std::shared_ptr<INTERFACES::ISettingsChecker>(INTERFACES::IContext&)>;

struct CheckStep {
    // Converting the different section types to ISettingsChecker lets one loop handle them all.
    SectionGetter section;
    SettingsSection number;
};

// Order of validation; the first failing section is the one reported.
const CheckStep CHECK_ORDER[] = {
    {[](INTERFACES::IContext& c) { return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getRFIDSettings()); },
     SECTION_RFID},
    {[](INTERFACES::IContext& c) {
         return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getDataFilterSettings());
     },
     SECTION_DATA_FILTER},
    {[](INTERFACES::IContext& c) {
         return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getDataOutputSettings());
     },
     SECTION_DATA_OUTPUT},
    {[](INTERFACES::IContext& c) { return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getComboSettings()); },
     SECTION_COMBO},
    {[](INTERFACES::IContext& c) { return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getGPOSettings()); },
     SECTION_GPO},
    {[](INTERFACES::IContext& c) { return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getNetworkSettings()); },
     SECTION_NETWORK},
    {[](INTERFACES::IContext& c) { return std::shared_ptr<INTERFACES::ISettingsChecker>(c.getSystemSettings()); },
     SECTION_SYSTEM},
};

}  // namespace

std::shared_ptr<ResponseError> CheckerDefault::check(const std::shared_ptr<INTERFACES::IContext>& context,
                                                     const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!context) {
        // Nothing to apply is never a valid configuration.
        return std::make_shared<ResponseError>("Configuration missing error", SECTION_OWN);
    }
    // With errors in both data output and network, only SECTION_DATA_OUTPUT comes back; the combo,
    // GPO, network and system checks do not run.
    for (const CheckStep& step : CHECK_ORDER) {
        auto section = step.section(*context);
        if (!section) {
            continue;
        }
        // The capabilities are passed on untested, so a section's check has to cope with an empty
        // pointer if the caller gives one.
        if (auto error = section->check(capabilities)) {
            // The number comes from the table, so a section's own check need not know it.
            error->setSection(step.number);
            return error;
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
