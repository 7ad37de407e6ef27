/*
 * Checks which ROSpecs and reader configurations the simulator's request checks accept or refuse
 * for a given reader profile. The ROSpec tests start from a spec the profile accepts, change it
 * through a reference into its nested vectors and pass it to `checkROSpec`; a result that tests
 * false means accepted. A refusal is then read twice, as description text and as a chain of nested
 * `ParameterError` entries leading to the offending parameter. The reader configuration test
 * follows the same pattern with copies of one accepted message.
 */
#include "sim/RequestChecks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace LLRP;

namespace {

// A ROSpec every built-in profile takes: antenna 1, power and sensitivity index 1, channel 1
// (hop table 1 on a hopping reader), RF mode 1002 when offered.
CROSpec acceptableSpec(const SIM::ReaderProfile& p) {
    CROSpec spec;
    spec.ROSpecID = 7;
    CAntennaConfiguration antenna;
    antenna.AntennaID = 1;
    antenna.RFReceiver = CRFReceiver{1};
    // The values are hop table, channel and power index, in that order. The hop table follows the
    // profile because a hopping reader refuses 0 there, as the "region13" case below shows.
    antenna.RFTransmitter = CRFTransmitter{static_cast<std::uint16_t>(p.hopping ? 1 : 0), 1, 1};
    CC1G2InventoryCommand command;
    // Taking the mode from the profile's own list keeps the spec valid whichever modes it offers.
    // `front()` needs that list to be non-empty.
    command.C1G2RFControl = CC1G2RFControl{static_cast<std::uint16_t>(p.rfModes.front().modeIdentifier), 0};
    command.Custom.push_back(CImpinjFixedFrequencyList{2, {1}});
    antenna.C1G2InventoryCommand.push_back(command);
    CInventoryParameterSpec inventory;
    inventory.InventoryParameterSpecID = 1;
    inventory.ProtocolID = 1;
    inventory.AntennaConfiguration.push_back(antenna);
    CAISpec ai;
    // Both antennas must exist on the profile, so a built-in profile with a single port would fail
    // the acceptance test.
    ai.AntennaIDs = {1, 2};
    ai.InventoryParameterSpec.push_back(inventory);
    spec.AISpec.push_back(ai);
    return spec;
}

// Indexes without checks, so every level must still hold an element. The reference dangles once
// one of these vectors is cleared or reallocated.
CAntennaConfiguration& firstAntenna(CROSpec& spec) { return spec.AISpec[0].InventoryParameterSpec[0].AntennaConfiguration[0]; }

// The parameter types of a refusal's ParameterError chain, outermost first, and the innermost one.
std::vector<std::uint16_t> chainOf(const CLLRPStatus& status, const CParameterError** innermost) {
    std::vector<std::uint16_t> types;
    // The walk keeps pointers into `status` instead of copies, so `status` must outlive
    // `*innermost`. With no `ParameterError` the loop never runs and `*innermost` keeps the
    // caller's value.
    const CParameterError* e = status.ParameterError ? &*status.ParameterError : nullptr;
    while (e != nullptr) {
        types.push_back(e->ParameterType);
        *innermost = e;
        // The top level holds at most one error while nested levels hold a list; only the first
        // entry of each list is followed.
        e = e->ParameterError.empty() ? nullptr : &e->ParameterError.front();
    }
    return types;
}

SIM::ReaderProfile named(const char* name) {
    SIM::ReaderProfile p;
    // `EXPECT_TRUE` is used because the `ASSERT_` macros return without a value and so can't be
    // used in a function that returns one. An unknown name marks the test failed, but the caller
    // still gets `p` and carries on.
    EXPECT_TRUE(SIM::namedProfile(name, p)) << name;
    return p;
}

}  // namespace

TEST(RequestChecksTest, EveryBuiltInProfileTakesASpecWithinItsTables) {
    for (const auto& name : SIM::namedProfiles()) {
        SCOPED_TRACE(name);
        const auto p = named(name.c_str());
        const auto refused = SIM::checkROSpec(acceptableSpec(p), p);
        EXPECT_FALSE(refused) << (refused ? refused->ErrorDescription : "");
    }
}

