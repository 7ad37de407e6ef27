#pragma once

#include <memory>

#include "core/Response.h"

namespace INTERFACES {
class IAntennaSettings;
}

namespace GLOBAL {

class ContextCapabilities;

// Rules that compare a configured radio value with what the connected reader reports.
// Several sections (antenna entries, mixed population, UHF applications) apply them, so
// they live in one place.

// A transmit power in hundredths of a dBm is usable when its whole part, taken as an
// unsigned number (a negative power counts as 0), is one of the reader's power levels.
// An empty power table accepts nothing.
bool isTransmitPowerSupported(const ContextCapabilities& capabilities, float power);

// A receive sensitivity in dBm is usable when the reader reports a sensitivity table and
// the value is 0 or equals some entry's value plus its offset. An empty table accepts
// nothing, 0 included.
bool isReceiveSensitivitySupported(const ContextCapabilities& capabilities, int sensitivity);

// The check shared by every kind of antenna entry: a disabled entry, missing capabilities
// or the capabilities of a mode-specific variant pass; otherwise the port must exist on
// the reader ("Port not supported"), then the sensitivity ("Antenna sensitivity error")
// and the power ("Antenna tx power error") must be usable.
std::shared_ptr<ResponseError> checkAntennaEntry(const INTERFACES::IAntennaSettings& entry,
                                                 const std::shared_ptr<ContextCapabilities>& capabilities);

// A failed check carrying `message`.
std::shared_ptr<ResponseError> settingsError(const std::string& message);

}  // namespace GLOBAL
