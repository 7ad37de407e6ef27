#include "modes/ModeCommands.h"

#include "core/CommandsLLRPM.h"
#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

template <typename Command>
std::shared_ptr<INTERFACES::ICommand> make() {
    return std::make_shared<Command>();
}

// Indexed by operation-mode number. Tabletop has no start: its ROSpec starts itself as soon
// as the configure command has enabled it. Disabled disconnects the reader instead of
// configuring it and never reads.
const ModeCommands MODE_COMMANDS[] = {
    /* DISABLED       */ {&make<CommandDisconnectReader>, nullptr, nullptr, false},
    /* EXPERT         */
    {&make<CommandConfigureExpert>, &make<CommandStartReadingExpert>, &make<CommandStopReadingExpert>, false},
    /* UHF_LITE_CAB   */
    {&make<CommandConfigureLiteCab>, &make<CommandStartReadingLiteCab>, &make<CommandStopReadingLiteCab>, true},
    /* UHF_CAB        */
    {&make<CommandConfigureCab>, &make<CommandStartReadingCab>, &make<CommandStopReadingCab>, true},
    /* UHF_PORTAL     */
    {&make<CommandConfigurePortal>, &make<CommandStartReadingPortal>, &make<CommandStopReadingPortal>, false},
    /* UHF_PORTAL_PLUS*/
    {&make<CommandConfigurePortalPlus>, &make<CommandStartReadingPortalPlus>, &make<CommandStopReadingPortalPlus>,
     false},
    /* TABLETOP       */ {&make<CommandConfigureTabletop>, nullptr, &make<CommandStopReadingTabletop>, false},
    /* UHF_ARCH       */
    {&make<CommandConfigureArch>, &make<CommandStartReadingArch>, &make<CommandStopReadingArch>, false},
    /* ROF            */
    {&make<CommandConfigureRof>, &make<CommandStartReadingRof>, &make<CommandStopReadingRof>, false},
    /* TUNNEL2        */
    {&make<CommandConfigureTunnel2>, &make<CommandStartReadingTunnel2>, &make<CommandStopReadingTunnel2>, false},
    /* UHF_PORTAL_201 */
    {&make<CommandConfigurePortal201>, &make<CommandStartReadingPortal201>, &make<CommandStopReadingPortal201>,
     false},
};

static_assert(sizeof(MODE_COMMANDS) / sizeof(MODE_COMMANDS[0]) == UHF_PORTAL_201 + 1,
              "one entry per operation mode");

}  // namespace

const ModeCommands* findModeCommands(int operationMode) {
    if (operationMode < DISABLED || operationMode > UHF_PORTAL_201) {
        return nullptr;
    }
    return &MODE_COMMANDS[operationMode];
}

}  // namespace GLOBAL
