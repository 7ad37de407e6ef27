#include "settings/CapabilityRules.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "settings/ContextCapabilities.h"
#include "settings/IAntennaSettings.h"

namespace GLOBAL {

namespace {

// The whole part of a power as the unsigned number the reader's table is compared with.
// Out-of-range and not-a-number powers are clamped instead of converted, because a float
// to integer conversion outside the target range is undefined.
std::uint32_t wholePowerLevel(float power) {
    if (!(power > 0.0f)) {
        return 0;
    }
    const double whole = std::floor(static_cast<double>(power));
    if (whole >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(whole);
}

}  // namespace

bool isTransmitPowerSupported(const ContextCapabilities& capabilities, float power) {
    const std::uint32_t level = wholePowerLevel(power);
    for (const TransmitPowerEntry& entry : capabilities.getTransmitPowerTable()) {
        if (static_cast<std::uint32_t>(entry.transmitPowerValue) == level) {
            return true;
        }
    }
    return false;
}

bool isReceiveSensitivitySupported(const ContextCapabilities& capabilities, int sensitivity) {
    const std::vector<ReceiveSensitivityEntry> table = capabilities.getReceiveSensitivityTable();
    if (table.empty()) {
        return false;
    }
    if (sensitivity == 0) {
        return true;
    }
    for (const ReceiveSensitivityEntry& entry : table) {
        if (entry.receiveSensitivityValue + entry.dBmOffset == sensitivity) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<ResponseError> checkAntennaEntry(const INTERFACES::IAntennaSettings& entry,
                                                 const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!entry.getEnabledAntenna() || !capabilities || !capabilities->isBasic()) {
        return nullptr;
    }
    // Compared as unsigned so that a negative port fails like port 0.
    const std::uint32_t port = static_cast<std::uint32_t>(entry.getAntennaPort());
    if (port == 0 || port > static_cast<std::uint32_t>(capabilities->getMaxAntennas())) {
        return settingsError("Port not supported");
    }
    if (!isReceiveSensitivitySupported(*capabilities, entry.getSensitivityAntenna())) {
        return settingsError("Antenna sensitivity error");
    }
    if (!isTransmitPowerSupported(*capabilities, entry.getTxPowerAntenna())) {
        return settingsError("Antenna tx power error");
    }
    return nullptr;
}

std::shared_ptr<ResponseError> settingsError(const std::string& message) {
    return std::make_shared<ResponseError>(message);
}

}  // namespace GLOBAL
