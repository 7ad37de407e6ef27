/*
 * Describes two tag modes side by side, each with its own full group of accessors, and a third
 * group for tags that match neither. There is no index parameter, so code handling both modes must
 * call the Mode1 and Mode2 methods separately. IRFIDSettings embeds this section and may hold an
 * empty pointer in its place.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// Reading set-up for a tag population of two kinds: two tag modes, each with a mask
// (encoding 0 hex digits, 1 binary digits; bit pointer), transmit power, sensitivity and
// antenna flags (one per port, port 1 first), plus an optional no-match set-up.
class IMixedPopulationSettings : public ISettings, public ISettingsChecker {
public:
    virtual std::shared_ptr<IMixedPopulationSettings> clone() = 0;
    // IRFIDSettings declares a pair with the same names, so a search for callers must tell the two
    // types apart.
    virtual bool getEnableMultiMode() const = 0;
    virtual void setEnableMultiMode(bool value) = 0;
    virtual int getMode1Encoding() const = 0;
    // Encoding and mask must be changed together, because the same text means different masks:
    // "1010" is 16 bits as hex digits but 4 bits as binary digits.
    virtual void setMode1Encoding(int value) = 0;
    virtual std::string getMode1Mask() const = 0;
    virtual void setMode1Mask(const std::string& value) = 0;
    virtual int getMode1MaskBitPointer() const = 0;
    virtual void setMode1MaskBitPointer(int value) = 0;
    virtual float getMode1TxPower() const = 0;
    virtual void setMode1TxPower(float value) = 0;
    virtual int getMode1Sensitivity() const = 0;
    virtual void setMode1Sensitivity(int value) = 0;
    virtual int getMode2Encoding() const = 0;
    virtual void setMode2Encoding(int value) = 0;
    virtual std::string getMode2Mask() const = 0;
    virtual void setMode2Mask(const std::string& value) = 0;
    virtual int getMode2MaskBitPointer() const = 0;
    virtual void setMode2MaskBitPointer(int value) = 0;
    virtual float getMode2TxPower() const = 0;
    virtual void setMode2TxPower(float value) = 0;
    virtual int getMode2Sensitivity() const = 0;
    virtual void setMode2Sensitivity(int value) = 0;
    // Returns a copy, so changing one flag takes a get, an edit and a set. Index 0 is port 1: the
    // flags {true, false, true} select ports 1 and 3.
    virtual std::vector<bool> getMode1Antenna() const = 0;
    virtual void setMode1Antenna(const std::vector<bool>& value) = 0;
    virtual bool hasMode1Antenna() const = 0;
    virtual int countMode1Antennas() const = 0;
    virtual std::vector<bool> getMode2Antenna() const = 0;
    virtual void setMode2Antenna(const std::vector<bool>& value) = 0;
    virtual bool hasMode2Antenna() const = 0;
    virtual int countMode2Antennas() const = 0;
    // The no-match group has power, sensitivity and antennas but no mask, encoding or bit pointer.
    virtual bool getNoMatchEnabled() const = 0;
    virtual void setNoMatchEnabled(bool value) = 0;
    virtual int getNoMatchSensitivity() const = 0;
    virtual void setNoMatchSensitivity(int value) = 0;
    virtual float getNoMatchTxPower() const = 0;
    virtual void setNoMatchTxPower(float value) = 0;
    virtual bool hasNoMatchAntenna() const = 0;
    virtual int countNoMatchAntennas() const = 0;
    virtual std::vector<bool> getNoMatchAntenna() const = 0;
    virtual void setNoMatchAntenna(const std::vector<bool>& value) = 0;
};

}  // namespace INTERFACES
