/*
 * Checks which settings sections a configuration service builds for a given reader, first with the
 * basic service alone and then with the chain of services that wrap it. A test turns a ReaderSpec
 * into capabilities through reader(), hands them to a service or to makeConfigurationChain, and
 * compares the sections from the create methods with expected values. In chain tests the operation
 * mode is set before a section is created, because the shape of the RFID aggregate depends on it.
 * Rules that vary by reader or mode are written as tables of cases, with the case named in the
 * failure message. Null capabilities are valid input and are tried on both levels.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "settings/AdvancedConfigurationService.h"
#include "settings/BasicConfigurationService.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicHubSettings.h"
#include "settings/BasicRFIDSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/ConfigurationChain.h"
#include "settings/DualConfigurationService.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/DualRFIDSettings.h"
#include "settings/FTPOutputSettings.h"
#include "settings/NimbaraConfigurationService.h"
#include "settings/NimbaraSystemSettings.h"
#include "settings/RofAntennaSettings.h"
#include "settings/RofRFIDSettings.h"
#include "settings/RofStartStopSettings.h"
#include "settings/Tunnel2ConfigurationService.h"
#include "settings/Tunnel2ReaderSettings.h"
#include "tests/settings/ServiceTestSupport.h"

namespace {

using service_test::MODEL_STANDARD;
using service_test::MODEL_USB_SERIAL;
using service_test::reader;
using service_test::ReaderSpec;
using ChannelList = INTERFACES::IReaderSettings::ChannelList;

// Has to equal the channel list that reader() puts into the capabilities, because tests compare
// the reader part's whole list with it.
const ChannelList kReaderChannels{{1, 902750}, {2, 915250}, {3, 927250}};

// Sets just the name, so the other fields keep the ReaderSpec defaults. Tests that need a variant
// copy it and change a field.
const ReaderSpec kStandard{"standard"};

// Starts from the default spec and departs from it in one respect per reader, except for the last,
// which combines the USB serial model with a missing serial device. A failure in one entry
// therefore points at the property that caused it.
std::vector<ReaderSpec> allReaders() {
    std::vector<ReaderSpec> readers;
    readers.push_back({"standard"});
    ReaderSpec noDefaultMode{"without RF mode 1002"};
    noDefaultMode.rfMode1002 = false;
    readers.push_back(noDefaultMode);
    ReaderSpec region2{"region 2"};
    region2.region = 2;
    readers.push_back(region2);
    ReaderSpec hubs{"antenna hubs"};
    hubs.hubs = true;
    readers.push_back(hubs);
    ReaderSpec usb{"model 2001052 with serial"};
    usb.model = MODEL_USB_SERIAL;
    readers.push_back(usb);
    ReaderSpec usbNoSerial{"model 2001052 without serial"};
    usbNoSerial.model = MODEL_USB_SERIAL;
    usbNoSerial.serialDevice = false;
    readers.push_back(usbNoSerial);
    return readers;
}

// Ports are numbered from 1 while the list is indexed from 0, so entry 0 must be port 1, and it is
// the one entry expected to be enabled. With 4 ports the flags read on, off, off, off.
void expectDefaultAntennas(INTERFACES::IRFIDSettings& rfid, int ports, const std::string& where) {
    auto antennas = rfid.getAntennas();
    // Guards the indexing below. A fatal assertion in a helper leaves the helper but not the
    // calling test, so a caller in a loop still goes on to its next case.
    ASSERT_EQ(antennas.size(), static_cast<std::size_t>(ports)) << where;
    for (int i = 0; i < ports; ++i) {
        const auto& antenna = antennas[i];
        EXPECT_EQ(antenna->getAntennaPort(), i + 1) << where;
        EXPECT_EQ(antenna->getEnabledAntenna(), i == 0) << where << " port " << i + 1;
        EXPECT_FLOAT_EQ(antenna->getTxPowerAntenna(), 1600.0f) << where;
        EXPECT_EQ(antenna->getSensitivityAntenna(), 0) << where;
    }
}

// --- The basic service on its own ---------------------------------------------------------

TEST(BasicConfigurationService, AntennaEntriesFollowThePortCount) {
    struct Case {
        int ports;
        int expected;
    };
    // A reader reporting 0 or 1 ports still gets port 1.
    for (const Case& c : {Case{4, 4}, Case{1, 1}, Case{0, 1}}) {
        auto caps = reader(kStandard);
        // Replaces the port count that reader() supplied. A count of 0 must still give one entry,
        // so the expected size is a column of its own and not derived from the count.
        caps->setMaxAntennas(c.ports);
        GLOBAL::BasicConfigurationService service(caps);
        auto rfid = service.createRFIDSettings();
        expectDefaultAntennas(*rfid, c.expected, std::to_string(c.ports) + " ports");
    }
}

TEST(BasicConfigurationService, ReaderModeFallsBackTo1000WithoutMode1002) {
    ReaderSpec without = kStandard;
    without.rfMode1002 = false;
    struct Case {
        ReaderSpec spec;
        int mode;
    };
    // The two specs differ in rfMode1002 alone, so a different reader mode can come from nothing
    // else.
    for (const Case& c : {Case{kStandard, 1002}, Case{without, 1000}}) {
        GLOBAL::BasicConfigurationService service(reader(c.spec));
        EXPECT_EQ(service.createRFIDSettings()->getReaderSettings()->getReaderMode(), c.mode) << c.spec.name;
    }
}

TEST(BasicConfigurationService, PortalPlusPresetsFollowTheRegion) {
    struct Case {
        int region;
        float power;
        int noExitTimeout;
    };
    // Regions 2 and 13 expect the same presets, so a rule that singled out region 2 would fail on
    // 13. Region 0 has the higher power and the longer timeout.
    for (const Case& c : {Case{0, 3025.0f, 4500}, Case{2, 2950.0f, 3000}, Case{13, 2950.0f, 3000}}) {
        ReaderSpec spec = kStandard;
        spec.region = c.region;
        GLOBAL::BasicConfigurationService service(reader(spec));
        auto uhf = service.createRFIDSettings()->getUHFSettings();
        ASSERT_TRUE(uhf);
        EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), c.power) << "region " << c.region;
        EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), c.noExitTimeout) << "region " << c.region;
    }
}

TEST(BasicConfigurationService, ReaderPartTakesTheReadersChannels) {
    GLOBAL::BasicConfigurationService service(reader(kStandard));
    EXPECT_EQ(service.createRFIDSettings()->getReaderSettings()->getFrequencyChannel(), kReaderChannels);

    // Without capabilities the reader part keeps its own list; an empty reader is left alone.
    GLOBAL::BasicConfigurationService bare(nullptr);
    std::shared_ptr<INTERFACES::IReaderSettings> part = std::make_shared<GLOBAL::BasicReaderSettings>();
    // Taken by value before the call, so a change made to the part cannot also change the expected
    // list.
    const ChannelList defaults = part->getFrequencyChannel();
    bare.initFrequencyChannels(part);
    EXPECT_EQ(part->getFrequencyChannel(), defaults);
    std::shared_ptr<INTERFACES::IReaderSettings> none;
    // Has no expectation after it: the test passes if the call returns normally with an empty
    // pointer. It uses the service that has capabilities, so a missing channel list is not what
    // ends the call early.
    service.initFrequencyChannels(none);
}

TEST(BasicConfigurationService, SectionsOnAReaderWithHubsOrTheUsbSerialModel) {
    // The first four fields describe the reader. The last four say whether the combo, GPO and UHF
    // sections exist and whether the serial port is enabled.
    struct Case {
        const char* name;
        int model;
        bool hubs;
        bool serialDevice;
        bool combo;
        bool gpo;
        bool uhf;
        bool serialPort;
    };
    // On the standard model hubs remove the combo, GPO and UHF sections and turn the serial port
    // off. On the USB serial model the serial device alone decides combo and serial port, and hubs
    // cost it just the UHF part. So with serial and hubs, combo, GPO and serial port stay while
    // UHF goes.
    const Case cases[] = {
        {"plain reader", MODEL_STANDARD, false, true, true, true, true, true},
        {"hubs", MODEL_STANDARD, true, true, false, false, false, false},
        {"2001052 with serial", MODEL_USB_SERIAL, false, true, true, true, true, true},
        {"2001052 without serial", MODEL_USB_SERIAL, false, false, false, true, true, false},
        // The serial device decides for this model, hubs or not; GPO stays.
        {"2001052 with serial and hubs", MODEL_USB_SERIAL, true, true, true, true, false, true},
        {"2001052 without serial, hubs", MODEL_USB_SERIAL, true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        ReaderSpec spec{c.name, c.model};
        spec.hubs = c.hubs;
        spec.serialDevice = c.serialDevice;
        GLOBAL::BasicConfigurationService service(reader(spec));
        // Comparing with nullptr turns the section into a bool, so one table column covers both
        // presence and absence.
        EXPECT_EQ(service.createComboSettings() != nullptr, c.combo) << c.name;
        EXPECT_EQ(service.createGPOSettings() != nullptr, c.gpo) << c.name;
        // An absent UHF section shows as a null part inside an aggregate that is itself still
        // built, unlike combo and GPO, where the create call itself returns null.
        EXPECT_EQ(service.createRFIDSettings()->getUHFSettings() != nullptr, c.uhf) << c.name;
        EXPECT_EQ(service.createSystemSettings()->getEnabledSerialPort(), c.serialPort) << c.name;
        if (c.model == MODEL_USB_SERIAL) {
            // This model has no keyboard wedge at all.
            EXPECT_FALSE(service.createDataOutputSettings()->getEnableKeyboardWedge()) << c.name;
        }
    }
}

TEST(BasicConfigurationService, SystemSectionCarriesTheReaderIdentification) {
    auto caps = reader(kStandard);
    GLOBAL::BasicConfigurationService service(caps);
    auto system = service.createSystemSettings();
    // These literals repeat what reader() stores in the capabilities, so a change to the test
    // reader has to be made here as well.
    EXPECT_EQ(system->getInformationModel(), "Speedway R420");
    EXPECT_EQ(system->getInformationHwVersion(), "PCBA-7");
    EXPECT_EQ(system->getInformationSerialNumber(), "37017090");
    EXPECT_EQ(system->getInformationFwVersion(), "5.14.0.240");
    // Compared with the capabilities' own value, so a new application version needs no edit here.
    EXPECT_EQ(system->getInformationSwVersion(), caps->getApplicationVersion());
    EXPECT_EQ(system->getInformationRegionCode(), "US FCC Part 15");
    EXPECT_EQ(system->getInformationCountryCode(), "840");
    // Expected to be empty even though the reader has capabilities; the other identification
    // fields above are filled from them.
    EXPECT_EQ(system->getInformationMacAddress(), "");
}

TEST(BasicConfigurationService, CommunicationsStandardNames) {
    struct Case {
        int standard;
        const char* name;
    };
    // The numbers 10, 12 and -1 share one fallback text. The negative one matters because a plain
    // table lookup would read before the start of the table.
    const Case cases[] = {
        {0, "Unspecified"},         {2, "ETSI 302-208"},
        {6, "Japan: ARIB STD T89"}, {9, "Korea: MIC Article 5-2"},
        {10, "Reserved for future use"}, {12, "Reserved for future use"},
        {-1, "Reserved for future use"},
    };
    for (const Case& c : cases) {
        auto caps = reader(kStandard);
        caps->setCommunicationsStandard(c.standard);
        GLOBAL::BasicConfigurationService service(caps);
        EXPECT_EQ(service.createSystemSettings()->getInformationRegionCode(), c.name) << c.standard;
    }
}

TEST(BasicConfigurationService, OneDisabledGen2FilterPerSelectFilterOfTheReader) {
    // The list length is the reader's count itself: 0 gives an empty list, and 3 gives one entry
    // more than the numbered accessors for entries 1 and 2 can reach.
    for (int filters : {0, 1, 2, 3}) {
        auto caps = reader(kStandard);
        caps->setMaxSelectFiltersPerQuery(filters);
        GLOBAL::BasicConfigurationService service(caps);
        auto masks = service.createDataFilterSettings()->getGen2Codemasks();
        ASSERT_EQ(masks.size(), static_cast<std::size_t>(filters));
        for (const GLOBAL::Gen2Codemask& mask : masks) {
            EXPECT_FALSE(mask.enable);
            EXPECT_EQ(mask.encoding, 0);
            // A disabled entry is not all zeros: its default mode is 1.
            EXPECT_EQ(mask.mode, 1);
            EXPECT_EQ(mask.bitPointer, 0);
            EXPECT_EQ(mask.mask, "");
        }
    }
}

TEST(BasicConfigurationService, OneDefaultGpoItemPerOutputPort) {
    GLOBAL::BasicConfigurationService service(reader(kStandard));
    auto items = service.createGPOSettings()->getGPOItems();
    // Four is the output port count of the standard test reader. The assertion must be fatal
    // because the loop indexes four items.
    ASSERT_EQ(items.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->getPort(), i + 1);
        EXPECT_EQ(items[i]->getMode(), 0);
        EXPECT_FALSE(items[i]->getActiveLevel());
        EXPECT_EQ(items[i]->getPulseWidth(), 50);
        EXPECT_TRUE(items[i]->getAntennaSelector().empty());
    }
}

TEST(BasicConfigurationService, WithoutCapabilitiesEverySectionKeepsItsDefaults) {
    GLOBAL::BasicConfigurationService service(nullptr);
    EXPECT_EQ(service.getCapabilities(), nullptr);
    // The helper takes a reference into the aggregate behind a temporary pointer. That pointer
    // lives until the end of the statement, so the reference stays valid during the call.
    expectDefaultAntennas(*service.createRFIDSettings(), 1, "no capabilities");
    EXPECT_EQ(service.createComboSettings(), nullptr);
    EXPECT_EQ(service.createGPOSettings(), nullptr);
    EXPECT_EQ(service.createMixedPopulationSettings(), nullptr);
    ASSERT_TRUE(service.createNetworkSettings());
    // Comparing the written text with that of a default-built section covers each written field at
    // once, so a new element needs no new expectation here.
    EXPECT_EQ(service.createDataFilterSettings()->toXML(), GLOBAL::BasicDataFilterSettings().toXML());
    EXPECT_EQ(service.createSystemSettings()->toXML(), GLOBAL::BasicSystemSettings().toXML());
    EXPECT_EQ(service.createDataOutputSettings()->toXML(), GLOBAL::BasicDataOutputSettings().toXML());
}

TEST(BasicConfigurationService, EveryCallBuildsAFreshSection) {
    GLOBAL::BasicConfigurationService service(reader(kStandard));
    // Compares addresses. Both results are alive within the one statement, so a new section cannot
    // land on the memory of one just freed and look like the same object.
    EXPECT_NE(service.createRFIDSettings(), service.createRFIDSettings());
    EXPECT_NE(service.createDataFilterSettings(), service.createDataFilterSettings());
    EXPECT_NE(service.createDataOutputSettings(), service.createDataOutputSettings());
    // Two null pointers would compare equal, so this also requires the reader to have a combo
    // section. The same goes for the GPO line below.
    EXPECT_NE(service.createComboSettings(), service.createComboSettings());
    EXPECT_NE(service.createGPOSettings(), service.createGPOSettings());
    EXPECT_NE(service.createSystemSettings(), service.createSystemSettings());
    EXPECT_NE(service.createNetworkSettings(), service.createNetworkSettings());
}

// --- The chain ------------------------------------------------------------------------------

TEST(ConfigurationChain, EveryServiceOfTheChainHoldsTheMode) {
    auto basic = std::make_unique<GLOBAL::BasicConfigurationService>(reader(kStandard));
    // The raw views are taken before each std::move, which empties the unique_ptr. They stay valid
    // because the outermost service ends up owning the whole chain, and they must not be used
    // after it is gone.
    auto* basicView = basic.get();
    auto dual = std::make_unique<GLOBAL::DualConfigurationService>(std::move(basic));
    auto* dualView = dual.get();
    auto advanced = std::make_unique<GLOBAL::AdvancedConfigurationService>(std::move(dual));
    auto* advancedView = advanced.get();
    auto tunnel = std::make_unique<GLOBAL::Tunnel2ConfigurationService>(std::move(advanced));
    auto* tunnelView = tunnel.get();
    GLOBAL::NimbaraConfigurationService chain(std::move(tunnel));
    EXPECT_EQ(chain.getOperationMode(), 1);
    // Set on the outermost service alone. Each wrapped service must report 7 as well, since each
    // one builds its own share of a section from the mode it holds.
    chain.setOperationMode(7);
    EXPECT_EQ(chain.getOperationMode(), 7);
    EXPECT_EQ(tunnelView->getOperationMode(), 7);
    EXPECT_EQ(advancedView->getOperationMode(), 7);
    EXPECT_EQ(dualView->getOperationMode(), 7);
    EXPECT_EQ(basicView->getOperationMode(), 7);
    // Compares pointers: the outermost service must hand out the basic service's own capabilities
    // object and not a copy.
    EXPECT_EQ(chain.getCapabilities(), basicView->getCapabilities());
}

// What each mode's RFID aggregate holds through the whole chain on a plain 4-port reader.
struct ModeShape {
    int mode;
    // Says whether the aggregate carries a mixed population part; where it does not, multi-mode
    // must also be off.
    bool mixedPopulation;
    bool rof;  // ROF part, ROF antenna entries and ROF start/stop triggers
    // True when the reader part is a Tunnel2ReaderSettings.
    bool tunnelReader;
};

// Modes 1 and 6 have mixed population and no conveyor reader part; the other nine modes are the
// reverse. Mode 8 alone adds the ROF parts, and it keeps the conveyor reader part too.
const ModeShape kModeShapes[] = {
    {0, false, false, true}, {1, true, false, false},  {2, false, false, true}, {3, false, false, true},
    {4, false, false, true}, {5, false, false, true},  {6, true, false, false}, {7, false, false, true},
    {8, false, true, true},  {9, false, false, true},  {10, false, false, true},
};

TEST(ConfigurationChain, RfidAggregateOfEveryMode) {
    for (const ModeShape& shape : kModeShapes) {
        // A new chain per mode keeps a part or setting of one mode from reaching the next.
        auto chain = GLOBAL::makeConfigurationChain(reader(kStandard));
        chain->setOperationMode(shape.mode);
        auto rfid = chain->createRFIDSettings();
        const std::string where = "mode " + std::to_string(shape.mode);
        ASSERT_TRUE(std::dynamic_pointer_cast<GLOBAL::DualRFIDSettings>(rfid)) << where;

        EXPECT_EQ(rfid->getMixedPopulationSettings() != nullptr, shape.mixedPopulation) << where;
        if (!shape.mixedPopulation) {
            EXPECT_FALSE(rfid->getEnableMultiMode()) << where;
        }
        // The cast gives null both for a missing part and for a part of another type, so a mode
        // without ROF may return either.
        EXPECT_EQ(std::dynamic_pointer_cast<GLOBAL::RofRFIDSettings>(rfid->getROFRFIDSettings()) != nullptr,
                  shape.rof)
            << where;
        EXPECT_EQ(std::dynamic_pointer_cast<GLOBAL::RofStartStopSettings>(rfid->getStartStopSettings()) != nullptr,
                  shape.rof)
            << where;
        EXPECT_TRUE(rfid->getUHFSettings()) << where;

        // This local hides the reader() helper until the end of the loop body, so a call to the
        // helper has to come before it.
        auto reader = rfid->getReaderSettings();
        ASSERT_TRUE(reader) << where;
        EXPECT_EQ(std::dynamic_pointer_cast<GLOBAL::Tunnel2ReaderSettings>(reader) != nullptr, shape.tunnelReader)
            << where;
        EXPECT_EQ(reader->getReaderMode(), 1002) << where;
        // The conveyor reader part takes the reader's channels too: a stored choice of them
        // must load back.
        EXPECT_EQ(reader->getFrequencyChannel(), kReaderChannels) << where;

        auto antennas = rfid->getAntennas();
        ASSERT_EQ(antennas.size(), 4u) << where;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(antennas[i]->getAntennaPort(), i + 1) << where;
            EXPECT_EQ(antennas[i]->getEnabledAntenna(), i == 0) << where;
            EXPECT_EQ(std::dynamic_pointer_cast<GLOBAL::RofAntennaSettings>(antennas[i]) != nullptr, shape.rof)
                << where;
            // Port 1 is left out, so nothing is said here about its main and sniff flags. The
            // further ROF ports must start with both off.
            if (shape.rof && i > 0) {
                EXPECT_FALSE(antennas[i]->getMainAntenna()) << where;
                EXPECT_FALSE(antennas[i]->getSniffAntenna()) << where;
            }
        }
    }
}

TEST(ConfigurationChain, OtherSectionsOfTheChain) {
    for (int mode = 0; mode <= 10; ++mode) {
        auto chain = GLOBAL::makeConfigurationChain(reader(kStandard));
        chain->setOperationMode(mode);
        const std::string where = "mode " + std::to_string(mode);

        auto filter = chain->createDataFilterSettings();
        EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::DualDataFilterSettings>(filter)) << where;
        // The count comes from the test reader's number of select filters, which has to survive
        // the wrapping by the dual section.
        EXPECT_EQ(filter->getGen2Codemasks().size(), 2u) << where;

        auto output = chain->createDataOutputSettings();
        EXPECT_TRUE(std::dynamic_pointer_cast<GLOBAL::FTPOutputSettings>(output->getAdvancedOutputSettings())) << where;

        auto cloud = chain->createSystemSettings()->getNimbaraSettings();
        ASSERT_TRUE(std::dynamic_pointer_cast<GLOBAL::NimbaraSystemSettings>(cloud)) << where;
        // A new section must leave the cloud connection off until a configuration turns it on.
        EXPECT_FALSE(cloud->getEnableNimbara()) << where;
        EXPECT_EQ(cloud->getTokenNimbara(), "") << where;

        // Only the decorators that own mixed population make one; Tunnel2 ends that.
        EXPECT_EQ(chain->createMixedPopulationSettings(), nullptr) << where;
        EXPECT_TRUE(chain->createComboSettings()) << where;
        EXPECT_TRUE(chain->createGPOSettings()) << where;
        EXPECT_TRUE(chain->createNetworkSettings()) << where;
    }
}

TEST(ConfigurationChain, DecoratorsWithTheirOwnMixedPopulation) {
    auto dual = std::make_unique<GLOBAL::DualConfigurationService>(
        std::make_unique<GLOBAL::BasicConfigurationService>(reader(kStandard)));
    // Has to come before the move below, which leaves dual empty.
    EXPECT_TRUE(dual->createMixedPopulationSettings());
    GLOBAL::AdvancedConfigurationService advanced(std::move(dual));
    EXPECT_TRUE(advanced.createMixedPopulationSettings());
}

TEST(ConfigurationChain, ReaderDefaultsAdaptToEveryReaderInEveryMode) {
    for (const ReaderSpec& spec : allReaders()) {
        // Six readers in eleven modes make 66 chains. The label names both, since the same
        // expectations run for each pair.
        for (int mode = 0; mode <= 10; ++mode) {
            auto chain = GLOBAL::makeConfigurationChain(reader(spec));
            chain->setOperationMode(mode);
            auto rfid = chain->createRFIDSettings();
            const std::string where = std::string(spec.name) + ", mode " + std::to_string(mode);
            EXPECT_EQ(rfid->getReaderSettings()->getReaderMode(), spec.rfMode1002 ? 1002 : 1000) << where;
            auto uhf = rfid->getUHFSettings();
            // The hub rule belongs to the basic aggregate; the chain keeps its UHF part.
            ASSERT_TRUE(uhf) << where;
            EXPECT_FLOAT_EQ(uhf->getPortalplusTxPower(), spec.region == 0 ? 3025.0f : 2950.0f) << where;
            EXPECT_EQ(uhf->getPortalplusNoExitTimeout(), spec.region == 0 ? 4500 : 3000) << where;
        }
    }
}

TEST(ConfigurationChain, WithoutCapabilities) {
    struct Case {
        int mode;
        // The basic service alone gives one antenna entry when it has no capabilities; through the
        // chain, modes 1 and 9 give none.
        std::size_t antennas;
        bool rof;
    };
    // The dual aggregate adds no antenna without capabilities; ROF keeps its one port.
    for (const Case& c : {Case{1, 0, false}, Case{9, 0, false}, Case{8, 1, true}}) {
        auto chain = GLOBAL::makeConfigurationChain(nullptr);
        chain->setOperationMode(c.mode);
        auto rfid = chain->createRFIDSettings();
        auto antennas = rfid->getAntennas();
        ASSERT_EQ(antennas.size(), c.antennas) << c.mode;
        if (c.antennas > 0) {
            EXPECT_EQ(antennas[0]->getAntennaPort(), 1);
            EXPECT_TRUE(antennas[0]->getEnabledAntenna());
        }
        EXPECT_EQ(rfid->getROFRFIDSettings() != nullptr, c.rof) << c.mode;
        EXPECT_EQ(chain->createComboSettings(), nullptr);
        EXPECT_EQ(chain->createGPOSettings(), nullptr);
    }
}

TEST(ConfigurationChain, HubStatesFollowTheModeTheBasicServiceWasGiven) {
    // The basic aggregate is built for the mode the chain passed down.
    struct Case {
        int mode;
        bool keepsHubs;
    };
    for (const Case& c : {Case{1, true}, Case{7, false}}) {
        auto basic = std::make_unique<GLOBAL::BasicConfigurationService>(reader(kStandard));
        auto* basicView = basic.get();
        GLOBAL::NimbaraConfigurationService chain(std::move(basic));
        chain.setOperationMode(c.mode);
        // Asks the inner service directly, not the chain, so the result shows the mode that was
        // handed down and not what an outer service adds.
        auto rfid = basicView->createRFIDSettings();
        rfid->addHub(std::make_shared<GLOBAL::BasicHubSettings>());
        // In mode 7 addHub must drop the hub without an error, so the list stays empty; in mode 1
        // the same call keeps it.
        EXPECT_EQ(rfid->getHubs().empty(), !c.keepsHubs) << c.mode;
    }
}

}  // namespace
