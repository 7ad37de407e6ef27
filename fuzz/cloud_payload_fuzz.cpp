// Feeds arbitrary text to every reader of received cloud payloads, as the broker would
// deliver it: the command message (with its parameter classes) and the configuration
// message applied onto a context of each operation mode. Besides crashes, leaks and
// sanitizer findings it checks that a received command is never rendered, that the
// context a configuration was applied to still writes its XML and its configuration
// message as one JSON object, and that an applied configuration marks it submitted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/MQTTCommandMessage.h"
#include "cloud/MQTTConfigMessage.h"
#include "modes/ContextFactory.h"
#include "settings/ContextCapabilities.h"

// The options in the environment (scripts/fuzz.sh) come on top of these.
extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVELIN_UBSAN_SUPPRESSIONS; }

namespace {

std::shared_ptr<GLOBAL::ContextCapabilities> reader() {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setManufacturer(25882);
    caps->setModelNumber(2001052);  // offers every operation mode
    caps->setMaxAntennas(4);
    caps->setNumGpis(4);
    caps->setNumGpos(4);
    caps->setRegion(7);
    caps->setMaxSelectFiltersPerQuery(2);
    std::vector<GLOBAL::TransmitPowerEntry> powers;
    for (int n = 1; n <= 87; ++n) powers.push_back({n, 1000 + 25 * (n - 1)});
    caps->setTransmitPowerTable(powers);
    std::vector<GLOBAL::ReceiveSensitivityEntry> sensitivities{{1, 0, -80}};
    for (int n = 2; n <= 42; ++n) sensitivities.push_back({n, n + 8, -80});
    caps->setReceiveSensitivityTable(sensitivities);
    return caps;
}

void readCommand(const std::string& text) {
    const CIM_Subsystem::MQTTCommandMessage message(text);
    if (!message.toJSON().empty()) __builtin_trap();
    const auto params = message.getParams();
    if (!params) return;
    const std::string texts = params->getUpgradeUrl() + params->getUpgradeHash() + params->getFirmwareUrl() +
                              params->getFirmwareHash() + params->getToken() + params->getRenewCertUrl();
    (void)texts;
    (void)params->getMode();
    if (const auto configuration = params->getConfiguration()) {
        rapidjson::Document written;
        JsonModel::parse(written, configuration->toJson());
        if (!written.IsObject()) __builtin_trap();
    }
}

void readConfiguration(const std::string& text, int mode) {
    static const auto capabilities = reader();
    static const auto prototypes = [] {
        std::array<std::shared_ptr<INTERFACES::IContext>, 11> made;
        for (int m = 0; m < 11; ++m) made[m] = GLOBAL::createContext(capabilities, m);
        return made;
    }();
    auto context = prototypes[mode]->clone();
    auto message = std::make_shared<CIM_Subsystem::MQTTConfigMessage>(text);
    message->setContext(context);
    message->setCapabilities(capabilities);
    message->parse();

    if (message->getContext() != context) __builtin_trap();
    rapidjson::Document received;
    JsonModel::parse(received, text);
    const bool applied = received.IsObject() && received.HasMember("configuration") &&
                         received.FindMember("configuration")->value.IsObject();
    if (applied != (context->getType() == GLOBAL::CONTEXT_SUBMITTED)) __builtin_trap();
    if (context->toXML().empty()) __builtin_trap();

    rapidjson::Document written;
    JsonModel::parse(written, CIM_Subsystem::MQTTConfigMessage(context, capabilities).toJSON());
    if (!written.IsObject()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    readCommand(text);
    readConfiguration(text, static_cast<int>(size % 11));
    return 0;
}
