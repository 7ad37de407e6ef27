// The capabilities document as built from hand-made capabilities: which getter fills which
// key, the display texts of the reader's codes, the sensitivity rule and the per-mode views.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/OperationMode.h"
#include "web/json/CapabilitiesMapper.h"

namespace {

// Lists the modes in an order of its own, to show the document keeps it.
class FixedModes : public INTERFACES::ICapabilitiesService {
public:
    // The 0 is listed twice and the numbers are unsorted, so a mapper that sorted the modes or
    // dropped repeats would not give the expected "operating_modes":[4,0,2,0].
    std::vector<int> getOperationModes(int, bool, int, int) const override { return {4, 0, 2, 0}; }
};

// Each call builds a new object, so a test may change its reader, as the one for the display texts
// does, without touching another test's. FillsEveryKeyFromItsGetter compares the whole document,
// so a value that reaches the document has to be changed in both places.
std::shared_ptr<GLOBAL::ContextCapabilities> handMadeReader() {
    auto c = std::make_shared<GLOBAL::ContextCapabilities>(std::make_shared<FixedModes>());
    c->setManufacturer(25882);
    c->setModelNumber(2001002);
    c->setMaxSpecsPerRoSpec(32);
    c->setMaxAccessSpecs(508);
    c->setHasFrequencyHopping(true);
    c->setSupportsEventAndReportHolding(true);
    c->setSerialNumber("37017090614");
    // None of the hub's three texts is expected in the document; with this one hub set, the
    // document holds just the flag "antenna_hub_enabled":true.
    c->setHubVersions({GLOBAL::HubVersion{"hub-1", "1.0", "A"}});
    c->setCanSupportBlockErase(false);
    // Region and communications standard both get code 2, but each has its own table of texts: the
    // region becomes "ETSI" and the standard "ETSI 302-208". Looking a code up in the wrong table
    // therefore shows.
    c->setRegion(2);
    c->setHasUtcClock(true);
    c->setSupportsClientRequestOpSpec(false);
    c->setCanDoRfSurvey(false);
    c->setCommunicationsStandard(2);
    c->setCanDoTagInventoryStateAwareSingulation(true);
    c->setMaxRoSpecs(1);
    c->setMaxSelectFiltersPerQuery(2);
    c->setPcbaVersion("250-004-000");
    c->setMaxAntennas(4);
    c->setMaxPriorityLevels(1);
    // This text is the one expected under "fw_version". The firmware and FPGA versions set next
    // carry texts that the expected document lacks, so filling a key from either of them fails the
    // comparison.
    c->setSoftwareVersion("7.5.0.240");
    c->setFirmwareVersion("firmware-not-shown");
    c->setFpgaVersion("fpga-not-shown");
    c->setCountryCode(276);
    c->setMaxInventoryParameterSpecsPerAiSpec(1);
    c->setReaderFirmwareVersion("7.5.0");
    c->setCanSupportBlockWrite(true);
    c->setNumGpos(4);
    c->setCanSetAntennaProperties(true);
    c->setModelName("R420");
    c->setMaxOpSpecsPerAccessSpec(8);
    c->setClientRequestOpSpecTimeout(1000);
    c->setNumGpis(3);
    c->setCanReportBufferFillWarning(true);
    c->setTransmitPowerTable({{1, 1000}, {2, 1025}});
    // From index 2 on, the expected value is the sum of the entry's last two numbers: index 2
    // gives -80 + -10 = -90 and index 3 gives -80 + -20 = -100. Index 1 gives 0.
    c->setReceiveSensitivityTable({{1, 0, -80}, {2, -10, -80}, {3, -20, -80}});
    c->setAntennaAirProtocols({{1, "EPCGlobalClass1Gen2"}, {2, "EPCGlobalClass1Gen2"}});
    GLOBAL::RfModeEntry mode;
    mode.modeIdentifier = 1000;
    mode.drValue = 1;
    // Set as a number but expected as a JSON flag: 1 becomes "ePCHAGTCConformance":true, while the
    // 1 of drValue stays a number.
    mode.epcHagTcConformance = 1;
    mode.mValue = 2;
    mode.forwardLinkModulation = 3;
    mode.spectralMaskIndicator = 4;
    mode.bdrValue = 640000;
    mode.pieValue = 1500;
    mode.minTariValue = 6250;
    mode.maxTariValue = 25000;
    mode.stepTariValue = 7;
    c->setRfModeTable({mode});
    c->setFrequencyTable({{1, 865700}, {2, 866300}});
    return c;
}

// One string comparison covers key order, spelling and value types together, so moving a key fails
// as surely as a wrong value. Spellings such as "trasmit_power_level" and
// "forwared_link_modulation" are part of the expected text and must match the mapper letter for
// letter. The keys "serial_port", "keyboard_wedge", "sessions" and "sw_version" are expected
// although the hand-made reader sets nothing under those names.
TEST(CapabilitiesMapper, FillsEveryKeyFromItsGetter) {
    EXPECT_EQ(CapabilitiesMapper(handMadeReader()).toJson(),
              R"({"serial_port":true,)"
              R"("receive_sensitivity_table":[{"index":1,"value":0},{"index":2,"value":-90},{"index":3,"value":-100}],)"
              R"("specs_rospecs":32,"access_specs":508,"hopping":true,)"
              R"("antenna_air_protocol":[{"index":1,"value":"EPCGlobalClass1Gen2"},{"index":2,"value":"EPCGlobalClass1Gen2"}],)"
              R"("event_report_holding_enabled":true,)"
              R"("trasmit_power_level":[{"index":1,"value":1000},{"index":2,"value":1025}],)"
              R"("serial_number":"37017090614","antenna_hub_enabled":true,"support_block_erase":false,)"
              R"("region_name":"ETSI","real_model_name":2001002,"utc_clock":true,)"
              R"("client_request_opspec_enabled":false,"rf_survey_enabled":false,)"
              R"("communication_standard":"ETSI 302-208","tag_inventory_state_aware_singulation_enabled":true,)"
              R"("rospecs":1,"sessions":[0,1,2,3],"filters_per_query":2,"hw_version":"250-004-000",)"
              R"("max_antenna":4,"operating_modes":[4,0,2,0],"priority_levels_support":1,"keyboard_wedge":true,)"
              R"("fw_version":"7.5.0.240","country_code":276,"inventory_parameter_specs_ai_specs":1,)"
              R"("reader_firmware_version":"7.5.0","support_block_write":true,"num_gpo":4,)"
              R"("antenna_properties_settable":true,"model_name":"R420",)"
              R"("c1g2_uhf_fr_modes":[{"step_tari_value":7,"pie_value":1500,"bdr_value":640000,)"
              R"("forwared_link_modulation":3,"mode_identifier":1000,"dr_value":1,"ePCHAGTCConformance":true,)"
              R"("min_tari_value":6250,"m_value":2,"spectral_mask_indicator":4,"max_tari_value":25000}],)"
              R"("frequency_table":[{"index":1,"value":865700},{"index":2,"value":866300}],)"
              R"("device_manufacturer":"Impinj","sw_version":"3.1.3.0","opspecs_for_accessspecs":8,)"
              R"("opspec_timeout":1000,"num_gpi":3,"buffer_fill_warning_enabled":true})");
}

TEST(CapabilitiesMapper, WritesIntoALargerDocumentAndBuildsTheSameTextEveryTime) {
    const CapabilitiesMapper mapper(handMadeReader());
    rapidjson::StringBuffer buffer;
    JsonModel::Writer writer(buffer);
    writer.StartObject();
    writer.Key("capabilities");
    // After Key() the writer expects exactly one value, so write() has to emit one complete object
    // and leave the writer at the level where it found it; otherwise the EndObject() below would
    // not close the outer object.
    mapper.write(writer);
    writer.EndObject();
    EXPECT_EQ(std::string(buffer.GetString()), "{\"capabilities\":" + mapper.toJson() + "}");
    EXPECT_EQ(mapper.toJson(), mapper.toJson());
}

// Default capabilities still give texts for their codes: the region is the one regionName() gives
// for 0, and the manufacturer is "Unknown".
TEST(CapabilitiesMapper, EmptyTablesAndNoCapabilitiesGiveEmptyLists) {
    const Capabilities empty = CapabilitiesMapper(std::make_shared<GLOBAL::ContextCapabilities>()).toCapabilities();
    EXPECT_TRUE(empty.trasmit_power_level.empty());
    EXPECT_TRUE(empty.receive_sensitivity_table.empty());
    EXPECT_EQ(empty.device_manufacturer, "Unknown");
    EXPECT_EQ(empty.region_name, "FCC part 15.247");
    const std::string text = empty.toJson();
    // An empty table must still appear as a key with [], neither left out nor written as null.
    for (const char* key : {"receive_sensitivity_table", "trasmit_power_level", "c1g2_uhf_fr_modes", "frequency_table",
                            "antenna_air_protocol"}) {
        EXPECT_NE(text.find(std::string("\"") + key + "\":[]"), std::string::npos) << key;
    }
    // A null pointer is accepted and gives the same text as a default-constructed Capabilities.
    EXPECT_EQ(CapabilitiesMapper(nullptr).toJson(), Capabilities().toJson());
}

// The three lookups treat an unknown code differently: a region gives an empty text, a standard
// "Reserved for future use" and a manufacturer "Unknown". The last part sends such codes through a
// whole document to show that it carries the same fallbacks.
TEST(CapabilitiesMapper, CodesGiveTheirDisplayTexts) {
    struct Case {
        int number;
        const char* text;
    };
    // Codes 2 and 7 share the text "ETSI", so a region's text does not lead back to its code. 29
    // still has a text, while 30 and -1 on either side of the range have none.
    for (const Case& c : {Case{0, "FCC part 15.247"}, Case{1, "ETSI EN 300-220"}, Case{2, "ETSI"}, Case{7, "ETSI"},
                          Case{6, "Japan 952-955 MHz, 10mW max power"}, Case{13, "Brazil 902-907 and 915-928 MHz"},
                          Case{25, "Japan 916.7-920.9 MHz"}, Case{29, "ETSI 915-921 MHz"}, Case{30, ""},
                          Case{-1, ""}}) {
        EXPECT_EQ(CapabilitiesMapper::regionName(c.number), c.text) << "region " << c.number;
    }
    for (const Case& c : {Case{0, "Unspecified"}, Case{1, "US FCC Part 15"}, Case{2, "ETSI 302-208"},
                          Case{6, "Japan: ARIB STD T89"}, Case{9, "Korea: MIC Article 5-2"},
                          Case{10, "Reserved for future use"}, Case{-1, "Reserved for future use"}}) {
        EXPECT_EQ(CapabilitiesMapper::communicationStandardName(c.number), c.text) << "standard " << c.number;
    }
    // 25881 lies right beside the known number, which shows that the match is exact.
    for (const Case& c : {Case{25882, "Impinj"}, Case{0, "Unknown"}, Case{25881, "Unknown"}}) {
        EXPECT_EQ(CapabilitiesMapper::manufacturerName(c.number), c.text) << "manufacturer " << c.number;
    }
    auto reader = handMadeReader();
    reader->setManufacturer(0);
    reader->setRegion(30);
    reader->setCommunicationsStandard(10);
    const Capabilities document = CapabilitiesMapper(reader).toCapabilities();
    EXPECT_EQ(document.device_manufacturer, "Unknown");
    EXPECT_EQ(document.region_name, "");
    EXPECT_EQ(document.communication_standard, "Reserved for future use");
}

// An entry's own index i picks the entry at position i - 1 of the table, and the value is the sum
// of that entry's last two numbers. Index 1 gives 0 without a look at the entry, and an index
// below 1 or beyond the table's size gives -1.
TEST(CapabilitiesMapper, SensitivityIsTakenByPositionNotBySearch) {
    using Table = std::vector<GLOBAL::ReceiveSensitivityEntry>;
    struct Case {
        Table table;
        std::vector<int> values;
    };
    // In the shuffled table, index 3 takes the third entry {2, 3, -80}, giving -80 + 3 = -77, and
    // index 2 takes the second entry {1, 2, -80}, giving -78. A search by index would give -79 and
    // -77 instead.
    const Case cases[] = {
        {Table{{1, 0, -80}, {2, -10, -80}, {3, -20, -80}}, {0, -90, -100}},
        // Index 1 is the maximum sensitivity whatever the entry holds.
        {Table{{1, 12, -80}, {2, 5, -90}}, {0, -85}},
        // Index 0 and indexes past the table have none.
        {Table{{5, 1, -80}, {0, 1, -80}}, {-1, -1}},
        // The entry at the index's position gives the value, not the entry that carries it.
        {Table{{3, 1, -80}, {1, 2, -80}, {2, 3, -80}}, {-77, 0, -78}},
        {Table{{-4, 1, -80}}, {-1}},
    };
    for (const Case& c : cases) {
        auto reader = std::make_shared<GLOBAL::ContextCapabilities>();
        reader->setReceiveSensitivityTable(c.table);
        const Capabilities document = CapabilitiesMapper(reader).toCapabilities();
        // Stops the test on a size mismatch, because the loop below uses positions in the expected
        // values to index the document's table.
        ASSERT_EQ(document.receive_sensitivity_table.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // The index is passed on as the entry holds it, even where the value falls back to -1,
            // as for index 5 in a table of two.
            EXPECT_EQ(document.receive_sensitivity_table[i]->index, c.table[i].index);
            EXPECT_EQ(document.receive_sensitivity_table[i]->value, c.values[i]) << "entry " << i;
        }
    }
}

// Both views come from the same reader with four antennas, so the differences stem from the mode
// alone: the portal keeps the four antennas but offers only sessions 2 and 3, while the tunnel
// keeps all four sessions but reports two antennas.
TEST(CapabilitiesMapper, TheModesViewDecidesSessionsAndAntennas) {
    const auto reader = handMadeReader();
    const Capabilities portal = CapabilitiesMapper::forMode(reader, GLOBAL::UHF_PORTAL).toCapabilities();
    EXPECT_EQ(portal.sessions, (std::vector<int>{2, 3}));
    EXPECT_EQ(portal.max_antenna, 4);
    const Capabilities tunnel = CapabilitiesMapper::forMode(reader, GLOBAL::TUNNEL2).toCapabilities();
    EXPECT_EQ(tunnel.sessions, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(tunnel.max_antenna, 2);
    // The view lists the modes through its own capabilities service.
    EXPECT_EQ(tunnel.operating_modes, GLOBAL::makeCapabilitiesForMode(reader, GLOBAL::TUNNEL2)->getOperationModes());
    // forMode() accepts a null reader as the constructor does, and the mode then adds nothing to
    // the default document.
    EXPECT_EQ(CapabilitiesMapper::forMode(nullptr, GLOBAL::UHF_PORTAL).toJson(), Capabilities().toJson());
}

}  // namespace
