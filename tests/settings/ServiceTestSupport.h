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
#include "tests/support/ReaderCapabilities.h"

namespace service_test {

using test_support::baseReader;
using test_support::FixtureCapabilities;
using test_support::MODEL_STANDARD;
using test_support::MODEL_USB_SERIAL;
using test_support::reader;
using test_support::readerForMode;
using ReaderSpec = test_support::ConnectedReaderSpec;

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
