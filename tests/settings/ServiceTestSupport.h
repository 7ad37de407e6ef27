#pragma once

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/IComboSettings.h"
#include "settings/IConfigurationService.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/ISystemSettings.h"

namespace service_test {

constexpr int MODEL_STANDARD = 2001002;
constexpr int MODEL_USB_SERIAL = 2001052;

// What distinguishes the reader fixtures.
struct ReaderSpec {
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
inline GLOBAL::ContextCapabilities baseReader(const ReaderSpec& spec) {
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
inline std::shared_ptr<GLOBAL::ContextCapabilities> reader(const ReaderSpec& spec) {
    return std::make_shared<FixtureCapabilities<GLOBAL::ContextCapabilities>>(baseReader(spec), spec.serialDevice);
}

// The reader seen through the capabilities variant the application of `mode` works with.
inline std::shared_ptr<GLOBAL::ContextCapabilities> readerForMode(const ReaderSpec& spec, int mode) {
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

// Which sections a mode's configuration holds: combo and GPO vary, the others are always
// there. The portal and cabinet applications have neither; arch and Portal201 have GPO only.
struct ModeSections {
    bool combo;
    bool gpo;
};

inline ModeSections sectionsOfMode(int mode) {
    switch (mode) {
        case 2: case 3: case 4: case 5: return {false, false};
        case 7: case 10: return {false, true};
        default: return {true, true};
    }
}

// A configuration as an operation-mode context holds it: the mode is told to the service
// first, then every section of the mode is asked for, and the document is written and read
// in the fixed section order (network never).
class ModeContext : public INTERFACES::IContext {
public:
    ModeContext(int mode, INTERFACES::IConfigurationService& service) : mode(mode) {
        service.setOperationMode(mode);
        const ModeSections sections = sectionsOfMode(mode);
        setRFIDSettings(service.createRFIDSettings());
        setDataFilterSettings(service.createDataFilterSettings());
        setDataOutputSettings(service.createDataOutputSettings());
        if (sections.combo) setComboSettings(service.createComboSettings());
        if (sections.gpo) setGPOSettings(service.createGPOSettings());
        setSystemSettings(service.createSystemSettings());
        setNetworkSettings(service.createNetworkSettings());
    }
    // Sections set one by one (checker tests).
    explicit ModeContext(int mode) : mode(mode) {}

    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int getOperationMode() const override { return mode; }

    int load(const tinyxml2::XMLDocument* doc) override {
        for (INTERFACES::ISettings* section : documentSections()) section->load(doc);
        return 0;
    }
    std::string toXML() override {
        std::string xml = xmlHeader + xmlRootOpen + xmlModeOpen + std::to_string(mode) + xmlModeClose;
        for (INTERFACES::ISettings* section : documentSections()) xml += section->toXML();
        return xml + xmlRootClose;
    }

private:
    std::vector<INTERFACES::ISettings*> documentSections() {
        std::vector<INTERFACES::ISettings*> sections;
        auto add = [&](INTERFACES::ISettings* section) {
            if (section) sections.push_back(section);
        };
        add(getRFIDSettings().get());
        add(getDataFilterSettings().get());
        add(getDataOutputSettings().get());
        add(getComboSettings().get());
        add(getGPOSettings().get());
        add(getSystemSettings().get());
        return sections;
    }

    int mode;
};

}  // namespace service_test
