/*
 * Extends the basic reader settings by two range-checked floats, described once in a field table
 * that loading, writing and checking walk after the base class has done its part.
 */
#include "settings/Tunnel2ReaderSettings.h"

namespace GLOBAL {

const SettingsFields<Tunnel2ReaderSettings>& Tunnel2ReaderSettings::fields() {
    using F = SettingsField<Tunnel2ReaderSettings>;
    using S = Tunnel2ReaderSettings;
    // Built on the first call and shared by every instance: it holds member pointers, not values,
    // so the object is passed in beside it.
    static const SettingsFields<S> list = {
        F::real("enc_pulses_per_meter", &S::encPulsesPerMeter, &S::setEncPulsesPerMeter)
            .range(1.0f, 100.0f, "Encoder pulses per meter error"),
        F::real("data_output_point", &S::dataOutputPoint, &S::setDataOutputPoint)
            .range(0.75f, 1.5f, "Data output point error"),
    };
    return list;
}

int Tunnel2ReaderSettings::load(const tinyxml2::XMLDocument* doc) {
    BasicReaderSettings::load(doc);
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string Tunnel2ReaderSettings::toXML() {
    return BasicReaderSettings::toXML() + settingsFieldsToXML(*this, fields());
}

std::shared_ptr<INTERFACES::IReaderSettings> Tunnel2ReaderSettings::clone() {
    return std::make_shared<Tunnel2ReaderSettings>(*this);
}

std::shared_ptr<ResponseError> Tunnel2ReaderSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // An error of the base class wins; the ranges in the table are looked at only when it finds
    // none.
    if (auto error = BasicReaderSettings::check(capabilities)) {
        return error;
    }
    return checkSettingsFields(*this, fields());
}

}  // namespace GLOBAL
