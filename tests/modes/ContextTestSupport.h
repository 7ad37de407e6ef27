#pragma once

// Readers for the tests of the mode contexts: the connected reader of the shared test
// support, whose capabilities service offers the modes the test names.

#include <memory>
#include <tinyxml2.h>
#include <string>
#include <vector>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/ICapabilitiesService.h"
#include "settings/IComboSettings.h"
#include "settings/IConfigurationService.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IDataOutputSettings.h"
#include "settings/IGPOSettings.h"
#include "settings/INetworkSettings.h"
#include "settings/IRFIDSettings.h"
#include "settings/ISystemSettings.h"
#include "tests/settings/ServiceTestSupport.h"
#include "tests/support/ReaderCapabilities.h"

namespace context_test {

const std::vector<int> ALL_MODES{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class OfferedModes : public INTERFACES::ICapabilitiesService {
public:
    explicit OfferedModes(std::vector<int> modes) : modes(std::move(modes)) {}
    std::vector<int> getOperationModes(int, bool, int, int) const override { return modes; }

private:
    std::vector<int> modes;
};

struct ReaderFixture {
    int antennas = 4;
    int region = 0;
    bool rfMode1002 = true;
    std::vector<int> modes = ALL_MODES;
};

inline std::shared_ptr<GLOBAL::ContextCapabilities> reader(const ReaderFixture& fixture = ReaderFixture{}) {
    test_support::ConnectedReaderSpec spec{"fixture"};
    spec.region = fixture.region;
    spec.rfMode1002 = fixture.rfMode1002;
    auto caps = std::make_shared<GLOBAL::ContextCapabilities>(test_support::baseReader(spec));
    // Like a real reader, it also reports the classic RF modes 0 to 4 that the cabinet and
    // portal modes choose.
    auto rfModes = caps->getRfModeTable();
    for (int id = 0; id <= 4; ++id) {
        GLOBAL::RfModeEntry entry;
        entry.modeIdentifier = id;
        rfModes.push_back(entry);
    }
    caps->setRfModeTable(rfModes);
    caps->setMaxAntennas(fixture.antennas);
    caps->setCapabilitiesService(std::make_shared<OfferedModes>(fixture.modes));
    return caps;
}

// The names of the document's sections, in document order.
inline std::vector<std::string> documentSections(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    std::vector<std::string> names;
    if (doc.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS || doc.RootElement() == nullptr) {
        return {"<unparsable>"};
    }
    for (auto* e = doc.RootElement()->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        names.push_back(e->Name());
    }
    return names;
}

}  // namespace context_test
