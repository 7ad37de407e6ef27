/*
 * Declares a value object for reading with two tag modes plus a no-match group, each with its own
 * power, sensitivity and antenna flags. Callers fill it through the setters or through load, then
 * pass the reader's capabilities to check before relying on the values. Getters return copies, so
 * changing a returned mask or antenna list has no effect until it is set again. The object does no
 * locking of its own.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IMixedPopulationSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// The mixed-population set-up of the free reading modes. The mode-1 setters enforce the
// mask length of the stored encoding, the bit-pointer range and the sensitivity range;
// the mode-2 mask and bit pointer and the no-match sensitivity take any value and only
// the check rejects them.
class BasicMixedPopulationSettings : public INTERFACES::IMixedPopulationSettings {
public:
    // The default values come from the member initialisers below, so a new member needs one there
    // or it starts undefined if it is a plain number or flag.
    BasicMixedPopulationSettings() = default;
    BasicMixedPopulationSettings(const BasicMixedPopulationSettings&) = default;
    BasicMixedPopulationSettings& operator=(const BasicMixedPopulationSettings&) = default;
    ~BasicMixedPopulationSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    // Looks the tag up in the given document and leaves the stored values as they are.
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IMixedPopulationSettings> clone() override;
    bool getEnableMultiMode() const override { return enableMultiMode; }
    void setEnableMultiMode(bool value) override { enableMultiMode = value; }
    int getMode1Encoding() const override { return mode1Encoding; }
    void setMode1Encoding(int value) override;
    std::string getMode1Mask() const override { return mode1Mask; }
    void setMode1Mask(const std::string& value) override;
    int getMode1MaskBitPointer() const override { return mode1MaskBitPointer; }
    void setMode1MaskBitPointer(int value) override;
    float getMode1TxPower() const override { return mode1TxPower; }
    // Power is stored unjudged, since its limits come from the reader; check compares it with the
    // capabilities.
    void setMode1TxPower(float value) override { mode1TxPower = value; }
    int getMode1Sensitivity() const override { return mode1Sensitivity; }
    void setMode1Sensitivity(int value) override;
    int getMode2Encoding() const override { return mode2Encoding; }
    void setMode2Encoding(int value) override;
    std::string getMode2Mask() const override { return mode2Mask; }
    // Unlike the mode 1 setter, this one does not depend on the encoding, so the two mode 2 values
    // can be set in either order.
    void setMode2Mask(const std::string& value) override { mode2Mask = value; }
    int getMode2MaskBitPointer() const override { return mode2MaskBitPointer; }
    void setMode2MaskBitPointer(int value) override { mode2MaskBitPointer = value; }
    float getMode2TxPower() const override { return mode2TxPower; }
    void setMode2TxPower(float value) override { mode2TxPower = value; }
    int getMode2Sensitivity() const override { return mode2Sensitivity; }
    void setMode2Sensitivity(int value) override;
    std::vector<bool> getMode1Antenna() const override { return mode1Antenna; }
    void setMode1Antenna(const std::vector<bool>& value) override { mode1Antenna = value; }
    // Worked out from the flags on each call, so there is no separate count to keep in step when
    // the list is replaced.
    bool hasMode1Antenna() const override { return countMode1Antennas() > 0; }
    int countMode1Antennas() const override;
    std::vector<bool> getMode2Antenna() const override { return mode2Antenna; }
    // The new list replaces the old one whole, including its length, so code that indexes the
    // flags must not rely on the initial four entries.
    void setMode2Antenna(const std::vector<bool>& value) override { mode2Antenna = value; }
    bool hasMode2Antenna() const override { return countMode2Antennas() > 0; }
    int countMode2Antennas() const override;
    bool getNoMatchEnabled() const override { return noMatchEnabled; }
    void setNoMatchEnabled(bool value) override { noMatchEnabled = value; }
    int getNoMatchSensitivity() const override { return noMatchSensitivity; }
    void setNoMatchSensitivity(int value) override { noMatchSensitivity = value; }
    float getNoMatchTxPower() const override { return noMatchTxPower; }
    void setNoMatchTxPower(float value) override { noMatchTxPower = value; }
    bool hasNoMatchAntenna() const override { return countNoMatchAntennas() > 0; }
    int countNoMatchAntennas() const override;
    std::vector<bool> getNoMatchAntenna() const override { return noMatchAntenna; }
    void setNoMatchAntenna(const std::vector<bool>& value) override { noMatchAntenna = value; }

    // Reads the values without changing or correcting them. Antenna flags are not part of it: a
    // mode with no antenna selected can still pass.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // A member added to this class needs an entry in this table as well, or it is neither loaded
    // nor written.
    static const SettingsFields<BasicMixedPopulationSettings>& fields();

    bool enableMultiMode = false;
    // Stays 0 or 1, because this default and the setter admit nothing else; the mask limit is
    // chosen by it.
    int mode1Encoding = 0;
    std::string mode1Mask;
    int mode1MaskBitPointer = 0;
    float mode1TxPower = 1600.0f;
    int mode1Sensitivity = 0;
    // Four flags, all off, so hasMode1Antenna is false until a list with at least one true flag is
    // set.
    std::vector<bool> mode1Antenna = std::vector<bool>(4, false);
    int mode2Encoding = 0;
    std::string mode2Mask;
    int mode2MaskBitPointer = 0;
    float mode2TxPower = 1600.0f;
    int mode2Sensitivity = 0;
    std::vector<bool> mode2Antenna = std::vector<bool>(4, false);
    bool noMatchEnabled = false;
    // The setter takes any number, so this can lie outside the range kept for the two tag modes
    // until check is run with the group enabled.
    int noMatchSensitivity = 0;
    float noMatchTxPower = 1600.0f;
    std::vector<bool> noMatchAntenna = std::vector<bool>(4, false);
};

}  // namespace GLOBAL
