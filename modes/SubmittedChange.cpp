#include "modes/SubmittedChange.h"

#include "core/CommandsRLLM.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/INetworkSettings.h"
#include "settings/ISystemSettings.h"

namespace GLOBAL {

namespace {
// Its power source is switched through the reader shell (and the reader restarts for it).
constexpr int MODEL_WITH_POWER_SOURCE = 2001052;
}  // namespace

ReaderShellCommands readerShellChanges(const std::shared_ptr<INTERFACES::IContext>& next,
                                       const std::shared_ptr<INTERFACES::IContext>& previous,
                                       const std::shared_ptr<ContextCapabilities>& reader) {
    ReaderShellCommands commands;
    if (!next || !previous) {
        return commands;
    }
    const auto system = next->getSystemSettings();
    const auto oldSystem = previous->getSystemSettings();
    const auto network = next->getNetworkSettings();
    const auto oldNetwork = previous->getNetworkSettings();
    if (system && oldSystem &&
        (system->getSystemNtpMode() != oldSystem->getSystemNtpMode() ||
         system->getNtpServer1() != oldSystem->getNtpServer1() ||
         system->getNtpServer2() != oldSystem->getNtpServer2())) {
        commands.push_back(std::make_shared<CommandRShellNTPConfig>());
    }
    if (network && oldNetwork) {
        if (network->getNetworkStaticDns1() != oldNetwork->getNetworkStaticDns1() ||
            network->getNetworkStaticDns2() != oldNetwork->getNetworkStaticDns2()) {
            commands.push_back(std::make_shared<CommandRShellDNSConfig>());
        }
        if (network->getNetworkHostname() != oldNetwork->getNetworkHostname()) {
            commands.push_back(std::make_shared<CommandRShellHostname>());
        }
        if (network->getNetworkAddressMode() != oldNetwork->getNetworkAddressMode() ||
            network->getNetworkIp() != oldNetwork->getNetworkIp() ||
            network->getNetworkNetmask() != oldNetwork->getNetworkNetmask() ||
            network->getNetworkBroadcastAddress() != oldNetwork->getNetworkBroadcastAddress() ||
            network->getNetworkGateway() != oldNetwork->getNetworkGateway()) {
            commands.push_back(std::make_shared<CommandRShellNetworkConfig>());
        }
    }
    if (reader && reader->getModelNumber() == MODEL_WITH_POWER_SOURCE && system && oldSystem &&
        system->getPower() != oldSystem->getPower()) {
        commands.push_back(std::make_shared<CommandRShellPowerConfig>());
    }
    return commands;
}

}  // namespace GLOBAL
