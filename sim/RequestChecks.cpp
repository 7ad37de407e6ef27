/*
 * Tests a ROSpec or a reader configuration against a ReaderProfile and yields either nothing or a
 * finished LLRPStatus for the first fault met. Both entry functions build a short-lived Checker
 * around the profile; its methods walk the parameter tree from the top down and carry a Path of
 * the types passed so far. Where a check fails, refusal() folds that Path into nested
 * ParameterErrors, and the callers hand the result up unchanged. The two requests share
 * antennaConfigurations(), entered with the path of an inventory spec or with an empty one.
 */
#include "sim/RequestChecks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace SIM {

using namespace LLRP;

namespace {

constexpr std::uint16_t P_MISSING_PARAMETER = 203;
// Custom parameters share this type, so the path of a fault inside one shows 1023 and not its
// vendor or subtype; only the description tells which it was.
constexpr std::uint16_t CUSTOM_PARAMETER_TYPE = 1023;

// Where a fault lies: the parameter types from the outermost down to the one at fault.
using Path = std::vector<std::uint16_t>;

// A refusal as a reader words it. A field out of range ends the chain with its FieldError;
// a missing parameter with P_MissingParameter on the parameter that lacks it.
CLLRPStatus refusal(const Path& path, std::optional<std::uint16_t> fieldNum, const std::string& text) {
    CLLRPStatus status;
    status.StatusCode = M_ParameterError;
    status.ErrorDescription = text;
    std::optional<CParameterError> inner;
    // Runs from the innermost type outwards, since each level has to hold the finished error of
    // the level below. For the path ROSpec, AISpec the first pass makes the AISpec error with the
    // field or missing-parameter code, and the second wraps it in a ROSpec error with
    // P_ParameterError. An empty path would leave ParameterError unset, so callers pass at least
    // one type.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        CParameterError e;
        e.ParameterType = *it;
        if (!inner) {
            if (fieldNum) {
                e.ErrorCode = P_FieldError;
                e.FieldError = CFieldError{*fieldNum, A_OutOfRange};
            } else {
                e.ErrorCode = P_MISSING_PARAMETER;
            }
        } else {
            e.ErrorCode = P_ParameterError;
            e.ParameterError.push_back(std::move(*inner));
        }
        inner = std::move(e);
    }
    status.ParameterError = std::move(inner);
    return status;
}

// Keeps a reference to the profile, not a copy, so a Checker must not outlive the profile it was
// given.
class Checker {
public:
    explicit Checker(const ReaderProfile& profile) : p(profile) {}

