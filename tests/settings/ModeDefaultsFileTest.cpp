#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modes/DefaultSettingsService.h"
#include "settings/ConfigurationChain.h"
#include "tests/settings/ServiceTestSupport.h"
#include "tests/settings/TestFiles.h"
#include "tests/support/LogRecorder.h"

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

// The warnings of a load are for values the file holds that the sections do not take; a
// file the program wrote itself has none.
TEST(ModeDefaultsFile, AFileTheProgramWroteLoadsWithoutAWarning) {
    settings_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    LogRecorder log;
    for (const RoundTripCase& c : cases()) {
        for (int mode = 0; mode <= 10; ++mode) {
            GLOBAL::DefaultSettingsService file(dir.file("config.xml"));
            file.save(defaultsOf(c.reader, mode));
            file.load(defaultsOf(c.other, mode));
        }
    }
    log.settle();
    std::string lines;
    for (const auto& line : log.all()) lines += std::to_string(line.level) + " " + line.text + "\n";
    EXPECT_EQ(lines, "");
}

// Flags that older files lack are on when their section is there without them; a document
// without the sections at all says nothing about them: the sections that hold such flags
// (the RFID and data-output sections) keep their defaults.
TEST(ModeDefaultsFile, ADocumentWithoutSectionsLeavesEveryDefault) {
    settings_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const RoundTripCase& c : cases()) {
        for (int mode = 0; mode <= 10; ++mode) {
            const std::string where = std::string(c.reader.name) + ", mode " + std::to_string(mode);
            ASSERT_TRUE(settings_test::writeAll(dir.file("bare.xml"),
                                                "<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>" +
                                                    std::to_string(mode) +
                                                    "</current_operation_mode></TavelinSettings>"));
            auto loaded = defaultsOf(c.reader, mode);
            GLOBAL::DefaultSettingsService(dir.file("bare.xml")).load(loaded);
            const auto defaults = defaultsOf(c.reader, mode);
            EXPECT_EQ(loaded->getRFIDSettings()->toXML(), defaults->getRFIDSettings()->toXML()) << where;
            EXPECT_EQ(loaded->getDataOutputSettings()->toXML(), defaults->getDataOutputSettings()->toXML()) << where;
        }
    }
}

}  // namespace
