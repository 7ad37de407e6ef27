/*
 * Answers what a reader can do, from stored capability values and an exchangeable service that
 * decides the operation modes. The base class handles that service and the checks that depend on
 * the model. The derived classes override clone() so that a copy keeps its type, and
 * PortalPlusCapabilities also narrows the transmit power table.
 */
#include "modes/ContextCapabilities.h"

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "modes/CapabilitiesServices.h"

namespace GLOBAL {

namespace {
// CapabilitiesImport.cpp has its own constant of this value to choose the sensitivity offset, so a
// change must be made in both.
constexpr int MODEL_USB_SERIAL_ONLY = 2001052;
}

ContextCapabilities::ContextCapabilities() : ContextCapabilities(makeCapabilitiesService()) {}

ContextCapabilities::ContextCapabilities(std::shared_ptr<INTERFACES::ICapabilitiesService> service)
    : capabilitiesService(std::move(service)) {}

std::shared_ptr<ContextCapabilities> ContextCapabilities::clone() const {
    return std::make_shared<ContextCapabilities>(*this);
}

void ContextCapabilities::setCapabilitiesService(std::shared_ptr<INTERFACES::ICapabilitiesService> service) {
    capabilitiesService = std::move(service);
}

std::shared_ptr<INTERFACES::ICapabilitiesService> ContextCapabilities::getCapabilitiesService() const {
    return capabilitiesService;
}

std::vector<int> ContextCapabilities::getOperationModes() const {
    // Without a service no mode counts as offered, and createContext() then falls back to Expert.
    if (!capabilitiesService) {
        return {};
    }
    return capabilitiesService->getOperationModes(getModelNumber(), hasAntennaHubs(), getCountryCode(), getRegion());
}

bool ContextCapabilities::isSerialPortAvailable() const {
    if (getModelNumber() != MODEL_USB_SERIAL_ONLY) {
        return true;
    }
    // Looked up at each call, so the answer follows the device file as it comes and goes.
    return fileExists(usbSerialDevicePath.empty() ? SERIAL_USB_DEVICE_PATH : usbSerialDevicePath);
}

bool ContextCapabilities::isKeyboardWedgeAvailable() const { return getModelNumber() != MODEL_USB_SERIAL_ONLY; }

std::shared_ptr<ContextCapabilities> LiteCabCapabilities::clone() const {
    return std::make_shared<LiteCabCapabilities>(*this);
}

std::shared_ptr<ContextCapabilities> CabCapabilities::clone() const { return std::make_shared<CabCapabilities>(*this); }

std::shared_ptr<ContextCapabilities> PortalCapabilities::clone() const {
    return std::make_shared<PortalCapabilities>(*this);
}

std::shared_ptr<ContextCapabilities> PortalPlusCapabilities::clone() const {
    return std::make_shared<PortalPlusCapabilities>(*this);
}

std::vector<TransmitPowerEntry> PortalPlusCapabilities::getTransmitPowerTable() const {
    const bool wide = getRegion() == 0 || (getRegion() == 13 && getCountryCode() == 76);
    const int lowest = 1000;
    // In hundredths of a dBm: 31.50 or 29.50. Of the 87 simulated entries, the lower cap keeps 1
    // to 79, as entry 79 is 1000 + 25 * 78 = 2950.
    const int highest = wide ? 3150 : 2950;
    std::vector<TransmitPowerEntry> out;
    // The qualified call reads the base table; an unqualified one would recurse without end.
    // Entries that pass keep their original index.
    for (const TransmitPowerEntry& entry : ContextCapabilities::getTransmitPowerTable()) {
        if (entry.transmitPowerValue >= lowest && entry.transmitPowerValue <= highest) {
            out.push_back(entry);
        }
    }
    return out;
}

std::shared_ptr<ContextCapabilities> ArchCapabilities::clone() const { return std::make_shared<ArchCapabilities>(*this); }

std::shared_ptr<ContextCapabilities> Tunnel2Capabilities::clone() const {
    return std::make_shared<Tunnel2Capabilities>(*this);
}

std::shared_ptr<ContextCapabilities> Portal201Capabilities::clone() const {
    return std::make_shared<Portal201Capabilities>(*this);
}

}  // namespace GLOBAL
