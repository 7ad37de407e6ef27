#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modes/DefaultSettingsService.h"
#include "settings/ConfigurationChain.h"
#include "tests/settings/ServiceTestSupport.h"
#include "tests/settings/TestFiles.h"

namespace {

using service_test::ModeContext;
using service_test::ReaderSpec;

struct RoundTripCase {
    ReaderSpec reader;
    // Another reader of the same kind (same sections), whose defaults differ in the stored
    // values the reader decides (RF mode, PortalPlus presets): the fresh sections must get
    // them from the file. The identification is the reader's own and is never read back.
    ReaderSpec other;
};

std::vector<RoundTripCase> cases() {
    ReaderSpec standard{"standard"};
    ReaderSpec otherStandard{"standard, region 2 without RF mode 1002"};
    otherStandard.region = 2;
    otherStandard.rfMode1002 = false;
    ReaderSpec hubs{"antenna hubs"};
    hubs.hubs = true;
    ReaderSpec otherHubs = otherStandard;
    otherHubs.hubs = true;
    ReaderSpec usb{"model 2001052", service_test::MODEL_USB_SERIAL};
    ReaderSpec otherUsb = otherStandard;
    otherUsb.model = service_test::MODEL_USB_SERIAL;
    ReaderSpec usbNoSerial = usb;
    usbNoSerial.name = "model 2001052 without serial";
    usbNoSerial.serialDevice = false;
    ReaderSpec otherUsbNoSerial = otherUsb;
    otherUsbNoSerial.serialDevice = false;
    return {{standard, otherStandard}, {otherStandard, standard}, {hubs, otherHubs},
            {usb, otherUsb},           {usbNoSerial, otherUsbNoSerial}};
}

std::shared_ptr<ModeContext> defaultsOf(const ReaderSpec& spec, int mode) {
    auto caps = service_test::readerForMode(spec, mode);
    auto chain = GLOBAL::makeConfigurationChain(caps);
    return std::make_shared<ModeContext>(mode, *chain);
}

TEST(ModeDefaultsFile, EveryModeReadsBackWhatItSaved) {
    settings_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const RoundTripCase& c : cases()) {
        for (int mode = 0; mode <= 10; ++mode) {
            const std::string where = std::string(c.reader.name) + ", mode " + std::to_string(mode);
            auto saved = defaultsOf(c.reader, mode);
            const std::string expected = saved->toXML();

            GLOBAL::DefaultSettingsService file(dir.file("config.xml"));
            file.save(saved);
            ASSERT_EQ(file.readOperationMode(), mode) << where;

            auto fresh = defaultsOf(c.other, mode);
            ASSERT_NE(fresh->toXML(), expected) << where;
            file.load(fresh);
            EXPECT_EQ(fresh->toXML(), expected) << where;

            // Saving what was read gives the same file, byte for byte.
            GLOBAL::DefaultSettingsService copy(dir.file("copy.xml"));
            copy.save(fresh);
            EXPECT_EQ(settings_test::readAll(dir.file("copy.xml")), settings_test::readAll(dir.file("config.xml")))
                << where;
        }
    }
}

}  // namespace
