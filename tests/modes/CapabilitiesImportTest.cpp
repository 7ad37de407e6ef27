/*
 * Checks how a decoded capabilities answer from an RFID reader is turned into a
 * ContextCapabilities object, and how much of that object is filled when parts of the answer are
 * absent. The table tests start from one complete answer, change a single aspect, send it through
 * the LLRP encoder and decoder, and import it into a fresh object. Shared expectation helpers then
 * compare the object with the values put into the answer, so the builder and the helpers must be
 * changed together. The last two tests run the same import on an answer fetched from the simulator
 * over a connected link.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "llrp/CapabilitiesImport.h"
#include "llrp/LLRPControlMessages.h"
#include "llrp/LLRPFrame.h"
#include "llrp/LLRPMessage.h"
#include "llrp/ReaderConnection.h"
#include "settings/CapabilitiesFactory.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/SimulatedReader.h"

namespace {

using GLOBAL::ContextCapabilities;
using LLRP::CGET_READER_CAPABILITIES_RESPONSE;

// A whole answer of a two-antenna reader, every part present.
CGET_READER_CAPABILITIES_RESPONSE wholeAnswer() {
    CGET_READER_CAPABILITIES_RESPONSE r;
    LLRP::CGeneralDeviceCapabilities device;
    device.MaxNumberOfAntennaSupported = 2;
    device.CanSetAntennaProperties = true;
    device.HasUTCClockCapability = true;
    device.DeviceManufacturerName = 25882;
    device.ModelName = 2001009;
    device.ReaderFirmwareVersion = "8.1.0.240";
    // The third entry is negative so that a reader of this table that drops the sign shows up: the
    // helper expects -12 at index 3.
    device.ReceiveSensitivityTableEntry = {{1, 0}, {2, 10}, {3, -12}};
    // This range sits beside the sensitivity table and must not be mixed into it. The table has
    // three entries, and the import is expected to deliver exactly three.
    device.PerAntennaReceiveSensitivityRange = {{1, 1, 3}};
    // The two counts differ on purpose for the checks: 3 inputs and 5 outputs reveal a swap that
    // equal numbers would hide.
    device.GPIOCapabilities = LLRP::CGPIOCapabilities{3, 5};
    // Antenna 2 lists two protocols to cover the joined text. Protocol 1 is expected as a name and
    // 7 as its bare number, giving "EPCGlobalClass1Gen2,7".
    device.PerAntennaAirProtocol = {{1, {1}}, {2, {1, 7}}};
    r.GeneralDeviceCapabilities = device;

    LLRP::CLLRPCapabilities llrp;
    llrp.CanDoRFSurvey = true;
    llrp.CanReportBufferFillWarning = true;
    llrp.SupportsClientRequestOpSpec = true;
    llrp.CanDoTagInventoryStateAwareSingulation = true;
    llrp.SupportsEventAndReportHolding = true;
    llrp.MaxNumPriorityLevelsSupported = 7;
    llrp.ClientRequestOpSpecTimeout = 65000;  // above the signed 16-bit range
    llrp.MaxNumROSpecs = 3;
    llrp.MaxNumSpecsPerROSpec = 32;
    llrp.MaxNumInventoryParameterSpecsPerAISpec = 4;
    llrp.MaxNumAccessSpecs = 1508;
    llrp.MaxNumOpSpecsPerAccessSpec = 8;
    r.LLRPCapabilities = llrp;

    LLRP::CRegulatoryCapabilities regulatory;
    regulatory.CountryCode = 840;
    regulatory.CommunicationsStandard = 1;
    LLRP::CUHFBandCapabilities band;
    band.TransmitPowerLevelTableEntry = {{1, 1000}, {2, 1025}, {3, -50}};
    LLRP::CFrequencyInformation frequencies;
    frequencies.Hopping = false;
    // The list carries frequencies without positions. The import has to number them by order, so
    // 865700 becomes position 1 and 867500 position 4.
    frequencies.FixedFrequencyTable = LLRP::CFixedFrequencyTable{{865700, 866300, 866900, 867500}};
    band.FrequencyInformation = frequencies;
    LLRP::CC1G2UHFRFModeTableEntry first;
    first.ModeIdentifier = 1002;
    first.DRValue = true;
    first.EPCHAGTCConformance = true;
    first.MValue = 4;
    first.ForwardLinkModulation = 2;
    first.SpectralMaskIndicator = 3;
    // 320000 does not fit into 16 bits, so a narrowed field on the way through encoding, decoding
    // or import would change it.
    first.BDRValue = 320000;
    first.PIEValue = 2000;
    first.MinTariValue = 6250;
    first.MaxTariValue = 25000;
    first.StepTariValue = 6250;
    LLRP::CC1G2UHFRFModeTableEntry second;
    second.ModeIdentifier = 4000;
    // Two tables with one entry each, instead of one table with two, make the import walk over the
    // tables as well as their entries. An import that stopped after the first table would lose
    // mode 4000.
    band.C1G2UHFRFModeTable = {LLRP::CC1G2UHFRFModeTable{{first}}, LLRP::CC1G2UHFRFModeTable{{second}}};
    regulatory.UHFBandCapabilities = band;
    r.RegulatoryCapabilities = regulatory;

    LLRP::CC1G2LLRPCapabilities c1g2;
    c1g2.CanSupportBlockErase = true;
    c1g2.CanSupportBlockWrite = true;
    // The value differs from the 2 that the import is expected to store, which proves that the
    // reported number is not taken over.
    c1g2.MaxNumSelectFiltersPerQuery = 4;
    r.C1G2LLRPCapabilities = c1g2;

    LLRP::CImpinjDetailedVersion version;
    version.ModelName = "Model X";
    // The serial number is text. Read as a number, 37021470123 would exceed 32 bits.
    version.SerialNumber = "37021470123";
    version.SoftwareVersion = "8.1.0";
    version.FirmwareVersion = "8.1.0.240";
    version.FPGAVersion = "2.0";
    version.PCBAVersion = "5.1";
    LLRP::CImpinjHubVersions hubs;
    hubs.ImpinjArrayVersion = {{"HUB-1", "1.2", "A"}, {"HUB-2", "1.3", "B"}};
    version.ImpinjHubVersions = hubs;
    // The version travels in the list of custom parts and not in a field of its own. It is the
    // sole element here, which lets a later case reach it as Custom[0].
    r.Custom.push_back(version);
    return r;
}

// The answer as the reader link would hand it over: encoded and decoded again.
std::unique_ptr<CGET_READER_CAPABILITIES_RESPONSE> overTheWire(const CGET_READER_CAPABILITIES_RESPONSE& answer) {
    LLRP::DecodeResult decoded = LLRP::decodeFrame(answer.encode());
    // A failed decode is recorded without ASSERT, because gtest's fatal assertions need a function
    // that returns void. Callers get null and must stop on it before they use the answer.
    if (!decoded) {
        ADD_FAILURE() << "the test answer does not survive encoding: " << decoded.error;
        return nullptr;
    }
    // The frame was encoded from this very response type, which is what the downcast relies on.
    // Ownership moves from the decode result to the returned pointer, so the message is released
    // once.
    return std::unique_ptr<CGET_READER_CAPABILITIES_RESPONSE>(
        static_cast<CGET_READER_CAPABILITIES_RESPONSE*>(decoded.message.release()));
}

// Samples fields from the device, LLRP, regulatory, C1G2 and version parts. wholeAnswer() gives
// each of them a value other than zero, empty or false, so a default found here means that the
// import did not write that field. New fields added to this list need such a value there too.
void expectUntouched(const ContextCapabilities& caps) {
    EXPECT_EQ(caps.getModelNumber(), 0);
    EXPECT_EQ(caps.getManufacturer(), 0);
    EXPECT_EQ(caps.getMaxAntennas(), 0);
    EXPECT_EQ(caps.getMaxRoSpecs(), 0);
    EXPECT_EQ(caps.getCountryCode(), 0);
    EXPECT_TRUE(caps.getReceiveSensitivityTable().empty());
    EXPECT_TRUE(caps.getTransmitPowerTable().empty());
    EXPECT_TRUE(caps.getAntennaAirProtocols().empty());
    EXPECT_FALSE(caps.canSupportBlockErase());
    EXPECT_EQ(caps.getModelName(), "");
}

// Device, LLRP and regulatory parts of wholeAnswer(), which every import that gets past the
// first checks takes in.
void expectDeviceLlrpAndRegulatory(const ContextCapabilities& caps) {
    EXPECT_EQ(caps.getManufacturer(), 25882);
    EXPECT_EQ(caps.getModelNumber(), 2001009);
    EXPECT_EQ(caps.getMaxAntennas(), 2);
    EXPECT_TRUE(caps.canSetAntennaProperties());
    EXPECT_TRUE(caps.hasUtcClock());
    EXPECT_EQ(caps.getReaderFirmwareVersion(), "8.1.0.240");

    const auto sensitivities = caps.getReceiveSensitivityTable();
    // The size is asserted before the entries are indexed. A failed ASSERT leaves this helper but
    // not the calling test, which goes on with its next statement.
    ASSERT_EQ(sensitivities.size(), 3u) << "the per-antenna ranges are not entries";
    EXPECT_EQ(sensitivities[2].index, 3);
    EXPECT_EQ(sensitivities[2].receiveSensitivityValue, -12) << "signed";
    // The offset is not part of the table in the answer but depends on the model: -80 for 2001009
    // here, -90 for 2001052 in a later case.
    EXPECT_EQ(sensitivities[2].dBmOffset, -80);

    EXPECT_EQ(caps.getNumGpis(), 3);
    EXPECT_EQ(caps.getNumGpos(), 5);
    const auto protocols = caps.getAntennaAirProtocols();
    ASSERT_EQ(protocols.size(), 2u);
    EXPECT_EQ(protocols[0].antennaId, 1);
    EXPECT_EQ(protocols[0].protocols, "EPCGlobalClass1Gen2");
    EXPECT_EQ(protocols[1].protocols, "EPCGlobalClass1Gen2,7");

    EXPECT_TRUE(caps.canDoRfSurvey());
    EXPECT_TRUE(caps.canReportBufferFillWarning());
    EXPECT_TRUE(caps.supportsClientRequestOpSpec());
    EXPECT_TRUE(caps.canDoTagInventoryStateAwareSingulation());
    EXPECT_TRUE(caps.supportsEventAndReportHolding());
    EXPECT_EQ(caps.getMaxPriorityLevels(), 7);
    // Read as a signed 16-bit number, 65000 would turn into 65000 - 65536 = -536.
    EXPECT_EQ(caps.getClientRequestOpSpecTimeout(), 65000) << "unsigned";
    EXPECT_EQ(caps.getMaxRoSpecs(), 3);
    EXPECT_EQ(caps.getMaxSpecsPerRoSpec(), 32);
    EXPECT_EQ(caps.getMaxInventoryParameterSpecsPerAiSpec(), 4);
    EXPECT_EQ(caps.getMaxAccessSpecs(), 1508);
    EXPECT_EQ(caps.getMaxOpSpecsPerAccessSpec(), 8);

    EXPECT_EQ(caps.getCountryCode(), 840);
    EXPECT_EQ(caps.getCommunicationsStandard(), 1);
    EXPECT_EQ(caps.getRegion(), 0) << "the region is not part of this answer";
    EXPECT_FALSE(caps.hasFrequencyHopping());
    const auto frequencies = caps.getFrequencyTable();
    ASSERT_EQ(frequencies.size(), 4u);
    EXPECT_EQ(frequencies[0].position, 1);
    EXPECT_EQ(frequencies[0].frequency, 865700);
    EXPECT_EQ(frequencies[3].position, 4);
    EXPECT_EQ(frequencies[3].frequency, 867500);

    const auto powers = caps.getTransmitPowerTable();
    ASSERT_EQ(powers.size(), 3u);
    EXPECT_EQ(powers[1].index, 2);
    EXPECT_EQ(powers[1].transmitPowerValue, 1025);
    EXPECT_EQ(powers[2].transmitPowerValue, -50) << "signed";

    const auto modes = caps.getRfModeTable();
    ASSERT_EQ(modes.size(), 2u) << "entries of every C1G2 table, in order";
    EXPECT_EQ(modes[0].modeIdentifier, 1002);
    // The answer holds a bool here while the object keeps a number, so true is expected as 1. The
    // same goes for the conformance flag below.
    EXPECT_EQ(modes[0].drValue, 1);
    EXPECT_EQ(modes[0].epcHagTcConformance, 1);
    EXPECT_EQ(modes[0].mValue, 4);
    EXPECT_EQ(modes[0].forwardLinkModulation, 2);
    EXPECT_EQ(modes[0].spectralMaskIndicator, 3);
    EXPECT_EQ(modes[0].bdrValue, 320000);
    EXPECT_EQ(modes[0].pieValue, 2000);
    EXPECT_EQ(modes[0].minTariValue, 6250);
    EXPECT_EQ(modes[0].maxTariValue, 25000);
    EXPECT_EQ(modes[0].stepTariValue, 6250);
    // This entry comes from the second table and must follow the entry of the first one.
    EXPECT_EQ(modes[1].modeIdentifier, 4000);
}

// Checks what is read after the three leading parts: the C1G2 abilities and the detailed version
// with its hubs. It holds for complete answers alone, because an import without a C1G2 part ends
// before these fields.
void expectC1G2AndVersions(const ContextCapabilities& caps) {
    EXPECT_TRUE(caps.canSupportBlockErase());
    EXPECT_TRUE(caps.canSupportBlockWrite());
    EXPECT_EQ(caps.getMaxSelectFiltersPerQuery(), 2) << "fixed, whatever the reader reports";
    EXPECT_EQ(caps.getModelName(), "Model X");
    EXPECT_EQ(caps.getSerialNumber(), "37021470123");
    EXPECT_EQ(caps.getSoftwareVersion(), "8.1.0");
    EXPECT_EQ(caps.getFirmwareVersion(), "8.1.0.240");
    EXPECT_EQ(caps.getFpgaVersion(), "2.0");
    EXPECT_EQ(caps.getPcbaVersion(), "5.1");
    const auto hubs = caps.getHubVersions();
    ASSERT_EQ(hubs.size(), 2u);
    // The second hub is checked field by field. This covers the order of the hubs and also the
    // mapping of its three texts, which have the same type and could be swapped unnoticed by the
    // compiler.
    EXPECT_EQ(hubs[1].serialNumber, "HUB-2");
    EXPECT_EQ(hubs[1].firmwareVersion, "1.3");
    EXPECT_EQ(hubs[1].pcbaVersion, "B");
    EXPECT_TRUE(caps.hasAntennaHubs());
}

// Removes one part per case and compares both the result code and the state left behind. Codes -2
// to -4 leave the object untouched although the other parts are present, so the import must check
// the device, LLRP and regulatory parts before its first write. The C1G2 part is different: its
// absence gives -5 after those three parts have been stored.
TEST(CapabilitiesImport, ResultCodesAndWhatEachLeavesBehind) {
    // Names the three states an import can leave: nothing written, everything up to and including
    // the RF mode table, or the whole answer.
    enum class Filled { NOTHING, UP_TO_RF_MODES, EVERYTHING };
    struct Case {
        const char* name;
        std::function<void(CGET_READER_CAPABILITIES_RESPONSE&)> change;
        int result;
        Filled filled;
    };
    const Case cases[] = {
        {"whole answer", [](CGET_READER_CAPABILITIES_RESPONSE&) {}, 0, Filled::EVERYTHING},
        {"error status with every part present",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.LLRPStatus.StatusCode = 100; }, -1, Filled::NOTHING},
        {"no general device part", [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.GeneralDeviceCapabilities.reset(); },
         -2, Filled::NOTHING},
        {"no LLRP part", [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.LLRPCapabilities.reset(); }, -3,
         Filled::NOTHING},
        {"no regulatory part", [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.RegulatoryCapabilities.reset(); }, -4,
         Filled::NOTHING},
        {"no C1G2 part", [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.C1G2LLRPCapabilities.reset(); }, -5,
         Filled::UP_TO_RF_MODES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is built anew on each turn, since the change of a case would otherwise carry
        // over into the following ones.
        CGET_READER_CAPABILITIES_RESPONSE answer = wholeAnswer();
        c.change(answer);
        const auto decoded = overTheWire(answer);
        ASSERT_NE(decoded, nullptr);

        // A fresh object is needed per case as well. After the first case, which fills everything,
        // a reused one could not show that a failed import writes nothing.
        const auto caps = GLOBAL::makeCapabilities();
        EXPECT_EQ(LLRPM_Subsystem::readReaderCapabilities(*caps, *decoded), c.result);
        EXPECT_EQ(caps->getImportResult(), c.result) << "the object keeps what its import achieved";
        EXPECT_EQ(caps->isImportComplete(), c.result == 0);

        switch (c.filled) {
            case Filled::NOTHING:
                expectUntouched(*caps);
                break;
            case Filled::UP_TO_RF_MODES:
                expectDeviceLlrpAndRegulatory(*caps);
                EXPECT_FALSE(caps->canSupportBlockErase());
                EXPECT_FALSE(caps->canSupportBlockWrite());
                EXPECT_EQ(caps->getMaxSelectFiltersPerQuery(), 0);
                // The answer still carries the detailed version in this case. The empty name
                // therefore shows that the import stops at the missing C1G2 part and does not go
                // on to the custom parts.
                EXPECT_EQ(caps->getModelName(), "");
                EXPECT_FALSE(caps->hasAntennaHubs());
                break;
            case Filled::EVERYTHING:
                expectDeviceLlrpAndRegulatory(*caps);
                expectC1G2AndVersions(*caps);
                break;
        }
    }
}

// Covers differences inside an answer whose main parts are all present. Each case pairs a change
// with a check of the fields it affects; optional details that are absent must leave defaults and
// not make the import fail.
TEST(CapabilitiesImport, VariationsOfTheAnswer) {
    struct Case {
        const char* name;
        std::function<void(CGET_READER_CAPABILITIES_RESPONSE&)> change;
        std::function<void(const ContextCapabilities&)> check;
    };
    const Case cases[] = {
        {"model 2001052 reads sensitivities against a lower floor",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.GeneralDeviceCapabilities->ModelName = 2001052; },
         [](const ContextCapabilities& caps) {
             for (const auto& entry : caps.getReceiveSensitivityTable()) EXPECT_EQ(entry.dBmOffset, -90);
         }},
        {"a hopping reader without a fixed table has no channels",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) {
             // The chain of dereferences is valid because wholeAnswer() fills the regulatory part,
             // the band and the frequency information.
             auto& info = *r.RegulatoryCapabilities->UHFBandCapabilities->FrequencyInformation;
             info.Hopping = true;
             info.FixedFrequencyTable.reset();
             // The hop table holds two frequencies, yet the channel list is expected to stay
             // empty: hop frequencies are not used in place of the fixed table.
             info.FrequencyHopTable = {LLRP::CFrequencyHopTable{1, {902750, 903250}}};
         },
         [](const ContextCapabilities& caps) {
             EXPECT_TRUE(caps.hasFrequencyHopping());
             EXPECT_TRUE(caps.getFrequencyTable().empty());
         }},
        {"no band part: no tables, still a whole answer",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.RegulatoryCapabilities->UHFBandCapabilities.reset(); },
         [](const ContextCapabilities& caps) {
             EXPECT_EQ(caps.getImportResult(), 0);
             EXPECT_EQ(caps.getCountryCode(), 840);
             EXPECT_TRUE(caps.getTransmitPowerTable().empty());
             EXPECT_TRUE(caps.getFrequencyTable().empty());
             EXPECT_TRUE(caps.getRfModeTable().empty());
             EXPECT_FALSE(caps.hasFrequencyHopping());
             // Block erase belongs to the C1G2 part, which is read later, so this shows that the
             // import carries on past the absent band.
             EXPECT_TRUE(caps.canSupportBlockErase());
         }},
        {"no GPIO part keeps the counts at 0",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.GeneralDeviceCapabilities->GPIOCapabilities.reset(); },
         [](const ContextCapabilities& caps) {
             EXPECT_EQ(caps.getNumGpis(), 0);
             EXPECT_EQ(caps.getNumGpos(), 0);
         }},
        {"no detailed version: texts empty, no hubs",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) { r.Custom.clear(); },
         [](const ContextCapabilities& caps) {
             EXPECT_EQ(caps.getImportResult(), 0);
             EXPECT_EQ(caps.getModelName(), "");
             EXPECT_EQ(caps.getPcbaVersion(), "");
             EXPECT_FALSE(caps.hasAntennaHubs());
         }},
        {"a detailed version without hub versions lists no hubs",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) {
             // std::get throws if the element holds another type. It works here because
             // wholeAnswer() puts the detailed version first in the list.
             std::get<LLRP::CImpinjDetailedVersion>(r.Custom[0]).ImpinjHubVersions.reset();
         },
         [](const ContextCapabilities& caps) {
             EXPECT_EQ(caps.getModelName(), "Model X");
             EXPECT_FALSE(caps.hasAntennaHubs());
         }},
        {"a later detailed version overwrites the texts and adds its hubs",
         [](CGET_READER_CAPABILITIES_RESPONSE& r) {
             LLRP::CImpinjDetailedVersion later;
             later.ModelName = "Model Y";
             LLRP::CImpinjHubVersions hubs;
             hubs.ImpinjArrayVersion = {{"HUB-3", "2.0", "C"}};
             later.ImpinjHubVersions = hubs;
             r.Custom.push_back(later);
         },
         [](const ContextCapabilities& caps) {
             EXPECT_EQ(caps.getModelName(), "Model Y");
             // The later version sets no serial number, and its empty text replaces "37021470123".
             // Texts are overwritten one and all, not merged with the earlier ones.
             EXPECT_EQ(caps.getSerialNumber(), "");
             // Hubs add up where texts are replaced: two from the first version and one from the
             // later give three, with HUB-3 at the end.
             ASSERT_EQ(caps.getHubVersions().size(), 3u);
             EXPECT_EQ(caps.getHubVersions()[2].serialNumber, "HUB-3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGET_READER_CAPABILITIES_RESPONSE answer = wholeAnswer();
        c.change(answer);
        const auto decoded = overTheWire(answer);
        ASSERT_NE(decoded, nullptr);
        const auto caps = GLOBAL::makeCapabilities();
        // The result code is not compared here. Cases for which it matters read it back through
        // getImportResult().
        LLRPM_Subsystem::readReaderCapabilities(*caps, *decoded);
        c.check(*caps);
    }
}

// The answer of the reader simulator, fetched over a real LLRP link.
class CapabilitiesFromSimulator : public test_support::SimulatedReaderTest {
protected:
    // Each test starts the reader with the profile it is about.
    void SetUp() override {}

    // Starts the simulator with the given profile and connects to it. It must run before ask(),
    // which uses the link set up here.
    void start(const SIM::ReaderProfile& profile) {
        test_support::SimulatorSetup setup;
        setup.profile = profile;
        // A fatal failure inside startReader() would merely return from that function. The wrapper
        // makes start() stop too, before it tries to connect.
        ASSERT_NO_FATAL_FAILURE(startReader(setup));
        link = linkToReader(2000);
        ASSERT_EQ(link->connect(), 1);
    }

    // Sends the request and waits for the matching response. Failures are recorded and reported as
    // null, since a function with a return value cannot use ASSERT, so each test checks the
    // pointer first.
    std::unique_ptr<CGET_READER_CAPABILITIES_RESPONSE> ask() {
        std::unique_ptr<LLRP::CMessage> request(LLRP_Subsystem::makeGetReaderCapabilities());
        if (link->sendMessage(request.get()) != 1) {
            ADD_FAILURE() << "request not sent";
            return nullptr;
        }
        std::unique_ptr<LLRP::CMessage> answer = receiveNext(LLRP::GET_READER_CAPABILITIES_RESPONSE, 5000);
        if (!answer) {
            ADD_FAILURE() << "no capabilities answer";
            return nullptr;
        }
        // The wait above asks for this message type by its number, and the downcast depends on
        // that.
        return std::unique_ptr<CGET_READER_CAPABILITIES_RESPONSE>(
            static_cast<CGET_READER_CAPABILITIES_RESPONSE*>(answer.release()));
    }

};

// Follows values from the simulator's profile through message, link and import. Tables the test
// does not set come from the profile's defaults and are compared with the profile itself, so new
// defaults need no new numbers here.
TEST_F(CapabilitiesFromSimulator, ReaderWithHubsAndItsModes) {
    SIM::ReaderProfile profile;
    profile.modelNumber = 2001052;
    profile.maxAntennas = 4;
    profile.gpis = 3;
    profile.gpos = 4;
    profile.countryCode = 840;
    profile.maxSelectFiltersPerQuery = 4;
    profile.serialNumber = "SIM-4711";
    profile.hubs = {{"HUB-A", "1.0", "P1"}, {"HUB-B", "1.1", "P2"}};
    start(profile);
    const auto answer = ask();
    ASSERT_NE(answer, nullptr);

    const auto caps = GLOBAL::makeCapabilities();
    ASSERT_EQ(LLRPM_Subsystem::readReaderCapabilities(*caps, *answer), 0);
    EXPECT_TRUE(caps->isImportComplete());
    EXPECT_EQ(caps->getModelNumber(), 2001052);
    EXPECT_EQ(caps->getManufacturer(), 25882);
    EXPECT_EQ(caps->getMaxAntennas(), 4);
    EXPECT_EQ(caps->getNumGpis(), 3);
    EXPECT_EQ(caps->getNumGpos(), 4);
    EXPECT_EQ(caps->getAntennaAirProtocols().size(), 4u);

    const auto sensitivities = caps->getReceiveSensitivityTable();
    ASSERT_EQ(sensitivities.size(), profile.receiveSensitivity.size());
    EXPECT_EQ(sensitivities.back().receiveSensitivityValue, profile.receiveSensitivity.back());
    EXPECT_EQ(sensitivities.back().dBmOffset, -90);

    const auto powers = caps->getTransmitPowerTable();
    ASSERT_EQ(powers.size(), profile.transmitPower.size());
    // Indices count from 1, so the last one equals the number of entries.
    EXPECT_EQ(powers.back().index, static_cast<int>(powers.size()));
    EXPECT_EQ(powers.back().transmitPowerValue, profile.transmitPower.back());

    ASSERT_EQ(caps->getFrequencyTable().size(), profile.frequencies.size());
    EXPECT_EQ(caps->getFrequencyTable()[0].frequency, static_cast<int>(profile.frequencies[0]));
    ASSERT_EQ(caps->getRfModeTable().size(), profile.rfModes.size());
    // Comparing the sizes does not prove that there is a third mode; the default profile has to
    // list at least three.
    EXPECT_EQ(caps->getRfModeTable()[2].bdrValue, static_cast<int>(profile.rfModes[2].bdrValue));

    // The profile reports 4 and the import still stores 2, as with the handmade answer.
    EXPECT_EQ(caps->getMaxSelectFiltersPerQuery(), 2);
    EXPECT_EQ(caps->getSerialNumber(), "SIM-4711");
    ASSERT_EQ(caps->getHubVersions().size(), 2u);
    EXPECT_EQ(caps->getHubVersions()[1].serialNumber, "HUB-B");
    // The modes follow from the model and hubs just imported. Mode 8 is absent because this model
    // has hubs, while 9 stays.
    EXPECT_EQ(caps->getOperationModes(), (std::vector<int>{0, 1, 6, 7, 2, 3, 10, 0, 9}));
}

TEST_F(CapabilitiesFromSimulator, FailingAnswerIsToldApart) {
    start(SIM::ReaderProfile());
    // The status has to be set before the request goes out. The response still arrives and
    // decodes, so the refusal comes from the import and not from the link.
    sim->setResponseStatus(LLRP::GET_READER_CAPABILITIES, 100);
    const auto answer = ask();
    ASSERT_NE(answer, nullptr);

    const auto caps = GLOBAL::makeCapabilities();
    EXPECT_EQ(LLRPM_Subsystem::readReaderCapabilities(*caps, *answer), -1);
    EXPECT_FALSE(caps->isImportComplete());
    expectUntouched(*caps);
}

}  // namespace