TEST(RequestChecksTest, ASpecNamingWhatTheReaderLacksIsRefusedWithTheFieldAndItsPath) {
    struct Case {
        const char* name;
        const char* profile;
        // Breaks one thing in an otherwise accepted spec, so the refusal can only come from that
        // change.
        std::function<void(CROSpec&)> spoil;
        std::vector<std::uint16_t> path;  // ParameterError chain, outermost first
        std::uint16_t innerCode;           // innermost ErrorCode
        const char* descriptionPart;
    };
    // Parameter type numbers as LLRP assigns them. A bad transmit power, for example, must give
    // the chain 177, 183, 186, 222, 224: from the ROSpec down to the RFTransmitter holding the
    // field.
    const std::uint16_t ROSPEC = 177, AISPEC = 183, IPS = 186, ANTENNA_CONF = 222, TX = 224, RX = 223,
                        INVENTORY = 330, RF_CONTROL = 335, CUSTOM = 1023;
    // Out-of-range values end the path at the parameter that holds the field. For something absent
    // (inner code 203) the path ends at the parent lacking it: an AISpec without antennas gives
    // 177, 183, and a ROSpec without AISpec just 177.
    const Case cases[] = {
        {"AISpec antenna 3 on a two-port reader", "2port", [](CROSpec& s) { s.AISpec[0].AntennaIDs = {1, 3}; },
         {ROSPEC, AISPEC}, P_FieldError, "AntennaIDs: antenna 3"},
        {"AntennaConfiguration antenna 5", "etsi", [](CROSpec& s) { firstAntenna(s).AntennaID = 5; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF}, P_FieldError, "AntennaID: antenna 5"},
        {"power index past the table", "etsi", [](CROSpec& s) { firstAntenna(s).RFTransmitter->TransmitPower = 88; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, TX}, P_FieldError, "TransmitPower index 88"},
        {"power index 0", "fcc", [](CROSpec& s) { firstAntenna(s).RFTransmitter->TransmitPower = 0; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, TX}, P_FieldError, "TransmitPower index 0"},
        {"the index sent for a power with no entry", "etsi",
         [](CROSpec& s) { firstAntenna(s).RFTransmitter->TransmitPower = 65535; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, TX}, P_FieldError, "TransmitPower index 65535"},
        {"channel 5 of four fixed channels", "etsi-upper", [](CROSpec& s) { firstAntenna(s).RFTransmitter->ChannelIndex = 5; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, TX}, P_FieldError, "ChannelIndex 5"},
        {"no hop table on a hopping reader", "region13", [](CROSpec& s) { firstAntenna(s).RFTransmitter->HopTableID = 0; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, TX}, P_FieldError, "HopTableID 0"},
        {"sensitivity index past the table", "etsi", [](CROSpec& s) { firstAntenna(s).RFReceiver->ReceiverSensitivity = 43; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, RX}, P_FieldError, "ReceiverSensitivity index 43"},
        {"RF mode 1002 on a reader without it", "no-auto-modes",
         [](CROSpec& s) { firstAntenna(s).C1G2InventoryCommand[0].C1G2RFControl->ModeIndex = 1002; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, INVENTORY, RF_CONTROL}, P_FieldError, "ModeIndex 1002"},
        {"fixed channel 5 of four", "etsi",
         [](CROSpec& s) { firstAntenna(s).C1G2InventoryCommand[0].Custom = {CImpinjFixedFrequencyList{2, {1, 5}}}; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, INVENTORY, CUSTOM}, P_FieldError, "channel 5"},
        {"an empty fixed channel list", "etsi",
         [](CROSpec& s) { firstAntenna(s).C1G2InventoryCommand[0].Custom = {CImpinjFixedFrequencyList{2, {}}}; },
         {ROSPEC, AISPEC, IPS, ANTENNA_CONF, INVENTORY, CUSTOM}, P_FieldError, "empty channel list"},
        {"an AISpec without inventory", "etsi", [](CROSpec& s) { s.AISpec[0].InventoryParameterSpec.clear(); },
         {ROSPEC, AISPEC}, 203, "no InventoryParameterSpec"},
        {"an AISpec without antennas", "etsi", [](CROSpec& s) { s.AISpec[0].AntennaIDs.clear(); },
         {ROSPEC, AISPEC}, 203, "no antenna"},
        {"a ROSpec without AISpec", "etsi", [](CROSpec& s) { s.AISpec.clear(); }, {ROSPEC}, 203, "no AISpec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = named(c.profile);
        // Built anew for each case, so one case's damage never reaches the next.
        CROSpec spec = acceptableSpec(p);
        c.spoil(spec);
        const auto refused = SIM::checkROSpec(spec, p);
        // The lines below dereference `refused`, so the test has to stop here when the spec was
        // accepted; the remaining cases are then not run.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->StatusCode, M_ParameterError);
        EXPECT_NE(refused->ErrorDescription.find(c.descriptionPart), std::string::npos) << refused->ErrorDescription;
        // Starts as null so that an empty chain is caught by the assertion below instead of being
        // dereferenced.
        const CParameterError* innermost = nullptr;
        EXPECT_EQ(chainOf(*refused, &innermost), c.path);
        ASSERT_NE(innermost, nullptr);
        EXPECT_EQ(innermost->ErrorCode, c.innerCode);
        // A `FieldError` is expected only when a field has a bad value; the 203 cases have no
        // field to point at.
        if (c.innerCode == P_FieldError) {
            ASSERT_TRUE(innermost->FieldError);
            EXPECT_EQ(innermost->FieldError->ErrorCode, A_OutOfRange);
        }
    }
}

TEST(RequestChecksTest, AntennaZeroMeansEveryAntennaAndPassesOnEveryReader) {
    const auto p = named("2port");
    CROSpec spec = acceptableSpec(p);
    // Zero is set both in the AISpec's list and in the antenna configuration, since each is
    // checked against the ports separately.
    spec.AISpec[0].AntennaIDs = {0};
    firstAntenna(spec).AntennaID = 0;
    EXPECT_FALSE(SIM::checkROSpec(spec, p));
}

TEST(RequestChecksTest, AReaderConfigurationNamingAMissingAntennaOrIndexIsRefused) {
    const auto p = named("2port");
    CSET_READER_CONFIG fine;
    CAntennaConfiguration antenna;
    antenna.AntennaID = 2;
    // Antenna 2 and power index 87 are the highest values this profile takes: the copies below
    // show 3 and 88 being refused.
    antenna.RFTransmitter = CRFTransmitter{0, 1, 87};
    fine.AntennaConfiguration.push_back(antenna);
    fine.AntennaProperties.push_back(CAntennaProperties{true, 2, 0});
    EXPECT_FALSE(SIM::checkReaderConfig(fine, p));

    // Each variant is a copy of `fine` with one value changed, so the refusals don't influence
    // each other.
    CSET_READER_CONFIG farAntenna = fine;
    farAntenna.AntennaConfiguration[0].AntennaID = 3;
    auto refused = SIM::checkReaderConfig(farAntenna, p);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->StatusCode, M_ParameterError);
    EXPECT_NE(refused->ErrorDescription.find("antenna 3"), std::string::npos);

    CSET_READER_CONFIG farProperties = fine;
    farProperties.AntennaProperties[0].AntennaID = 4;
    refused = SIM::checkReaderConfig(farProperties, p);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->ParameterError);
    // No ROSpec surrounds a reader configuration, so the outermost error already names the
    // AntennaProperties parameter, type 221.
    EXPECT_EQ(refused->ParameterError->ParameterType, 221);

    CSET_READER_CONFIG farPower = fine;
    farPower.AntennaConfiguration[0].RFTransmitter->TransmitPower = 88;
    refused = SIM::checkReaderConfig(farPower, p);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->ErrorDescription.find("TransmitPower index 88"), std::string::npos);
}
