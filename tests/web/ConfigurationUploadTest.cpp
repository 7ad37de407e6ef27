// An uploaded configuration file is judged as every received configuration is, and its
// refusal names the field as the web API names it in a sent document: by the key's path in
// the configuration document, whichever check finds the fault (the storable-text scan of the
// file, the checks of the loaded document, the settings checks).

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "modes/ContextFactory.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"
#include "settings/SettingsXml.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReaderCapabilities.h"
#include "web/ConfigurationUpload.h"
#include "web/json/DocumentChecks.h"
#include "web/json/JsonModel.h"

namespace {

using WEB_Subsystem::checkUploadedConfiguration;

// `xml` with the text of the first element `name` replaced by `text` (as the file holds it).
std::string withElement(std::string xml, const std::string& name, const std::string& text) {
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    const std::size_t end = start == std::string::npos ? start : xml.find("</" + name + ">", start);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no element " << name;
        return xml;
    }
    return xml.replace(start + open.size(), end - start - open.size(), text);
}

// The text of the first element `name`.
std::string elementText(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    const std::size_t end = start == std::string::npos ? start : xml.find("</" + name + ">", start);
    return end == std::string::npos ? "(no element " + name + ")" : xml.substr(start + open.size(), end - start - open.size());
}

class ConfigurationUpload : public ::testing::Test {
protected:
    // The file the reader would store for the defaults of `mode`.
    std::string defaults(int mode) const { return GLOBAL::createContext(reader, mode)->toXML(); }

    std::shared_ptr<GLOBAL::ContextCapabilities> reader = test_support::readerCapabilities();
};

TEST_F(ConfigurationUpload, AFileTheReaderWroteIsTaken) {
    for (int mode : {1, 4, 6, 9}) {
        SCOPED_TRACE(mode);
        const DocumentFault fault = checkUploadedConfiguration(defaults(mode), reader);
        EXPECT_FALSE(fault.found()) << fault.field << ": " << fault.error;
    }
}

// A text no setting may hold, found by the scan of the file before it is read, is named by
// the key its element feeds: texts and numbers, in lists at their own position, and the
// secrets the document never shows.
TEST_F(ConfigurationUpload, ATextThatCannotBeStoredIsNamedByItsKey) {
    struct Case {
        const char* element;
        std::string text;
        const char* field;
        const char* error;
    };
    const char* const control = "control characters are not allowed";
    const Case cases[] = {
        {"reader_name", "dock\x01" "3", "data_output.reader_name", control},
        {"reader_name", "dock&#0;3", "data_output.reader_name", control},
        {"reader_name", "dock\xFF\xFE", "data_output.reader_name", "not valid UTF-8"},
        {"http_post_username", "user\x7F", "data_output.http_post.ba_username", control},
        {"ftp_username", "&#x1B;user", "data_output.ftp.username", control},
        {"web_socket_url", "ws://a/\x02", "data_output.websocket.url", control},
        {"ntp_server_1", "pool\x03.example.org", "system.ntp_server1", control},
        {"syslog_address", "\xC0\xAF", "system.syslog.syslog_server", "not valid UTF-8"},
        {"combo_prefix", "ab\x04", "combo.prefix", control},
        {"gen2_codemask_2", "AB\x05", "data_filtering.gen2[1].codemask", control},
        {"mode_2_mask", "AB\x06", "rfid_settings.expert.mixed_population[1].mask", control},
        // Numbers and flags: the key their element feeds, at its place in a list.
        {"tcp_port", "141\x01" "50", "system.tcpip.port", control},
        {"TX_power_antenna_2", "1600\x01", "rfid_settings.expert.antenna[1].tx_power", control},
        {"enabled_antenna_3", "&#1;", "rfid_settings.expert.antenna[2].enabled", control},
        {"gpo_3_pulse_width", "5\x01" "0", "gpo[2].pulse_width", control},
        {"current_operation_mode", "1\x01", "operating_mode", control},
        // Secrets.
        {"login_password", "pass\x01", "system.password", control},
        {"token_nimbara", "tok\x01", "system.zelvan.token", control},
        {"http_post_password", "pass\x01", "data_output.http_post.ba_password", control},
        {"ftp_password", "pass\x01", "data_output.ftp.password", control},
    };
    const std::string file = defaults(1);
    LogRecorder log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " = " + c.text);
        const DocumentFault fault = checkUploadedConfiguration(withElement(file, c.element, c.text), reader);
        EXPECT_EQ(fault.field, c.field);
        EXPECT_EQ(fault.error, c.error);
    }
    // Finding the key loads the file with trial values in the faulty text's place, which the
    // settings would log as refused: none of that reaches the log.
    log.settle();
    for (const auto& line : log.all()) ADD_FAILURE() << line.text;
}

