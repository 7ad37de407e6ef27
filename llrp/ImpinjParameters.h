/*
 * Typed bodies for the Impinj extensions the rest of the code sends to the reader or looks for in
 * its answers. Each struct pairs its subtype number and name with plain fields and a `visit`
 * template, which hands those fields one by one to whatever visitor is passed in, so the order and
 * width of the calls are the wire layout. Larger parameters nest smaller ones as optional members
 * or vectors. Top-level ones travel as alternatives of one variant in a list, and the two lookup
 * templates at the end pick typed entries out of that list, as the capabilities import does for
 * the version details.
 */
#pragma once

// Impinj extension parameters: custom parameters with vendor 25882 and a 32-bit subtype.
// Each lists its body in wire order in `visit` (see LLRPCodec.h). Nested custom
// parameters that a type does not name are skipped on decode and never sent.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "llrp/LLRPTypes.h"

namespace LLRP {

struct CImpinjRequestedData {
    static constexpr uint32_t kSubtype = 21;
    static constexpr const char* kName = "ImpinjRequestedData";
    uint32_t RequestedData = 0;  // 1000 all capabilities, 2000 all configuration
    template <class V>
    void visit(V& v) { v.u32(RequestedData); }
};

struct CImpinjSubRegulatoryRegion {
    static constexpr uint32_t kSubtype = 22;
    static constexpr const char* kName = "ImpinjSubRegulatoryRegion";
    uint16_t RegulatoryRegion = 0;
    template <class V>
    void visit(V& v) { v.u16(RegulatoryRegion); }
};

struct CImpinjInventorySearchMode {
    static constexpr uint32_t kSubtype = 23;
    static constexpr const char* kName = "ImpinjInventorySearchMode";
    uint16_t InventorySearchMode = 0;
    template <class V>
    void visit(V& v) { v.u16(InventorySearchMode); }
};

struct CImpinjFixedFrequencyList {
    static constexpr uint32_t kSubtype = 26;
    static constexpr const char* kName = "ImpinjFixedFrequencyList";
    uint16_t FixedFrequencyMode = 0;  // 0 Disabled, 1 Auto_Select, 2 Channel_List
    std::vector<uint16_t> ChannelList;
    template <class V>
    void visit(V& v) {
        // Mode, reserved word and list are written in every mode, so outside Channel_List the list
        // is still present, merely empty. Mode 2 with channels 3 and 7 gives the 16-bit words 2,
        // 0, 2, 3, 7; the third is the element count.
        v.u16(FixedFrequencyMode);
        // Sixteen reserved bits stand between the mode and the list's count. Without them the
        // count would be taken from the wrong word and everything after it would shift.
        v.rsvd(16);
        v.u16v(ChannelList);
    }
};

struct CImpinjLowDutyCycle {
    static constexpr uint32_t kSubtype = 28;
    static constexpr const char* kName = "ImpinjLowDutyCycle";
    uint16_t LowDutyCycleMode = 0;
    uint16_t EmptyFieldTimeout = 0;
    uint16_t FieldPingInterval = 0;
    template <class V>
    void visit(V& v) {
        // All three fields are 16 bits wide, so swapping two calls would still compile and keep
        // the length while exchanging their meaning.
        v.u16(LowDutyCycleMode);
        v.u16(EmptyFieldTimeout);
        v.u16(FieldPingInterval);
    }
};

struct CImpinjArrayVersion {
    static constexpr uint32_t kSubtype = 1520;
    static constexpr const char* kName = "ImpinjArrayVersion";
    std::string SerialNumber;
    std::string FirmwareVersion;
    std::string PCBAVersion;
    template <class V>
    void visit(V& v) {
        // Each string carries its own 16-bit byte count, so an empty one still takes two bytes and
        // none may be left out: the next string starts where the previous one ends.
        v.utf8v(SerialNumber);
        v.utf8v(FirmwareVersion);
        v.utf8v(PCBAVersion);
    }
};

struct CImpinjHubVersions {
    static constexpr uint32_t kSubtype = 1537;
    static constexpr const char* kName = "ImpinjHubVersions";
    std::vector<CImpinjArrayVersion> ImpinjArrayVersion;
    template <class V>
    void visit(V& v) { v.many(ImpinjArrayVersion); }
};

struct CImpinjDetailedVersion {
    static constexpr uint32_t kSubtype = 29;
    static constexpr const char* kName = "ImpinjDetailedVersion";
    std::string ModelName;
    std::string SerialNumber;
    std::string SoftwareVersion;
    std::string FirmwareVersion;
    std::string FPGAVersion;
    std::string PCBAVersion;
    // Absent when the answer names no hubs; the capabilities import tests this before it walks the
    // nested list.
    std::optional<CImpinjHubVersions> ImpinjHubVersions;
    std::vector<CImpinjArrayVersion> ImpinjArrayVersion;
    template <class V>
    void visit(V& v) {
        v.utf8v(ModelName);
        v.utf8v(SerialNumber);
        v.utf8v(SoftwareVersion);
        v.utf8v(FirmwareVersion);
        v.utf8v(FPGAVersion);
        v.utf8v(PCBAVersion);
        // The nested parameters follow the six strings: at most one hub list, then any number of
        // array versions directly in this parameter. The latter are kept apart from those inside
        // the hub list, though both use the same struct.
        v.opt(ImpinjHubVersions);
        v.many(ImpinjArrayVersion);
    }
};

struct CImpinjGPIDebounceConfiguration {
    static constexpr uint32_t kSubtype = 36;
    static constexpr const char* kName = "ImpinjGPIDebounceConfiguration";
    uint16_t GPIPortNum = 0;
    uint32_t GPIDebounceTimerMSec = 0;
    template <class V>
    void visit(V& v) {
        // A 16-bit port and a 32-bit time make six bytes: port 2 with 20 ms is 00 02 00 00 00 14.
        v.u16(GPIPortNum);
        v.u32(GPIDebounceTimerMSec);
    }
};

// The Enable* selectors share one shape: a 16-bit mode, 0 Disabled, 1 Enabled.
template <uint32_t Subtype>
struct CImpinjModeParameter {
    // The subtype comes from the template argument, so each selector below is a type of its own
    // that inherits the field and `visit` and adds only its name. Two selectors given the same
    // number would be indistinguishable on the wire.
    static constexpr uint32_t kSubtype = Subtype;
    uint16_t Mode = 0;
    template <class V>
    void visit(V& v) { v.u16(Mode); }
};

struct CImpinjEnableSerializedTID : CImpinjModeParameter<51> {
    static constexpr const char* kName = "ImpinjEnableSerializedTID";
};
struct CImpinjEnableRFPhaseAngle : CImpinjModeParameter<52> {
    static constexpr const char* kName = "ImpinjEnableRFPhaseAngle";
};
struct CImpinjEnablePeakRSSI : CImpinjModeParameter<53> {
    static constexpr const char* kName = "ImpinjEnablePeakRSSI";
};
struct CImpinjEnableGPSCoordinates : CImpinjModeParameter<54> {
    static constexpr const char* kName = "ImpinjEnableGPSCoordinates";
};
struct CImpinjEnableOptimizedRead : CImpinjModeParameter<65> {
    static constexpr const char* kName = "ImpinjEnableOptimizedRead";
};
struct CImpinjEnableRFDopplerFrequency : CImpinjModeParameter<67> {
    static constexpr const char* kName = "ImpinjEnableRFDopplerFrequency";
};
struct CImpinjEnableTxPower : CImpinjModeParameter<72> {
    static constexpr const char* kName = "ImpinjEnableTxPower";
};

struct CImpinjTagReportContentSelector {
    static constexpr uint32_t kSubtype = 50;
    static constexpr const char* kName = "ImpinjTagReportContentSelector";
    // An empty optional leaves the selector out of the message, whereas one that is present with
    // its default Mode of 0 is sent and says Disabled. To switch a report field on, the member
    // must be created and its Mode set to 1.
    std::optional<CImpinjEnableSerializedTID> ImpinjEnableSerializedTID;
    std::optional<CImpinjEnableRFPhaseAngle> ImpinjEnableRFPhaseAngle;
    std::optional<CImpinjEnablePeakRSSI> ImpinjEnablePeakRSSI;
    std::optional<CImpinjEnableGPSCoordinates> ImpinjEnableGPSCoordinates;
    std::optional<CImpinjEnableOptimizedRead> ImpinjEnableOptimizedRead;
    std::optional<CImpinjEnableRFDopplerFrequency> ImpinjEnableRFDopplerFrequency;
    std::optional<CImpinjEnableTxPower> ImpinjEnableTxPower;
    template <class V>
    void visit(V& v) {
        v.opt(ImpinjEnableSerializedTID);
        v.opt(ImpinjEnableRFPhaseAngle);
        v.opt(ImpinjEnablePeakRSSI);
        v.opt(ImpinjEnableGPSCoordinates);
        v.opt(ImpinjEnableOptimizedRead);
        v.opt(ImpinjEnableRFDopplerFrequency);
        v.opt(ImpinjEnableTxPower);
    }
};

struct CImpinjRFPhaseAngle {
    static constexpr uint32_t kSubtype = 56;
    static constexpr const char* kName = "ImpinjRFPhaseAngle";
    // For example, 1024 is a quarter turn, or 90 degrees.
    uint16_t PhaseAngle = 0;  // 4096 units per full turn
    template <class V>
    void visit(V& v) { v.u16(PhaseAngle); }
};

struct CImpinjPeakRSSI {
    static constexpr uint32_t kSubtype = 57;
    static constexpr const char* kName = "ImpinjPeakRSSI";
    // Signed, because readings are normally negative: -6550 means -65.50 dBm, and the same bits
    // read as unsigned would give 58986.
    int16_t RSSI = 0;  // dBm x 100
    template <class V>
    void visit(V& v) { v.s16(RSSI); }
};

struct CImpinjLoopSpec {
    static constexpr uint32_t kSubtype = 59;
    static constexpr const char* kName = "ImpinjLoopSpec";
    uint32_t LoopCount = 0;
    template <class V>
    void visit(V& v) { v.u32(LoopCount); }
};

struct CImpinjAdvancedGPOConfiguration {
    static constexpr uint32_t kSubtype = 64;
    static constexpr const char* kName = "ImpinjAdvancedGPOConfiguration";
    uint16_t GPOPortNum = 0;
    uint16_t GPOMode = 0;  // 0 Normal, 1 Pulsed, 5 Network_Connection_Status, ...
    uint32_t GPOPulseDurationMSec = 0;
    template <class V>
    void visit(V& v) {
        v.u16(GPOPortNum);
        v.u16(GPOMode);
        // The duration is written for every mode, not only Pulsed, so the body is eight bytes long
        // in each case.
        v.u32(GPOPulseDurationMSec);
    }
};

struct CImpinjInventoryConfiguration {
    static constexpr uint32_t kSubtype = 69;
    static constexpr const char* kName = "ImpinjInventoryConfiguration";
    bool EnableAntDwellTimeLimit = false;
    bool EnableSelectGapClose = false;
    template <class V>
    void visit(V& v) {
        // Bits fill a byte from the top: the dwell limit alone gives 0x80, both flags give 0xC0.
        v.bit(EnableAntDwellTimeLimit);
        v.bit(EnableSelectGapClose);
        // Two flags and six reserved bits complete one byte; a new flag here must take its bit
        // from the reserved count to keep the length.
        v.rsvd(6);
    }
};

struct CImpinjTxPower {
    static constexpr uint32_t kSubtype = 73;
    static constexpr const char* kName = "ImpinjTxPower";
    uint16_t TxPower = 0;
    template <class V>
    void visit(V& v) { v.u16(TxPower); }
};

struct CImpinjHubConfiguration {
    static constexpr uint32_t kSubtype = 1538;
    static constexpr const char* kName = "ImpinjHubConfiguration";
    uint16_t HubID = 0;
    uint16_t Connected = 0;  // 0 Unknown, 1 Disconnected, 2 Connected
    uint16_t Fault = 0;      // 0 No_Fault ... 8 Disconnected
    template <class V>
    void visit(V& v) {
        v.u16(HubID);
        v.u16(Connected);
        v.u16(Fault);
    }
};

struct CImpinjIntelligentAntennaManagement {
    static constexpr uint32_t kSubtype = 1554;
    static constexpr const char* kName = "ImpinjIntelligentAntennaManagement";
    bool ManagementEnabled = false;
    template <class V>
    void visit(V& v) {
        v.bit(ManagementEnabled);
        // Pads the single flag to a whole byte, so enabled is 0x80 and not 0x01.
        v.rsvd(7);
    }
};

struct CImpinjEnableTagPopulationEstimationAlgorithm {
    static constexpr uint32_t kSubtype = 1587;
    static constexpr const char* kName = "ImpinjEnableTagPopulationEstimationAlgorithm";
    uint8_t TagPopulationEstimationMode = 0;
    template <class V>
    void visit(V& v) { v.u8(TagPopulationEstimationMode); }
};

// One Impinj parameter of a `Custom*` list; the list keeps the order in which the
// parameters were added or received. Parameters of other vendors and unknown subtypes
// are skipped on decode.
using CustomParameter =
    std::variant<CImpinjRequestedData, CImpinjSubRegulatoryRegion, CImpinjInventorySearchMode,
                 CImpinjFixedFrequencyList, CImpinjLowDutyCycle, CImpinjDetailedVersion,
                 CImpinjGPIDebounceConfiguration, CImpinjTagReportContentSelector, CImpinjEnableRFPhaseAngle,
                 CImpinjEnableTxPower, CImpinjEnablePeakRSSI, CImpinjRFPhaseAngle, CImpinjPeakRSSI, CImpinjLoopSpec,
                 CImpinjAdvancedGPOConfiguration, CImpinjInventoryConfiguration, CImpinjTxPower,
                 CImpinjHubConfiguration, CImpinjIntelligentAntennaManagement,
                 CImpinjEnableTagPopulationEstimationAlgorithm>;
using CustomParameters = std::vector<CustomParameter>;

// The last parameter of type T in the list (the later one counts), or null.
template <typename T>
const T* findCustom(const CustomParameters& list) {
    // Walking from the back makes the first match the latest one: with peak RSSI entries of -6000
    // and then -5500, the result is the -5500 entry.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // `&*it` turns the reverse iterator into the plain pointer that `get_if` needs, which
        // yields null when the entry holds another type. T must be an alternative of
        // CustomParameter, or the call does not compile; selectors found only inside the content
        // selector, such as CImpinjEnableSerializedTID, are not.
        if (const T* p = std::get_if<T>(&*it)) return p;
    }
    // Reached for an empty list as well as for one without a T, so callers must test the pointer
    // before use.
    return nullptr;
}

// Every parameter of type T, in list order.
template <typename T>
std::vector<const T*> allCustom(const CustomParameters& list) {
    // Holds pointers into `list`, not copies. They stay valid only while the list exists and is
    // not changed, so a caller must keep the message that owns it for as long as it uses the
    // result.
    std::vector<const T*> out;
    for (const auto& item : list) {
        if (const T* p = std::get_if<T>(&item)) out.push_back(p);
    }
    // Empty when nothing matched, so a loop over the result needs no separate check; the entries
    // themselves are never null.
    return out;
}

}  // namespace LLRP
