/*
 * Implements the capabilities object's copying, its model-dependent answers and the data set used
 * when no reader is connected. Questions about modes go to the attached service, fed through the
 * virtual getters so that a variant's overrides count. Variants add little: each clones itself as
 * its own class, and the portal-plus one also narrows the power table.
 */
#include "settings/ContextCapabilities.h"

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "settings/CapabilitiesServices.h"

namespace GLOBAL {

namespace {
constexpr int MODEL_USB_SERIAL_ONLY = 2001052;
}

ContextCapabilities::ContextCapabilities() : ContextCapabilities(makeCapabilitiesService()) {}

ContextCapabilities::ContextCapabilities(std::shared_ptr<INTERFACES::ICapabilitiesService> service)
    : capabilitiesService(std::move(service)) {}

// Variants override this to keep their class; a copy made here would drop their predicates. The
// copy shares the service pointer.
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
    if (!capabilitiesService) {
        return {};
    }
    return capabilitiesService->getOperationModes(getModelNumber(), hasAntennaHubs(), getCountryCode(), getRegion());
}

bool ContextCapabilities::isSerialPortAvailable() const {
    if (getModelNumber() != MODEL_USB_SERIAL_ONLY) {
        return true;
    }
    // The file is looked up on each call, so the answer follows the adapter being plugged in or
    // removed.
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

// Filters the reader's table on each call, keeping entry indexes unchanged, so they need not start
// at 1. Both limits are inclusive.
std::vector<TransmitPowerEntry> PortalPlusCapabilities::getTransmitPowerTable() const {
    // Region 13 gets the higher limit only together with country 76; region 0, the value of a new
    // object, gets it for any country. With the simulated table, the wide range keeps all 87
    // levels and the narrow one the first 79, up to 2950.
    const bool wide = getRegion() == 0 || (getRegion() == 13 && getCountryCode() == 76);
    const int lowest = 1000;
    const int highest = wide ? 3150 : 2950;
    std::vector<TransmitPowerEntry> out;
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

// Meant for a new object: the tables are appended to, not cleared, so a second call would double
// them. The region, RF mode table and import result are left alone, so isImportComplete stays
// false on a new object.
void ContextCapabilities::setSimulatedDefaults() {
    antennaPropertiesSettable = false;
    utcClock = true;
    modelNumber = 2001002;
    manufacturer = 25882;
    maxAntennas = 4;
    readerFirmwareVersion = "5.6.2.240";

    receiveSensitivityTable.push_back({1, 0, SENSITIVITY_OFFSET});
    // Entry 1 stands for -80 dBm; from entry 2 the values run 10 to 50, which gives -70 to -30 dBm
    // and leaves a gap after the first.
    for (int index = 2; index <= 42; ++index) {
        receiveSensitivityTable.push_back({index, index + 8, SENSITIVITY_OFFSET});
    }
    numGpis = 4;
    numGpos = 4;
    // Relies on maxAntennas having been set above.
    for (int antenna = 1; antenna <= maxAntennas; ++antenna) {
        antennaAirProtocols.push_back({antenna, EPC_CLASS1_GEN2_NAME});
    }

    rfSurvey = false;
    bufferFillWarning = true;
    clientRequestOpSpec = false;
    stateAwareSingulation = false;
    eventAndReportHolding = true;
    maxPriorityLevels = 1;
    clientRequestOpSpecTimeout = 0;
    maxRoSpecs = 1;
    maxSpecsPerRoSpec = 32;
    maxInventoryParameterSpecsPerAiSpec = 1;
    maxAccessSpecs = 1508;
    maxOpSpecsPerAccessSpec = 8;
    countryCode = 0;
    communicationsStandard = 2;

    // 10.00 to 31.50 dBm in steps of 0.25 dB.
    for (int index = 1; index <= 87; ++index) {
        // Index 1 gives 1000 and index 87 gives 1000 + 25 * 86 = 3150.
        transmitPowerTable.push_back({index, 1000 + 25 * (index - 1)});
    }
    frequencyHopping = false;
    int position = 1;
    for (int kHz : {865700, 866300, 866900, 867500}) {
        frequencyTable.push_back({position++, kHz});
    }
}

}  // namespace GLOBAL
