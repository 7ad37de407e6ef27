// Filling a capabilities object from the reader's GET_READER_CAPABILITIES_RESPONSE.

#include "llrp/CapabilitiesImport.h"

#include <string>

#include "llrp/ImpinjParameters.h"
#include "llrp/LLRPMessage.h"
#include "settings/ContextCapabilities.h"

namespace LLRPM_Subsystem {

namespace {

constexpr int MODEL_USB_SERIAL_ONLY = 2001052;
// Select filters we put into one query, whatever the reader could take.
constexpr int SELECT_FILTERS_PER_QUERY = 2;

constexpr unsigned AIR_PROTOCOL_EPC_CLASS1_GEN2 = 1;

// The air protocols of one antenna as text: the LLRP name of each protocol the antenna
// supports, comma-separated; a protocol without a name appears as its number. Printable, so
// the capabilities document can carry it as it is.
std::string airProtocolText(const std::vector<std::uint8_t>& protocolIds) {
    std::string text;
    for (std::uint8_t id : protocolIds) {
        if (!text.empty()) text += ",";
        text += id == AIR_PROTOCOL_EPC_CLASS1_GEN2 ? std::string(GLOBAL::EPC_CLASS1_GEN2_NAME) : std::to_string(id);
    }
    return text;
}

}  // namespace

int readReaderCapabilities(GLOBAL::ContextCapabilities& capabilities,
                           const LLRP::CGET_READER_CAPABILITIES_RESPONSE& response) {
    GLOBAL::ContextCapabilities& c = capabilities;
    const auto refuse = [&c](int result) {
        c.setImportResult(result);
        return result;
    };
    // Everything that can refuse the whole answer is checked before anything is written.
    if (response.LLRPStatus.StatusCode != 0) {
        return refuse(GLOBAL::CAPABILITIES_IMPORT_STATUS_ERROR);
    }
    if (!response.GeneralDeviceCapabilities) {
        return refuse(GLOBAL::CAPABILITIES_IMPORT_NO_GENERAL_DEVICE);
    }
    if (!response.LLRPCapabilities) {
        return refuse(GLOBAL::CAPABILITIES_IMPORT_NO_LLRP);
    }
    if (!response.RegulatoryCapabilities) {
        return refuse(GLOBAL::CAPABILITIES_IMPORT_NO_REGULATORY);
    }

    const LLRP::CGeneralDeviceCapabilities& device = *response.GeneralDeviceCapabilities;
    c.setManufacturer(static_cast<int>(device.DeviceManufacturerName));
    c.setModelNumber(static_cast<int>(device.ModelName));
    c.setMaxAntennas(device.MaxNumberOfAntennaSupported);
    c.setCanSetAntennaProperties(device.CanSetAntennaProperties);
    c.setHasUtcClock(device.HasUTCClockCapability);
    c.setReaderFirmwareVersion(device.ReaderFirmwareVersion);

    // Each table is replaced by the answer's (read through the plain setters, never through
    // the per-mode getters that may adjust a table).
    const int offset = static_cast<int>(device.ModelName) == MODEL_USB_SERIAL_ONLY ? GLOBAL::SENSITIVITY_OFFSET_USB_MODEL
                                                                    : GLOBAL::SENSITIVITY_OFFSET;
    std::vector<GLOBAL::ReceiveSensitivityEntry> sensitivities;
    for (const LLRP::CReceiveSensitivityTableEntry& entry : device.ReceiveSensitivityTableEntry) {
        sensitivities.push_back({entry.Index, entry.ReceiveSensitivityValue, offset});
    }
    c.setReceiveSensitivityTable(sensitivities);
    if (device.GPIOCapabilities) {
        c.setNumGpis(device.GPIOCapabilities->NumGPIs);
        c.setNumGpos(device.GPIOCapabilities->NumGPOs);
    }
    std::vector<GLOBAL::AntennaAirProtocol> airProtocols;
    for (const LLRP::CPerAntennaAirProtocol& antenna : device.PerAntennaAirProtocol) {
        airProtocols.push_back({antenna.AntennaID, airProtocolText(antenna.ProtocolID)});
    }
    c.setAntennaAirProtocols(airProtocols);

    const LLRP::CLLRPCapabilities& llrp = *response.LLRPCapabilities;
    c.setCanDoRfSurvey(llrp.CanDoRFSurvey);
    c.setCanReportBufferFillWarning(llrp.CanReportBufferFillWarning);
    c.setSupportsClientRequestOpSpec(llrp.SupportsClientRequestOpSpec);
    c.setCanDoTagInventoryStateAwareSingulation(llrp.CanDoTagInventoryStateAwareSingulation);
    c.setSupportsEventAndReportHolding(llrp.SupportsEventAndReportHolding);
    c.setMaxPriorityLevels(llrp.MaxNumPriorityLevelsSupported);
    c.setClientRequestOpSpecTimeout(llrp.ClientRequestOpSpecTimeout);
    c.setMaxRoSpecs(static_cast<int>(llrp.MaxNumROSpecs));
    c.setMaxSpecsPerRoSpec(static_cast<int>(llrp.MaxNumSpecsPerROSpec));
    c.setMaxInventoryParameterSpecsPerAiSpec(static_cast<int>(llrp.MaxNumInventoryParameterSpecsPerAISpec));
    c.setMaxAccessSpecs(static_cast<int>(llrp.MaxNumAccessSpecs));
    c.setMaxOpSpecsPerAccessSpec(static_cast<int>(llrp.MaxNumOpSpecsPerAccessSpec));

    const LLRP::CRegulatoryCapabilities& regulatory = *response.RegulatoryCapabilities;
    c.setCountryCode(regulatory.CountryCode);
    c.setCommunicationsStandard(regulatory.CommunicationsStandard);
    // The region is not in this answer; the reader link sets it from the configuration.

    // LLRP lets a reader leave out its band: then it has no tables, which the settings
    // checks treat as "nothing supported" rather than as a broken answer.
    if (regulatory.UHFBandCapabilities) {
        const LLRP::CUHFBandCapabilities& band = *regulatory.UHFBandCapabilities;
        if (band.FrequencyInformation) {
            c.setHasFrequencyHopping(band.FrequencyInformation->Hopping);
            // Hop tables are not taken over: a hopping reader has no fixed channels to offer.
            if (band.FrequencyInformation->FixedFrequencyTable) {
                std::vector<GLOBAL::FrequencyEntry> frequencies;
                int position = 1;
                for (std::uint32_t kHz : band.FrequencyInformation->FixedFrequencyTable->Frequency) {
                    frequencies.push_back({position++, static_cast<int>(kHz)});
                }
                c.setFrequencyTable(frequencies);
            }
        }
        std::vector<GLOBAL::TransmitPowerEntry> powers;
        for (const LLRP::CTransmitPowerLevelTableEntry& entry : band.TransmitPowerLevelTableEntry) {
            powers.push_back({entry.Index, entry.TransmitPowerValue});
        }
        c.setTransmitPowerTable(powers);
        std::vector<GLOBAL::RfModeEntry> rfModes;
        for (const LLRP::CC1G2UHFRFModeTable& table : band.C1G2UHFRFModeTable) {
            for (const LLRP::CC1G2UHFRFModeTableEntry& mode : table.C1G2UHFRFModeTableEntry) {
                rfModes.push_back({static_cast<int>(mode.ModeIdentifier), mode.DRValue ? 1 : 0,
                                   mode.EPCHAGTCConformance ? 1 : 0, mode.MValue, mode.ForwardLinkModulation,
                                   mode.SpectralMaskIndicator, static_cast<int>(mode.BDRValue),
                                   static_cast<int>(mode.PIEValue), static_cast<int>(mode.MinTariValue),
                                   static_cast<int>(mode.MaxTariValue), static_cast<int>(mode.StepTariValue)});
            }
        }
        c.setRfModeTable(rfModes);
    }

    if (!response.C1G2LLRPCapabilities) {
        return refuse(GLOBAL::CAPABILITIES_IMPORT_NO_C1G2);
    }
    c.setCanSupportBlockErase(response.C1G2LLRPCapabilities->CanSupportBlockErase);
    c.setCanSupportBlockWrite(response.C1G2LLRPCapabilities->CanSupportBlockWrite);
    c.setMaxSelectFiltersPerQuery(SELECT_FILTERS_PER_QUERY);

    std::vector<GLOBAL::HubVersion> hubs;
    for (const LLRP::CImpinjDetailedVersion* version :
         LLRP::allCustom<LLRP::CImpinjDetailedVersion>(response.Custom)) {
        c.setModelName(version->ModelName);
        c.setSerialNumber(version->SerialNumber);
        c.setSoftwareVersion(version->SoftwareVersion);
        c.setFirmwareVersion(version->FirmwareVersion);
        c.setFpgaVersion(version->FPGAVersion);
        c.setPcbaVersion(version->PCBAVersion);
        if (version->ImpinjHubVersions) {
            for (const LLRP::CImpinjArrayVersion& hub : version->ImpinjHubVersions->ImpinjArrayVersion) {
                hubs.push_back({hub.SerialNumber, hub.FirmwareVersion, hub.PCBAVersion});
            }
        }
    }
    c.setHubVersions(hubs);
    c.setImportResult(GLOBAL::CAPABILITIES_IMPORT_COMPLETE);
    return GLOBAL::CAPABILITIES_IMPORT_COMPLETE;
}

}  // namespace LLRPM_Subsystem
