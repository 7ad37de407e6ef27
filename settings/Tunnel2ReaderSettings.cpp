#include "settings/Tunnel2ReaderSettings.h"

#include "settings/CapabilityRules.h"

namespace GLOBAL {

int Tunnel2ReaderSettings::load(const tinyxml2::XMLDocument* doc) {
    BasicReaderSettings::load(doc);
    const float pulses = getFloat(encPulsesPerMeterTag.open, doc);
    if (pulses != -1.0f) {
        setEncPulsesPerMeter(pulses);
    }
    const float outputPoint = getFloat(dataOutputPointTag.open, doc);
    if (outputPoint != -1.0f) {
        setDataOutputPoint(outputPoint);
    }
    return 0;
}

std::string Tunnel2ReaderSettings::toXML() {
    return BasicReaderSettings::toXML() + encPulsesPerMeterTag.wrap(formatFloat(encPulsesPerMeter)) +
           dataOutputPointTag.wrap(formatFloat(dataOutputPoint));
}

std::shared_ptr<INTERFACES::IReaderSettings> Tunnel2ReaderSettings::clone() {
    return std::make_shared<Tunnel2ReaderSettings>(*this);
}

std::shared_ptr<ResponseError> Tunnel2ReaderSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (auto error = BasicReaderSettings::check(capabilities)) {
        return error;
    }
    // Written as negated ranges so that a value that is not a number fails too.
    if (!(encPulsesPerMeter >= 1.0f && encPulsesPerMeter <= 100.0f)) {
        return settingsError("Encoder pulses per meter error");
    }
    if (!(dataOutputPoint >= 0.75f && dataOutputPoint <= 1.5f)) {
        return settingsError("Data output point error");
    }
    return nullptr;
}

}  // namespace GLOBAL
