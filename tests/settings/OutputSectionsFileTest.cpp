/*
 * Saves the data filter and data output sections to a configuration file through the settings
 * service, loads that file into a second context and compares the two. A small context class holds
 * just those sections; its toXML() gives the text to compare and its load() hands the parsed
 * document on to them. Two helpers fill the sections with values, some of them holding characters
 * that XML must escape. The last test reads the file itself to fix its indentation, element order
 * and escaping.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/DualDataFilterSettings.h"
#include "settings/FTPOutputSettings.h"
#include "settings/SettingsXml.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::readAll;
using settings_test::TempDir;

// A context that holds only the data filter and data output sections, built the way the
// configuration services build them: a peak-filter wrapper and an output section with
// an FTP part.
class FilterOutputContext : public INTERFACES::IContext {
public:
    // Both sections have to be set here, because load() and toXML() call through them without a
    // null test.
    FilterOutputContext() {
        setDataFilterSettings(
            std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>()));
        auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
        output->setAdvancedOutputSettings(std::make_shared<GLOBAL::FTPOutputSettings>());
        setDataOutputSettings(output);
    }
    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<FilterOutputContext>(); }
    // The results of the two section loads are not looked at; the return value is 0 in all cases.
    int load(const tinyxml2::XMLDocument* doc) override {
        getDataFilterSettings()->load(doc);
        getDataOutputSettings()->load(doc);
        return 0;
    }
    // The filter section comes before the output section, an order the file test below relies on.
    // The mode is fixed at 1.
    std::string toXML() override {
        return xmlHeader + xmlRootOpen + xmlModeOpen + "1" + xmlModeClose + getDataFilterSettings()->toXML() +
               getDataOutputSettings()->toXML() + xmlRootClose;
    }
};

void fillFilter(INTERFACES::IDataFilterSettings& f) {
    f.setLockCodeMode(2);
    f.setNumberOfReadingWindows(0);
    f.setTimeWindowDuration(86400);
    f.setEnableGen2Codemask1(true);
    f.setGen2CodemaskEncoding1(1);
    f.setGen2Codemask1("1010");
    f.setGen2CodemaskBitPointer1(32);
    f.setGen2CodemaskMode1(0);
    // The ampersand here and the angle brackets in the second software mask have to survive
    // escaping and unescaping.
    f.setGen2Codemask2("E2&0");
    // Emptying the list first makes sure that the masks added below get the indexes 0 and 1.
    f.clearSwCodemasks();
    GLOBAL::SwCodemask first;
    first.enable = true;
    first.mask = "30??";
    first.mode = 0;
    first.antennas = {true, false, true, false, true, false, true, false};
    GLOBAL::SwCodemask second;
    second.mask = "<E2>";
    f.addSwCodemask(first);
    f.addSwCodemask(second);
    f.setPeakFilter(1);
}

void fillOutput(INTERFACES::IDataOutputSettings& o) {
    o.setAntennaOffset(4);
    o.setPrefixSuffixFormat(1);
    o.setPrefix("0A0B0C0D");
    o.setSuffix("0D0A");
    o.setSeparator(6);
    o.setNewLine(3);
    o.setEpcLength(24);
    o.setEpcPointer(4);
    o.setOutputStringFormat("0123");
    o.setDelayBetweenTagCodes(250);
    o.setDelayFirstTag(false);
    o.setEnableReadingActivityMessage(true);
    o.setEnableGpiStatusMessage(true);
    o.setEnableRawTcpEpcPrint(false);
    o.setTcpWelcomeMessage(false);
    o.setEnableSerialEpcPrint(true);
    o.setEnableKeyboardWedge(true);
    o.setKeyboardWedgeLayout(2);
    o.setEnableHttpPost(true);
    o.setHttpPostPeriod(60);
    o.setHttpPostUrl("https://collector.example/reads?a=1&b=2");
    o.setHttpPostOutputType(2);
    o.setHttpPostAuthentication(1);
    o.setHttpPostUsername("poster");
    // Holds all five characters that have a special meaning in XML: both angle brackets, the
    // ampersand and both kinds of quote.
    o.setHttpPostPassword("p<a>s&s'\"");
    o.setHttpPostTriggercondition(2);
    o.setHttpPostNtagobservation(250);
    o.setHttpPostVerifyPeer(false);
    o.setHttpPostVerifyHost(false);
    o.setWebSocketEnabled(true);
    o.setWebSocketUrl("ws://10.0.0.5:9000/tags");
    o.setWebSocketOutputType(0);
    o.setWebSocketServerEnabled(1);
    o.setWebSocketServerOutputType(2);
    o.setKeepAlivePeriod(30);
    o.setKeepAliveAck(true);
    o.setReaderName("Dock <3> & gate");
    o.setTimestampFormat(2);
    // The FTP part is changed through the pointer the section returns, so it must be present, and
    // the section's own text then shows the changes.
    auto ftp = o.getAdvancedOutputSettings();
    ftp->setFtpEnabled(true);
    ftp->setFtpMode(1);
    ftp->setFtpEncryption(2);
    ftp->setFtpServeraddress("sftp.example");
    ftp->setFtpServerport(2222);
    ftp->setFtpFolderpath("/upload/reads");
    ftp->setFtpUsername("reader");
    ftp->setFtpPassword("p&ss");
    ftp->setFtpFilename("dock");
    ftp->setFtpTransfercondition(1);
    ftp->setFtpTimeout(600);
    ftp->setFtpNtagobservation(42);
    ftp->setFtpVerifyPeer(false);
    ftp->setFtpVerifyHost(false);
}

TEST(OutputSectionsFile, DefaultsSurviveTheFile) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
    auto saved = std::make_shared<FilterOutputContext>();
    service.save(saved);
    auto loaded = std::make_shared<FilterOutputContext>();
    // After the load this flag must match the saved one, whatever was set here.
    loaded->getDataOutputSettings()->setTcpWelcomeMessage(true);
    service.load(loaded);
    EXPECT_EQ(loaded->toXML(), saved->toXML());
}

TEST(OutputSectionsFile, EveryChangedValueSurvivesTheFile) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
    auto saved = std::make_shared<FilterOutputContext>();
    fillFilter(*saved->getDataFilterSettings());
    fillOutput(*saved->getDataOutputSettings());
    service.save(saved);

    auto loaded = std::make_shared<FilterOutputContext>();
    // If the two contexts were equal before the load, the comparisons below would pass even if
    // load() did nothing.
    ASSERT_NE(loaded->toXML(), saved->toXML());
    service.load(loaded);
    EXPECT_EQ(loaded->getDataFilterSettings()->toXML(), saved->getDataFilterSettings()->toXML());
    EXPECT_EQ(loaded->getDataOutputSettings()->toXML(), saved->getDataOutputSettings()->toXML());
    // The getters must give back the plain text: p&amp;ss in the file is p&ss again in memory.
    EXPECT_EQ(loaded->getDataOutputSettings()->getHttpPostPassword(), "p<a>s&s'\"");
    EXPECT_EQ(loaded->getDataOutputSettings()->getAdvancedOutputSettings()->getFtpPassword(), "p&ss");
    // All eight antenna flags of the first mask must return, not just the ones that are set.
    EXPECT_EQ(loaded->getDataFilterSettings()->getSwCodemasks()[0].antennas.size(), 8u);
}

TEST(OutputSectionsFile, FileHoldsOneIndentedLinePerElementWithThePasswords) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    auto context = std::make_shared<FilterOutputContext>();
    // The filter section is left at its defaults, which is why its elements are expected with the
    // value 0.
    fillOutput(*context->getDataOutputSettings());
    GLOBAL::DefaultSettingsService(path).save(context);
    const std::string file = readAll(path);
    // Sections are indented by four spaces and their elements by eight.
    EXPECT_NE(file.find("\n    <DataFilterSettings>\n        <lock_code_mode>0</lock_code_mode>\n"), std::string::npos);
    EXPECT_NE(file.find("\n        <peak_filter>0</peak_filter>\n    </DataFilterSettings>\n    <DataOutputSettings>\n"),
              std::string::npos);
    // In element text the ampersand and the angle brackets become entities, while both kinds of
    // quote stay as they are.
    EXPECT_NE(file.find("\n        <http_post_password>p&lt;a&gt;s&amp;s'\"</http_post_password>\n"), std::string::npos);
    EXPECT_NE(file.find("\n        <ftp_password>p&amp;ss</ftp_password>\n"), std::string::npos);
    EXPECT_NE(file.find("\n        <ftp_verify_host>0</ftp_verify_host>\n    </DataOutputSettings>\n"), std::string::npos);
    EXPECT_NE(file.find("\n        <prefix>0A0B0C0D</prefix>\n"), std::string::npos);
    // An element without text takes the short self-closing form.
    EXPECT_NE(file.find("\n        <sw_codemask_1/>\n"), std::string::npos);
}

}  // namespace
