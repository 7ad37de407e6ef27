/*
 * Builds the replies to the capability and configuration queries and applies configuration changes
 * to the simulator's state. Capabilities come from options.profile and a few constants, while the
 * configuration reply mixes the profile with live state such as the report spec, the keepalive
 * period and the GPIO arrays, which applyConfig writes. What applyConfig accepts therefore shows
 * up in the next configResponse. Neither method locks anything itself, although the control
 * methods guard the same state with mutex. The per-port arrays are indexed by port number from 1,
 * so they need one entry more than there are ports.
 */
#include "sim/ReaderSimulator.h"

#include <algorithm>

// What the simulated reader tells of itself (capabilities, configuration) and how it takes
// a new configuration.

namespace SIM {

using Clock = std::chrono::steady_clock;
using namespace LLRP;

// Fixed limits, such as one ROSpec and 32 specs within it, are written here as constants; what
// differs between reader models comes from the profile. The general part carries the profile's
// modelNumber as its ModelName, while the Impinj version parameter carries modelName, so the two
// must not be swapped.
std::unique_ptr<CMessage> ReaderSimulator::capabilitiesResponse() const {
    const auto& p = options.profile;
    auto r = std::make_unique<CGET_READER_CAPABILITIES_RESPONSE>();
    CGeneralDeviceCapabilities g;
    g.MaxNumberOfAntennaSupported = p.maxAntennas;
    g.CanSetAntennaProperties = p.canSetAntennaProperties;
    g.HasUTCClockCapability = p.utcClock;
    g.DeviceManufacturerName = p.manufacturer;
    g.ModelName = p.modelNumber;
    g.ReaderFirmwareVersion = p.firmwareVersion;
    for (std::size_t i = 0; i < p.receiveSensitivity.size(); ++i) {
        // Table indexes start at 1, not 0: receiveSensitivity[0] goes out as entry 1. The transmit
        // power table below is numbered the same way, so the order of both profile lists decides
        // which index a client has to use.
        g.ReceiveSensitivityTableEntry.push_back({static_cast<std::uint16_t>(i + 1), p.receiveSensitivity[i]});
    }
    g.GPIOCapabilities = CGPIOCapabilities{p.gpis, p.gpos};
    for (std::uint16_t a = 1; a <= p.maxAntennas; ++a) {
        // Air protocol 1 is EPCglobal Class 1 Gen 2 in LLRP, given here for each antenna from 1 to
        // maxAntennas, whether or not it is connected.
        g.PerAntennaAirProtocol.push_back({a, {1}});
    }
    r->GeneralDeviceCapabilities = g;

    CLLRPCapabilities l;
    l.CanReportBufferFillWarning = true;
    l.SupportsEventAndReportHolding = true;
    l.MaxNumPriorityLevelsSupported = 1;
    l.MaxNumROSpecs = 1;
    l.MaxNumSpecsPerROSpec = 32;
    l.MaxNumInventoryParameterSpecsPerAISpec = 1;
    l.MaxNumAccessSpecs = 1508;
    l.MaxNumOpSpecsPerAccessSpec = 8;
    r->LLRPCapabilities = l;

    CRegulatoryCapabilities reg;
    reg.CountryCode = p.countryCode;
    reg.CommunicationsStandard = p.communicationsStandard;
    CUHFBandCapabilities band;
    for (std::size_t i = 0; i < p.transmitPower.size(); ++i) {
        band.TransmitPowerLevelTableEntry.push_back({static_cast<std::uint16_t>(i + 1), p.transmitPower[i]});
    }
    CFrequencyInformation freq;
    freq.Hopping = p.hopping;
    // The same frequency list fills either a single hop table with ID 1 or the fixed table, never
    // both, so the Hopping flag and the table present always agree.
    if (p.hopping) {
        CFrequencyHopTable hop;
        hop.HopTableID = 1;
        hop.Frequency = p.frequencies;
        freq.FrequencyHopTable.push_back(hop);
    } else {
        freq.FixedFrequencyTable = CFixedFrequencyTable{p.frequencies};
    }
    band.FrequencyInformation = freq;
    CC1G2UHFRFModeTable modes;
    for (const auto& m : p.rfModes) {
        CC1G2UHFRFModeTableEntry e;
        e.ModeIdentifier = m.modeIdentifier;
        e.DRValue = m.drValue;
        e.EPCHAGTCConformance = m.epcHagTcConformance;
        e.MValue = m.mValue;
        e.ForwardLinkModulation = m.forwardLinkModulation;
        e.SpectralMaskIndicator = m.spectralMaskIndicator;
        e.BDRValue = m.bdrValue;
        e.PIEValue = m.pieValue;
        e.MinTariValue = m.minTari;
        e.MaxTariValue = m.maxTari;
        e.StepTariValue = m.stepTari;
        modes.C1G2UHFRFModeTableEntry.push_back(e);
    }
    band.C1G2UHFRFModeTable.push_back(modes);
    reg.UHFBandCapabilities = band;
    r->RegulatoryCapabilities = reg;

    CC1G2LLRPCapabilities c1g2;
    c1g2.CanSupportBlockErase = true;
    c1g2.CanSupportBlockWrite = true;
    c1g2.MaxNumSelectFiltersPerQuery = p.maxSelectFiltersPerQuery;
    r->C1G2LLRPCapabilities = c1g2;

    CImpinjDetailedVersion v;
    v.ModelName = p.modelName;
    v.SerialNumber = p.serialNumber;
    v.SoftwareVersion = p.softwareVersion;
    v.FirmwareVersion = p.firmwareVersion;
    v.FPGAVersion = p.fpgaVersion;
    v.PCBAVersion = p.pcbaVersion;
    // A reader without hubs leaves the parameter out altogether instead of sending an empty one.
    if (!p.hubs.empty()) {
        CImpinjHubVersions hubs;
        for (const auto& h : p.hubs) {
            hubs.ImpinjArrayVersion.push_back({h.serialNumber, h.firmwareVersion, h.pcbaVersion});
        }
        v.ImpinjHubVersions = hubs;
    }
    r->Custom.push_back(v);
    return r;
}

// Filters by item and, within antennas and ports, by number. A number beyond what the profile has
// is no error here: the reply simply holds no entry for it.
std::unique_ptr<CMessage> ReaderSimulator::configResponse(const CGET_READER_CONFIG& request) const {
    const auto& p = options.profile;
    auto r = std::make_unique<CGET_READER_CONFIG_RESPONSE>();
    const unsigned what = request.RequestedData;
    // Item 0 asks for everything. For example, 9 with GPIPortNum 2 yields one GPI entry, while 0
    // with all numbers 0 yields every section below, apart from the Impinj ones, which need their
    // own custom parameter.
    auto wants = [&](unsigned item) { return what == 0 || what == item; };
    // No Identification: nothing here reads it, and tshark 4.0 misreads its ReaderID
    // vector (it flags a correctly encoded one as malformed), which would hide real faults
    // in the decode test.
    if (wants(2)) {
        for (std::uint16_t a = 1; a <= p.maxAntennas; ++a) {
            if (request.AntennaID != 0 && request.AntennaID != a) continue;
            CAntennaProperties ap;
            ap.AntennaConnected = false;
            // The comparison binds tighter than |=, so the flag turns true once any connected
            // antenna equals a, and stays true.
            for (auto c : p.connectedAntennas) ap.AntennaConnected |= c == a;
            ap.AntennaID = a;
            ap.AntennaGain = 0;
            r->AntennaProperties.push_back(ap);
        }
    }
    if (wants(5)) {
        CReaderEventNotificationSpec spec;
        for (std::uint16_t e = 0; e <= 8; ++e) {
            spec.EventNotificationState.push_back({e, eventEnabled(e)});
        }
        r->ReaderEventNotificationSpec = spec;
    }
    if (wants(4)) {
        r->ROReportSpec = defaultReportSpec;
    }
    if (wants(8)) {
        // A period of 0 means keepalives are off and is reported as trigger type 0. This mirrors
        // applyConfig, which stores 0 for any trigger type but 1.
        r->KeepaliveSpec = CKeepaliveSpec{static_cast<std::uint8_t>(keepalivePeriodMs ? 1 : 0), keepalivePeriodMs};
    }
    if (wants(9)) {
        for (std::uint16_t port = 1; port <= p.gpis; ++port) {
            if (request.GPIPortNum != 0 && request.GPIPortNum != port) continue;
            constexpr std::uint8_t LOW = 0, HIGH = 1, UNKNOWN = 2;
            // gpiStatesUnknown overrides the level of each port but not its enabled flag, so the
            // real levels are still there when it is switched off again.
            r->GPIPortCurrentState.push_back(
                {port, gpiEnabled[port], gpiStatesUnknown ? UNKNOWN : gpiLevels[port] ? HIGH : LOW});
        }
    }
    if (wants(10)) {
        for (std::uint16_t port = 1; port <= p.gpos; ++port) {
            if (request.GPOPortNum != 0 && request.GPOPortNum != port) continue;
            r->GPOWriteData.push_back({port, static_cast<bool>(gpoLevels[port])});
        }
    }
    const auto* impinj = findCustom<CImpinjRequestedData>(request.Custom);
    // 2000 asks for all the Impinj items and matches each of the three conditions; the other
    // values select one item each.
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2001)) {
        r->Custom.push_back(CImpinjSubRegulatoryRegion{p.region});
    }
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2003)) {
        for (std::uint16_t port = 1; port <= p.gpis; ++port) {
            r->Custom.push_back(CImpinjGPIDebounceConfiguration{port, gpiDebounce[port]});
        }
    }
    if (impinj && (impinj->RequestedData == 2000 || impinj->RequestedData == 2015)) {
        std::uint16_t hubId = 1;
        for (const auto& h : p.hubs) {
            r->Custom.push_back(CImpinjHubConfiguration{hubId++, h.connected, h.fault});
        }
    }
    return r;
}

