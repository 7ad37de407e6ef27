#pragma once

// Readers as capabilities, for tests that build contexts, settings, ROSpecs or managers
// without asking a reader: the reader simulator's default reader, and a connected reader
// whose identification, channels and serial adapter the settings checks look at.

#include <memory>
#include <vector>

#include "settings/ContextCapabilities.h"

namespace test_support {

// Where the readers of the tests differ from one another.
struct SimulatedReaderSpec {
    int model = 2001002;  // 2001052 is the one reader that offers UHF Portal201
    int region = 7;
    int countryCode = 0;
    std::vector<int> rfModes{0, 1, 2, 3, 4};
};

// Four antennas and four GPIs/GPOs, powers 10.00 to 31.50 dBm in 0.25 dB steps (index n is
// 1000 + 25 (n - 1)), sensitivity entry 1 at 0 dB and entry n at n + 8 dB over -80 dBm,
// four channels, two select filters per query.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerCapabilities(const SimulatedReaderSpec& spec = SimulatedReaderSpec{}) {
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>();
    caps->setManufacturer(25882);
    caps->setModelNumber(spec.model);
    caps->setMaxAntennas(4);
    caps->setNumGpis(4);
    caps->setNumGpos(4);
    caps->setRegion(spec.region);
    caps->setCountryCode(spec.countryCode);
    caps->setMaxSelectFiltersPerQuery(2);
    caps->setHasFrequencyHopping(false);
    std::vector<GLOBAL::TransmitPowerEntry> powers;
    for (int n = 1; n <= 87; ++n) powers.push_back({n, 1000 + 25 * (n - 1)});
    caps->setTransmitPowerTable(powers);
    std::vector<GLOBAL::ReceiveSensitivityEntry> sensitivities{{1, 0, -80}};
    for (int n = 2; n <= 42; ++n) sensitivities.push_back({n, n + 8, -80});
    caps->setReceiveSensitivityTable(sensitivities);
    caps->setFrequencyTable({{1, 865700}, {2, 866300}, {3, 866900}, {4, 867500}});
    std::vector<GLOBAL::RfModeEntry> modes;
    for (int id : spec.rfModes) {
        GLOBAL::RfModeEntry entry;
        entry.modeIdentifier = id;
        modes.push_back(entry);
    }
    caps->setRfModeTable(modes);
    return caps;
}

// ---- A connected reader unlike the simulator's: the settings and context fixtures ----------

constexpr int MODEL_STANDARD = 2001002;
constexpr int MODEL_USB_SERIAL = 2001052;

// What distinguishes the reader fixtures.
struct ConnectedReaderSpec {
    const char* name;
    int model = MODEL_STANDARD;
    bool rfMode1002 = true;
    int region = 0;
    bool hubs = false;
    bool serialDevice = true;  // model 2001052 only: whether its USB serial adapter is plugged in
};

// A capabilities class whose serial availability the test decides (model 2001052 looks for
// a device file otherwise), on top of any per-mode variant.
template <class Variant>
class FixtureCapabilities : public Variant {
public:
    FixtureCapabilities(const GLOBAL::ContextCapabilities& base, bool serial) : Variant(base), serial(serial) {}
    bool isSerialPortAvailable() const override {
        return this->getModelNumber() != MODEL_USB_SERIAL || serial;
    }

private:
    bool serial;
};

// A connected reader: 4 antenna ports and 4 GPIs/GPOs, powers 10.00 to 33.00 dBm in steps of
// 0.25 dB, two sensitivities, RF mode 1000 and 1002 or 1004, two select filters, a channel
// list unlike the reader part's defaults, and identification texts.
inline GLOBAL::ContextCapabilities baseReader(const ConnectedReaderSpec& spec) {
    GLOBAL::ContextCapabilities caps;
    caps.setModelNumber(spec.model);
    caps.setMaxAntennas(4);
    caps.setNumGpis(4);
    caps.setNumGpos(4);
    caps.setMaxSelectFiltersPerQuery(2);
    std::vector<GLOBAL::TransmitPowerEntry> powers;
    for (int power = 1000, index = 1; power <= 3300; power += 25) {
        powers.push_back({index++, power});
    }
    caps.setTransmitPowerTable(powers);
    caps.setReceiveSensitivityTable({{1, 10, -80}, {2, 20, -80}});
    GLOBAL::RfModeEntry first;
    first.modeIdentifier = 1000;
    GLOBAL::RfModeEntry second;
    second.modeIdentifier = spec.rfMode1002 ? 1002 : 1004;
    caps.setRfModeTable({first, second});
    caps.setFrequencyTable({{1, 902750}, {2, 915250}, {3, 927250}});
    caps.setRegion(spec.region);
    caps.setCountryCode(840);
    caps.setCommunicationsStandard(1);
    caps.setModelName("Speedway R420");
    caps.setPcbaVersion("PCBA-7");
    caps.setSerialNumber("37017090");
    caps.setSoftwareVersion("5.14.0.240");
    if (spec.hubs) {
        caps.setHubVersions({{"HUB-1", "1.0", "A"}});
    }
    return caps;
}

// The reader as the plain capabilities class.
inline std::shared_ptr<GLOBAL::ContextCapabilities> reader(const ConnectedReaderSpec& spec) {
    return std::make_shared<FixtureCapabilities<GLOBAL::ContextCapabilities>>(baseReader(spec), spec.serialDevice);
}

// The reader seen through the capabilities variant the application of `mode` works with.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerForMode(const ConnectedReaderSpec& spec, int mode) {
    const auto base = baseReader(spec);
    const bool serial = spec.serialDevice;
    switch (mode) {
        case 2: return std::make_shared<FixtureCapabilities<GLOBAL::LiteCabCapabilities>>(base, serial);
        case 3: return std::make_shared<FixtureCapabilities<GLOBAL::CabCapabilities>>(base, serial);
        case 4: return std::make_shared<FixtureCapabilities<GLOBAL::PortalCapabilities>>(base, serial);
        case 5: return std::make_shared<FixtureCapabilities<GLOBAL::PortalPlusCapabilities>>(base, serial);
        case 7: return std::make_shared<FixtureCapabilities<GLOBAL::ArchCapabilities>>(base, serial);
        case 9: return std::make_shared<FixtureCapabilities<GLOBAL::Tunnel2Capabilities>>(base, serial);
        case 10: return std::make_shared<FixtureCapabilities<GLOBAL::Portal201Capabilities>>(base, serial);
        default: return std::make_shared<FixtureCapabilities<GLOBAL::ContextCapabilities>>(base, serial);
    }
}

}  // namespace test_support