    // Takes the AISpecs in order and returns at the first fault, so one refusal never lists
    // several. A missing parameter is blamed on the parameter that should contain it: a ROSpec
    // without AISpecs is refused with the path ROSpec alone.
    std::optional<CLLRPStatus> rospec(const CROSpec& spec) {
        const Path base{CROSpec::kType};
        if (spec.AISpec.empty()) {
            return refusal(base, std::nullopt, "ROSpec: no AISpec");
        }
        for (const CAISpec& ai : spec.AISpec) {
            Path path = base;
            path.push_back(CAISpec::kType);
            if (ai.AntennaIDs.empty()) {
                return refusal(path, std::nullopt, "AISpec: no antenna");
            }
            for (std::uint16_t id : ai.AntennaIDs) {
                if (!antennaOrAll(id)) {
                    return refusal(path, 0, "AISpec AntennaIDs: antenna " + std::to_string(id) + " " + noSuchAntenna());
                }
            }
            if (ai.InventoryParameterSpec.empty()) {
                return refusal(path, std::nullopt, "AISpec: no InventoryParameterSpec");
            }
            for (const CInventoryParameterSpec& inventory : ai.InventoryParameterSpec) {
                // A fresh copy for each inventory spec, so that the AISpec path stays as it is for
                // the next one.
                Path inner = path;
                inner.push_back(CInventoryParameterSpec::kType);
                if (auto error = antennaConfigurations(inventory.AntennaConfiguration, inner)) {
                    return error;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<CLLRPStatus> readerConfig(const CSET_READER_CONFIG& request) {
        for (const CAntennaProperties& properties : request.AntennaProperties) {
            if (!antennaOrAll(properties.AntennaID)) {
                // Field numbers count a parameter's fields from 0. AntennaID is the second field
                // of AntennaProperties, hence 1, but the first of AntennaConfiguration, hence 0
                // there.
                return refusal({CAntennaProperties::kType}, 1,
                               "AntennaProperties AntennaID: antenna " + std::to_string(properties.AntennaID) + " " +
                                   noSuchAntenna());
            }
        }
        // The path starts empty because the configuration is a message, not a parameter; the error
        // chain then begins at AntennaConfiguration itself.
        return antennaConfigurations(request.AntennaConfiguration, {});
    }

private:
    // 0 passes because LLRP uses it for all antennas. With maxAntennas 4, the IDs 0 to 4 pass and
    // 5 is refused.
    bool antennaOrAll(std::uint16_t id) const { return id <= p.maxAntennas; }
    std::string noSuchAntenna() const {
        return "is not on this reader (" + std::to_string(p.maxAntennas) + " antennas)";
    }
    static std::string outOfTable(const char* what, std::size_t value, std::size_t size) {
        return std::string(what) + " " + std::to_string(value) + " is outside the table (1 to " +
               std::to_string(size) + ")";
    }

    // Takes the path by value, so the type added here doesn't reach the caller's copy. An empty
    // list passes, and so does a configuration without receiver, transmitter or inventory
    // commands: what is left out isn't checked.
    std::optional<CLLRPStatus> antennaConfigurations(const std::vector<CAntennaConfiguration>& list, Path path) {
        path.push_back(CAntennaConfiguration::kType);
        for (const CAntennaConfiguration& c : list) {
            if (!antennaOrAll(c.AntennaID)) {
                return refusal(path, 0,
                               "AntennaConfiguration AntennaID: antenna " + std::to_string(c.AntennaID) + " " +
                                   noSuchAntenna());
            }
            if (c.RFReceiver) {
                const std::uint16_t index = c.RFReceiver->ReceiverSensitivity;
                // Table indices start at 1, so the size itself is still valid: with 42 entries, 1
                // to 42 pass and 0 and 43 are refused. An empty table refuses every index.
                if (index == 0 || index > p.receiveSensitivity.size()) {
                    Path at = path;
                    at.push_back(CRFReceiver::kType);
                    return refusal(at, 0,
                                   outOfTable("RFReceiver ReceiverSensitivity index", index, p.receiveSensitivity.size()));
                }
            }
            if (c.RFTransmitter) {
                if (auto error = transmitter(*c.RFTransmitter, path)) {
                    return error;
                }
            }
            for (const CC1G2InventoryCommand& command : c.C1G2InventoryCommand) {
                if (auto error = inventoryCommand(command, path)) {
                    return error;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<CLLRPStatus> transmitter(const CRFTransmitter& t, Path path) const {
        path.push_back(CRFTransmitter::kType);
        if (t.TransmitPower == 0 || t.TransmitPower > p.transmitPower.size()) {
            return refusal(path, 2, outOfTable("RFTransmitter TransmitPower index", t.TransmitPower, p.transmitPower.size()));
        }
        // The profile decides which of the two other fields counts: a hopping reader's
        // ChannelIndex isn't looked at, nor is the HopTableID of one that doesn't hop.
        if (p.hopping) {
            // A hopping reader has the one hop table; it picks the channels itself.
            if (t.HopTableID != 1) {
                return refusal(path, 0, "RFTransmitter HopTableID " + std::to_string(t.HopTableID) + " names no hop table");
            }
        } else if (t.ChannelIndex == 0 || t.ChannelIndex > p.frequencies.size()) {
            return refusal(path, 1, outOfTable("RFTransmitter ChannelIndex", t.ChannelIndex, p.frequencies.size()));
        }
        return std::nullopt;
    }

    std::optional<CLLRPStatus> inventoryCommand(const CC1G2InventoryCommand& command, Path path) const {
        path.push_back(CC1G2InventoryCommand::kType);
        if (command.C1G2RFControl) {
            const std::uint16_t mode = command.C1G2RFControl->ModeIndex;
            // Compares identifiers instead of using ModeIndex as a position, so the modes may have
            // gaps: with identifiers 0, 3 and 1000, ModeIndex 3 passes and 1 is refused.
            const bool offered = std::any_of(p.rfModes.begin(), p.rfModes.end(),
                                             [mode](const SimRfMode& m) { return m.modeIdentifier == mode; });
            if (!offered) {
                Path at = path;
                at.push_back(CC1G2RFControl::kType);
                return refusal(at, 0, "C1G2RFControl ModeIndex " + std::to_string(mode) + " is not a mode of this reader");
            }
        }
        for (const CustomParameter& custom : command.Custom) {
            const auto* list = std::get_if<CImpinjFixedFrequencyList>(&custom);
            // Custom parameters of other kinds are passed over without a refusal. The channel list
            // counts only in mode 2; in another mode it may be empty or name channels outside the
            // table.
            if (list == nullptr || list->FixedFrequencyMode != 2) {
                continue;
            }
            Path at = path;
            at.push_back(CUSTOM_PARAMETER_TYPE);
            if (list->ChannelList.empty()) {
                return refusal(at, 2, "ImpinjFixedFrequencyList ChannelList: empty channel list");
            }
            for (std::uint16_t channel : list->ChannelList) {
                if (channel == 0 || channel > p.frequencies.size()) {
                    return refusal(at, 2, outOfTable("ImpinjFixedFrequencyList channel", channel, p.frequencies.size()));
                }
            }
        }
        return std::nullopt;
    }

    const ReaderProfile& p;
};

}  // namespace

std::optional<CLLRPStatus> checkROSpec(const CROSpec& rospec, const ReaderProfile& profile) {
    return Checker(profile).rospec(rospec);
}

std::optional<CLLRPStatus> checkReaderConfig(const CSET_READER_CONFIG& request, const ReaderProfile& profile) {
    return Checker(profile).readerConfig(request);
}

}  // namespace SIM
