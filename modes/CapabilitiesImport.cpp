// Filling a capabilities object from the reader's GET_READER_CAPABILITIES_RESPONSE, and the
// simulated defaults used without a reader.

#include <string>

#include "llrp/ImpinjParameters.h"
#include "llrp/LLRPMessage.h"
#include "modes/ContextCapabilities.h"

namespace GLOBAL {

namespace {

constexpr int MODEL_USB_SERIAL_ONLY = 2001052;
// The reader reports sensitivities relative to a model-dependent floor.
constexpr int SENSITIVITY_OFFSET_USB_MODEL = -90;
constexpr int SENSITIVITY_OFFSET = -80;
// Select filters we put into one query, whatever the reader could take.
constexpr int SELECT_FILTERS_PER_QUERY = 2;

constexpr unsigned AIR_PROTOCOL_EPC_CLASS1_GEN2 = 1;
const char* const EPC_CLASS1_GEN2_NAME = "EPCGlobalClass1Gen2";

// The air protocols of one antenna as text: the LLRP name of each protocol the antenna
// supports, comma-separated; a protocol without a name appears as its number. Printable, so
// the capabilities document can carry it as it is.
std::string airProtocolText(const std::vector<std::uint8_t>& protocolIds) {
    std::string text;
    for (std::uint8_t id : protocolIds) {
        if (!text.empty()) text += ",";
        text += id == AIR_PROTOCOL_EPC_CLASS1_GEN2 ? std::string(EPC_CLASS1_GEN2_NAME) : std::to_string(id);
    }
    return text;
}

}  // namespace

int ContextCapabilities::readReaderCapabilities(const LLRP::CGET_READER_CAPABILITIES_RESPONSE& response) {
    // Everything that can refuse the whole answer is checked before anything is written.
    if (response.LLRPStatus.StatusCode != 0) {
        return importResult = CAPABILITIES_IMPORT_STATUS_ERROR;
    }
    if (!response.GeneralDeviceCapabilities) {
        return importResult = CAPABILITIES_IMPORT_NO_GENERAL_DEVICE;
    }
    if (!response.LLRPCapabilities) {
        return importResult = CAPABILITIES_IMPORT_NO_LLRP;
    }
    if (!response.RegulatoryCapabilities) {
        return importResult = CAPABILITIES_IMPORT_NO_REGULATORY;
    }

    const LLRP::CGeneralDeviceCapabilities& device = *response.GeneralDeviceCapabilities;
    manufacturer = static_cast<int>(device.DeviceManufacturerName);
    modelNumber = static_cast<int>(device.ModelName);
    maxAntennas = device.MaxNumberOfAntennaSupported;
    antennaPropertiesSettable = device.CanSetAntennaProperties;
    utcClock = device.HasUTCClockCapability;
    readerFirmwareVersion = device.ReaderFirmwareVersion;

    const int offset = modelNumber == MODEL_USB_SERIAL_ONLY ? SENSITIVITY_OFFSET_USB_MODEL : SENSITIVITY_OFFSET;
    for (const LLRP::CReceiveSensitivityTableEntry& entry : device.ReceiveSensitivityTableEntry) {
        receiveSensitivityTable.push_back({entry.Index, entry.ReceiveSensitivityValue, offset});
    }
    if (device.GPIOCapabilities) {
        numGpis = device.GPIOCapabilities->NumGPIs;
        numGpos = device.GPIOCapabilities->NumGPOs;
    }
    for (const LLRP::CPerAntennaAirProtocol& antenna : device.PerAntennaAirProtocol) {
        antennaAirProtocols.push_back({antenna.AntennaID, airProtocolText(antenna.ProtocolID)});
    }

    const LLRP::CLLRPCapabilities& llrp = *response.LLRPCapabilities;
    rfSurvey = llrp.CanDoRFSurvey;
    bufferFillWarning = llrp.CanReportBufferFillWarning;
    clientRequestOpSpec = llrp.SupportsClientRequestOpSpec;
    stateAwareSingulation = llrp.CanDoTagInventoryStateAwareSingulation;
    eventAndReportHolding = llrp.SupportsEventAndReportHolding;
    maxPriorityLevels = llrp.MaxNumPriorityLevelsSupported;
    clientRequestOpSpecTimeout = llrp.ClientRequestOpSpecTimeout;
    maxRoSpecs = static_cast<int>(llrp.MaxNumROSpecs);
    maxSpecsPerRoSpec = static_cast<int>(llrp.MaxNumSpecsPerROSpec);
    maxInventoryParameterSpecsPerAiSpec = static_cast<int>(llrp.MaxNumInventoryParameterSpecsPerAISpec);
    maxAccessSpecs = static_cast<int>(llrp.MaxNumAccessSpecs);
    maxOpSpecsPerAccessSpec = static_cast<int>(llrp.MaxNumOpSpecsPerAccessSpec);

    const LLRP::CRegulatoryCapabilities& regulatory = *response.RegulatoryCapabilities;
    countryCode = regulatory.CountryCode;
    communicationsStandard = regulatory.CommunicationsStandard;
    // The region is not in this answer; the reader link sets it from the configuration.

    // LLRP lets a reader leave out its band: then it has no tables, which the settings
    // checks treat as "nothing supported" rather than as a broken answer.
    if (regulatory.UHFBandCapabilities) {
        const LLRP::CUHFBandCapabilities& band = *regulatory.UHFBandCapabilities;
        if (band.FrequencyInformation) {
            frequencyHopping = band.FrequencyInformation->Hopping;
            // Hop tables are not taken over: a hopping reader has no fixed channels to offer.
            if (band.FrequencyInformation->FixedFrequencyTable) {
                int position = 1;
                for (std::uint32_t kHz : band.FrequencyInformation->FixedFrequencyTable->Frequency) {
                    frequencyTable.push_back({position++, static_cast<int>(kHz)});
                }
            }
        }
        for (const LLRP::CTransmitPowerLevelTableEntry& entry : band.TransmitPowerLevelTableEntry) {
            transmitPowerTable.push_back({entry.Index, entry.TransmitPowerValue});
        }
        for (const LLRP::CC1G2UHFRFModeTable& table : band.C1G2UHFRFModeTable) {
            for (const LLRP::CC1G2UHFRFModeTableEntry& mode : table.C1G2UHFRFModeTableEntry) {
                rfModeTable.push_back({static_cast<int>(mode.ModeIdentifier), mode.DRValue ? 1 : 0,
                                       mode.EPCHAGTCConformance ? 1 : 0, mode.MValue, mode.ForwardLinkModulation,
                                       mode.SpectralMaskIndicator, static_cast<int>(mode.BDRValue),
                                       static_cast<int>(mode.PIEValue), static_cast<int>(mode.MinTariValue),
                                       static_cast<int>(mode.MaxTariValue), static_cast<int>(mode.StepTariValue)});
            }
        }
    }

    if (!response.C1G2LLRPCapabilities) {
        return importResult = CAPABILITIES_IMPORT_NO_C1G2;
    }
    blockErase = response.C1G2LLRPCapabilities->CanSupportBlockErase;
    blockWrite = response.C1G2LLRPCapabilities->CanSupportBlockWrite;
    maxSelectFiltersPerQuery = SELECT_FILTERS_PER_QUERY;

    for (const LLRP::CImpinjDetailedVersion* version :
         LLRP::allCustom<LLRP::CImpinjDetailedVersion>(response.Custom)) {
        modelName = version->ModelName;
        serialNumber = version->SerialNumber;
        softwareVersion = version->SoftwareVersion;
        firmwareVersion = version->FirmwareVersion;
        fpgaVersion = version->FPGAVersion;
        pcbaVersion = version->PCBAVersion;
        if (version->ImpinjHubVersions) {
            for (const LLRP::CImpinjArrayVersion& hub : version->ImpinjHubVersions->ImpinjArrayVersion) {
                hubVersions.push_back({hub.SerialNumber, hub.FirmwareVersion, hub.PCBAVersion});
            }
        }
    }
    return importResult = CAPABILITIES_IMPORT_COMPLETE;
}

void ContextCapabilities::setSimulatedDefaults() {
    antennaPropertiesSettable = false;
    utcClock = true;
    modelNumber = 2001002;
    manufacturer = 25882;
    maxAntennas = 4;
    readerFirmwareVersion = "5.6.2.240";

    receiveSensitivityTable.push_back({1, 0, SENSITIVITY_OFFSET});
    for (int index = 2; index <= 42; ++index) {
        receiveSensitivityTable.push_back({index, index + 8, SENSITIVITY_OFFSET});
    }
    numGpis = 4;
    numGpos = 4;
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
        transmitPowerTable.push_back({index, 1000 + 25 * (index - 1)});
    }
    frequencyHopping = false;
    int position = 1;
    for (int kHz : {865700, 866300, 866900, 867500}) {
        frequencyTable.push_back({position++, kHz});
    }
}

}  // namespace GLOBAL