// Works in two passes, first checking port numbers and then writing. Custom parameters of other
// types pass through both loops unnoticed and the request still succeeds. A new setting that can
// be refused needs its check in the first pass, ahead of the reset.
std::uint16_t ReaderSimulator::applyConfig(const CSET_READER_CONFIG& request) {
    const auto& p = options.profile;
    // Check everything first so that a refused request changes nothing.
    for (const auto& g : request.GPIPortCurrentState) {
        if (g.GPIPortNum == 0 || g.GPIPortNum > p.gpis) return A_OutOfRange;
    }
    for (const auto& g : request.GPOWriteData) {
        if (g.GPOPortNumber == 0 || g.GPOPortNumber > p.gpos) return A_OutOfRange;
    }
    for (const auto& c : request.Custom) {
        if (const auto* d = std::get_if<CImpinjGPIDebounceConfiguration>(&c)) {
            if (d->GPIPortNum == 0 || d->GPIPortNum > p.gpis) return A_OutOfRange;
        } else if (const auto* a = std::get_if<CImpinjAdvancedGPOConfiguration>(&c)) {
            if (a->GPOPortNum == 0 || a->GPOPortNum > p.gpos) return A_OutOfRange;
        }
    }
    // The reset has to come before the settings below; done after them, it could undo what the
    // same request asks for.
    if (request.ResetToFactoryDefault) {
        resetToFactoryDefault();
    }
    if (request.ReaderEventNotificationSpec) {
        for (const auto& e : request.ReaderEventNotificationSpec->EventNotificationState) {
            // Merges by event type: types the request doesn't name keep their state.
            eventStates[e.EventType] = e.NotificationState;
        }
    }
    if (request.ROReportSpec) {
        defaultReportSpec = *request.ROReportSpec;
    }
    if (request.KeepaliveSpec) {
        keepalivePeriodMs = request.KeepaliveSpec->KeepaliveTriggerType == 1 ? request.KeepaliveSpec->PeriodicTriggerValue : 0;
        // The deadline counts from this request, so a period of 5000 puts it five seconds from
        // now, whatever remained of the old period.
        nextKeepalive = Clock::now() + std::chrono::milliseconds(keepalivePeriodMs);
    }
    for (const auto& g : request.GPOWriteData) gpoLevels[g.GPOPortNumber] = g.GPOData;
    // Takes over just the enabled flag. The level in the request is ignored, as levels change
    // through setGpi and not through a client.
    for (const auto& g : request.GPIPortCurrentState) gpiEnabled[g.GPIPortNum] = g.Config;
    for (const auto& c : request.Custom) {
        if (const auto* d = std::get_if<CImpinjGPIDebounceConfiguration>(&c)) {
            gpiDebounce[d->GPIPortNum] = d->GPIDebounceTimerMSec;
        } else if (const auto* a = std::get_if<CImpinjAdvancedGPOConfiguration>(&c)) {
            gpoModes[a->GPOPortNum] = a->GPOMode;
        }
    }
    return M_Success;
}

}  // namespace SIM