// Each secret's element is named by the key that, sent in a document, changes that very
// element: the document never shows a secret, so its key is the one name the upload cannot
// find by loading the file.
TEST_F(ConfigurationUpload, ASecretIsNamedByTheKeyThatStoresIt) {
    for (const char* element : {"login_password", "token_nimbara", "http_post_password", "ftp_password"}) {
        SCOPED_TRACE(element);
        const std::string file = defaults(1);
        const std::string refused = withElement(file, element, "x\x01");
        const std::string path =
            WEB_Subsystem::documentPathOf(refused, GLOBAL::findUnstorableXmlText(refused), reader);
        ASSERT_FALSE(path.empty());
        // {"a":{"b":"new secret"}} for the path a.b.
        std::string document = "\"new secret\"";
        for (std::size_t dot = path.size(); dot != std::string::npos;) {
            const std::size_t start = path.rfind('.', dot - 1);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            document = "{\"" + path.substr(from, dot - from) + "\":" + document + "}";
            dot = start;
        }
        rapidjson::Document sent;
        ASSERT_TRUE(JsonModel::parse(sent, document)) << document;
        const auto context = GLOBAL::createContext(reader, 1);
        const DocumentFault applied = applyCheckedConfiguration(sent, context, reader);
        ASSERT_FALSE(applied.found()) << applied.field << ": " << applied.error;
        const std::string written = context->toXML();
        EXPECT_NE(elementText(written, element), elementText(file, element)) << document;
        // Nothing else changed.
        EXPECT_EQ(withElement(written, element, elementText(file, element)), file) << document;
    }
}

// The same element in another mode feeds that mode's key.
TEST_F(ConfigurationUpload, AnRfidTextIsNamedByTheKeyOfTheFilesMode) {
    const std::string file = defaults(6);  // Tabletop
    const DocumentFault fault = checkUploadedConfiguration(withElement(file, "mode_1_mask", "AB\x01"), reader);
    EXPECT_EQ(fault.field, "rfid_settings.tabletop.mixed_population[0].mask");
    EXPECT_EQ(fault.error, "control characters are not allowed");
}

// What lies outside every key of the document is refused for the document as a whole, and
// the error says where the file holds it: in which element, or at which byte of the markup.
TEST_F(ConfigurationUpload, ATextOutsideEveryKeyIsNamedForTheDocumentAndWhereItLies) {
    const std::string file = defaults(1);
    const std::string root = "</TavelinSettings>";
    const std::string beforeRootEnd = file.substr(0, file.rfind(root));
    std::string attribute = file;
    attribute.replace(attribute.find("<reader_name>"), 13, "<reader_name a=\"x\x01\">");
    struct Case {
        const char* name;
        std::string content;
        std::string where;  // empty: at the byte of the first control character
    };
    const Case cases[] = {
        // Written for information only, never read back.
        {"an information text", withElement(file, "information_model", "model\x01"), "in element information_model"},
        {"an element no setting reads", beforeRootEnd + "<note>a\x01</note>" + root, "in element note"},
        {"text between elements", beforeRootEnd + "\x01" + root, ""},
        {"an attribute", attribute, ""},
        {"a comment", file + "<!-- \x01 -->", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentFault fault = checkUploadedConfiguration(c.content, reader);
        const std::string where =
            c.where.empty() ? "at byte " + std::to_string(c.content.find('\x01')) : c.where;
        EXPECT_EQ(fault.field, "(document)");
        EXPECT_EQ(fault.error, "control characters are not allowed (" + where + ")");
    }
}

// Faults the scan lets through are found by the later checks, each named as they name it in
// a sent document.
TEST_F(ConfigurationUpload, TheLaterChecksNameTheirFieldAsForASentDocument) {
    const std::string file = defaults(1);
    struct Case {
        const char* name;
        std::string content;
        const char* field;
        const char* error;
    };
    const Case cases[] = {
        {"a text over its length", withElement(file, "reader_name", std::string(1100, 'n')), "data_output.reader_name",
         "longer than 1024 characters"},
        {"a value the settings checks refuse", withElement(file, "tcp_port", "80"), "system.tcpip.port", "TCP port error (1024 to 65535)"},
        {"a section's own rule", withElement(file, "combo_prefix", std::string(300, 'p')), "combo.prefix",
         "Combo Prefix length error (at most 255 characters)"},
        {"no XML", "<not a configuration", "(document)", "XML loading error"},
        {"XML of another kind", "<?xml version=\"1.0\" ?><other/>", "(document)", "XML root element error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentFault fault = checkUploadedConfiguration(c.content, reader);
        EXPECT_EQ(fault.field, c.field);
        EXPECT_EQ(fault.error, c.error);
    }
}

}  // namespace
