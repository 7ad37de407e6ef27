#pragma once

#include <memory>
#include <string>

#include "settings/BasicReaderSettings.h"

namespace GLOBAL {

// Reader settings of the Tunnel2 set-up: the standard settings plus the conveyor
// encoder's pulses per metre and the point (metres) at which the classifier's result is
// output.
class Tunnel2ReaderSettings : public BasicReaderSettings {
public:
    Tunnel2ReaderSettings() = default;
    Tunnel2ReaderSettings(const Tunnel2ReaderSettings&) = default;
    Tunnel2ReaderSettings& operator=(const Tunnel2ReaderSettings&) = default;
    ~Tunnel2ReaderSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::shared_ptr<INTERFACES::IReaderSettings> clone() override;

    float getEncPulsesPerMeter() const override { return encPulsesPerMeter; }
    void setEncPulsesPerMeter(float value) override { encPulsesPerMeter = value; }
    float getDataOutputPoint() const override { return dataOutputPoint; }
    void setDataOutputPoint(float value) override { dataOutputPoint = value; }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // The fields this class adds, written after the standard ones.
    static const SettingsFields<Tunnel2ReaderSettings>& fields();

    float encPulsesPerMeter = 23.33f;
    float dataOutputPoint = 1.5f;
};

}  // namespace GLOBAL
