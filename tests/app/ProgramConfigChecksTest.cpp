// Every way a configuration comes into the program as shipped meets the same checks: the web
// API (libcurl on port 8088), the cloud's configuration topic and preset command (a real
// mosquitto broker with TLS), and the configuration upload. A text that may not be kept is
// refused on each way with its field and reason and changes nothing; whatever is accepted
// leaves both stored files XML that xmllint reads, and everything the device publishes is
// strict JSON.

#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "sim/FakeReaderShell.h"
#include "tests/app/ConfigChecksProgram.h"
#include "tests/support/DocumentPaths.h"
#include "tests/support/SystemLogCatcher.h"

namespace {

using namespace config_checks;

// A free text field of the configuration: its key path in the document, its element in the
// stored file.
struct TextField {
    const char* path;
    const char* element;
    std::size_t acceptedLength;  // what the settings take while the field's output is on
};

const TextField FIELDS[] = {
    {"data_output.http_post.ba_username", "http_post_username", 64},
    {"data_output.ftp.username", "ftp_username", 64},
    {"data_output.reader_name", "reader_name", 128},
};

// The document that sets the field at `path` to the JSON text `literal` (quotes included).
std::string documentWith(const std::string& path, const std::string& literal) {
    std::string open;
    std::string close;
    std::size_t start = 0;
    for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        open += "{\"" + path.substr(start, dot - start) + "\":";
        close += "}";
        start = dot + 1;
    }
    return open + "{\"" + path.substr(start) + "\":" + literal + "}" + close;
}

// A text that may not be kept, as JSON sends it and as a configuration file holds it.
struct BadText {
    const char* what;
    std::string json;  // the JSON string, quotes included; raw bytes where JSON has no escape
    std::string xml;   // the element's content in an uploaded file
    std::string reason;
};

std::vector<BadText> badTexts() {
    const std::string tooLong(5000, 'x');
    return {
        {"a control character", "\"ab\\u0001cd\"", "ab&#1;cd", "control characters are not allowed"},
        // JSON has no raw control characters in its strings; a file may hold one.
        {"a raw control character", "\"ab\\u0002cd\"", "ab\x02" "cd", "control characters are not allowed"},
        {"NUL", "\"ab\\u0000cd\"", "ab&#0;cd", "control characters are not allowed"},
        {"DEL", "\"ab\x7F" "cd\"", "ab\x7F" "cd", "control characters are not allowed"},
        {"invalid UTF-8", "\"ab\xFF\xFE" "cd\"", "ab\xFF\xFE" "cd", "not valid UTF-8"},
        {"an overlong sequence", "\"ab\xC0\xAF" "cd\"", "ab\xC0\xAF" "cd", "not valid UTF-8"},
        {"a lone surrogate", "\"ab\xED\xA0\x80" "cd\"", "ab\xED\xA0\x80" "cd", "not valid UTF-8"},
        {"a text over its length", "\"" + tooLong + "\"", tooLong, "longer than 1024 characters"},
    };
}


TEST_F(ProgramConfigChecksTest, ABadTextIsRefusedOnEveryWayWithItsFieldAndChangesNothing) {
    for (const TextField& field : FIELDS) {
        for (const BadText& bad : badTexts()) {
            const std::string what = std::string(field.path) + " with " + bad.what;
            const std::string document = documentWith(field.path, bad.json);
            const Kept before = kept();
            ASSERT_FALSE(before.shown.empty());

            const Answer web = postConfig(document);
            EXPECT_EQ(web.status, 400) << what << ": " << web.body;
            rapidjson::Document refusal;
            std::string why;
            ASSERT_TRUE(strictJson(web.body, refusal, why)) << what << ": " << why;
            EXPECT_EQ(textMember(refusal, "field"), field.path) << what;
            EXPECT_EQ(textMember(refusal, "error"), bad.reason) << what;
            expectUnchanged(before, what + " (web)");

            const std::string expected = std::string(field.path) + ": " + bad.reason;
            for (const bool preset : {false, true}) {
                const std::string ack = preset ? cloudPreset(document) : cloudConfigure(document);
                rapidjson::Document answer;
                ASSERT_TRUE(strictJson(ack, answer, why)) << what << ": " << why << "\n" << ack;
                ASSERT_TRUE(answer.HasMember("success") && answer["success"].IsBool()) << ack;
                EXPECT_FALSE(answer["success"].GetBool()) << what << (preset ? " (preset)" : " (cloud)");
                EXPECT_EQ(textMember(answer, "error_message"), expected) << what;
                expectUnchanged(before, what + (preset ? " (preset)" : " (cloud)"));
            }

            std::string xml = before.file;
            ASSERT_TRUE(e2e::setElement(xml, field.element, bad.xml)) << field.element;
            const Answer uploaded = upload(xml);
            EXPECT_EQ(uploaded.status, 409) << what << ": " << uploaded.body;
            ASSERT_TRUE(strictJson(uploaded.body, refusal, why)) << what << ": " << why;
            EXPECT_EQ(textMember(refusal, "field"), field.path) << what;
            EXPECT_EQ(textMember(refusal, "error"), bad.reason) << what;
            expectUnchanged(before, what + " (upload)");
        }
    }
}

// What the FTP output's address takes: a host, never a login.
const char* const FTP_HOST_ERROR =
    "FTP server address error: a host name or address only; the user name and password go in "
    "data_output.ftp.username and data_output.ftp.password";

// A value the settings checks refuse, the document that sends it, how it is named, and the
// same document mended.
struct SettingsRefusal {
    const char* what;
    std::string document;
    const char* field;
    const char* error;
    std::string mended;
    // Where an uploaded file holds it, refused the same way; none where a file that holds it
    // is read otherwise (ProgramWithAStoredLoginInTheFtpHostTest).
    const char* element;
    const char* stored;
};

const char* const HTTP_POST_URL_ERROR =
    "HTTP post url format error (a URL that begins with http:// or https://, such as https://192.0.2.10/reads: "
    "the reports are posted to no other scheme)";
const char* const DNS1_LOGIN_ERROR =
    "Network static DNS1 format error (an IPv4 address such as 192.0.2.1, without a user name or password)";
const std::string POST_ON = R"({"data_output":{"http_post_enable":true,"http_post":{"url":")";

const SettingsRefusal SETTINGS_REFUSALS[] = {
    {"an HTTP POST URL of another scheme, the output off",
     R"({"data_output":{"http_post":{"url":"ftp://192.0.2.10/r"}}})", "data_output.http_post.url",
     HTTP_POST_URL_ERROR, R"({"data_output":{"http_post":{"url":"http://192.0.2.10/r"}}})", nullptr, nullptr},
    {"an HTTP POST URL without its scheme, the output on", POST_ON + R"(192.0.2.10/reads"}}})",
     "data_output.http_post.url", HTTP_POST_URL_ERROR, POST_ON + R"(HTTPS://127.0.0.1:9/reads"}}})", nullptr, nullptr},
    {"a login before a DNS server", R"({"network":{"dns1":"user:secret@192.0.2.3"}})", "network.dns1",
     DNS1_LOGIN_ERROR, R"({"network":{"dns1":"192.0.2.53"}})", nullptr, nullptr},
    {"a port the program may not take", R"({"system":{"tcpip":{"port":80}}})", "system.tcpip.port", "TCP port error (1024 to 65535)",
     R"({"system":{"tcpip":{"port":14150}}})", "tcp_port", "80"},
    {"a login in the FTP host, the output off", R"({"data_output":{"ftp":{"host":"user:secret@192.0.2.3"}}})",
     "data_output.ftp.host", FTP_HOST_ERROR, R"({"data_output":{"ftp":{"host":"192.0.2.3"}}})", nullptr, nullptr},
    {"a user name in the FTP host of an output switched on",
     R"({"data_output":{"ftp_enabled":true,"ftp":{"host":"reader@192.0.2.3","username":"reader",)"
     R"("password":"secret","filename":"reads"}}})",
     "data_output.ftp.host", FTP_HOST_ERROR,
     R"({"data_output":{"ftp_enabled":true,"ftp":{"host":"192.0.2.3","username":"reader",)"
     R"("password":"secret","filename":"reads"}}})",
     nullptr, nullptr},
};

// A value the settings checks refuse is named by its path in the document (the value that,
// set alone, is refused so), on every way: the web API's and the upload's refusal bodies and the
// cloud's acknowledgements; nothing of it is taken, and the document mended is.
TEST_F(ProgramConfigChecksTest, AValueTheSettingsChecksRefuseIsNamedByItsPathOnEveryWay) {
    for (const SettingsRefusal& c : SETTINGS_REFUSALS) {
        SCOPED_TRACE(c.what);
        const Kept before = kept();
        ASSERT_FALSE(before.shown.empty());
        const std::string refusal = std::string(R"({"field":")") + c.field + R"(","error":")" + c.error + R"("})";

        const Answer web = postConfig(c.document);
        EXPECT_EQ(web.status, 400) << web.body;
        EXPECT_EQ(web.body, refusal);
        expectUnchanged(before, "web");

        for (const bool preset : {false, true}) {
            const std::string ack = preset ? cloudPreset(c.document) : cloudConfigure(c.document);
            rapidjson::Document answer;
            std::string why;
            ASSERT_TRUE(strictJson(ack, answer, why)) << why << "\n" << ack;
            EXPECT_EQ(textMember(answer, "error_message"), std::string(c.field) + ": " + c.error) << ack;
            expectUnchanged(before, preset ? "preset" : "cloud");
        }

        if (c.element != nullptr) {
            std::string xml = before.file;
            ASSERT_TRUE(e2e::setElement(xml, c.element, c.stored));
            const Answer uploaded = upload(xml);
            EXPECT_EQ(uploaded.status, 409) << uploaded.body;
            EXPECT_EQ(uploaded.body, refusal);
            expectUnchanged(before, "upload");
        }

        const Answer mended = postConfig(c.mended);
        EXPECT_EQ(mended.status, 201) << mended.body;
    }
}

// Texts are as long as their characters, whatever their bytes: one at its bound in letters of
// two or three bytes is taken on every way, one a character longer is refused with the bound
// and its unit (the combo prefix, which goes out byte for byte, in bytes).
TEST_F(ProgramConfigChecksTest, TextLengthsAreCountedInCharactersAndEachRefusalSaysTheBound) {
    const auto repeated = [](const char* character, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += character;
        return "\"" + text + "\"";
    };
    struct Length {
        const char* path;
        std::string text;
        const char* refusal;  // null: taken
    };
    const Length rows[] = {
        {"data_output.reader_name", repeated("\xC3\xBC", 128), nullptr},
        {"data_output.reader_name", repeated("\xE2\x82\xAC", 100), nullptr},
        {"data_output.reader_name", repeated("\xC3\xBC", 129), "Reader name length error (at most 128 characters)"},
        {"data_output.ftp.path", repeated("\xC3\xA9", 1024), nullptr},
        {"data_output.ftp.path", repeated("\xC3\xA9", 1025), "longer than 1024 characters"},
        {"data_output.format.prefix", repeated("\xC3\xBC", 8), nullptr},
        {"data_output.format.prefix", repeated("\xC3\xBC", 9),
         "not accepted: at most 8 characters, or 16 hexadecimal digits with data_output.format.prefix_suffix_mode 1"},
        {"combo.prefix", repeated("\xC3\xBC", 6), nullptr},
        {"combo.prefix", repeated("\xC3\xBC", 7), "Combo Prefix length error (at most 12 bytes)"},
    };
    for (const Length& row : rows) {
        const std::string document = documentWith(row.path, row.text);
        for (const bool byCloud : {false, true}) {
            SCOPED_TRACE(std::string(row.path) + " of " + std::to_string(row.text.size() - 2) + " bytes" +
                         (byCloud ? " from the cloud" : " on the web"));
            const std::string before = shownConfiguration();
            std::string answer;
            if (byCloud) {
                const std::string ack = cloudConfigure(document);
                rapidjson::Document acknowledged;
                std::string why;
                ASSERT_TRUE(strictJson(ack, acknowledged, why)) << why << "\n" << ack;
                EXPECT_EQ(acknowledged["success"].GetBool(), row.refusal == nullptr) << ack;
                answer = textMember(acknowledged, "error_message");
                EXPECT_EQ(answer, row.refusal ? std::string(row.path) + ": " + row.refusal : "(absent)");
            } else {
                const Answer web = postConfig(document);
                EXPECT_EQ(web.status, row.refusal ? 400 : 201) << web.body;
                if (row.refusal) {
                    EXPECT_EQ(web.body, std::string(R"({"field":")") + row.path + R"(","error":")" + row.refusal + "\"}");
                }
            }
            if (row.refusal) {
                EXPECT_EQ(shownConfiguration(), before);
            } else {
                EXPECT_EQ(test_support::valueText(request("GET", "/api/v1/config").body, row.path), row.text);
            }
        }
    }
}

// The program with its log at warning level, caught at /dev/log.
class ProgramConfigChecksLogTest : public ProgramConfigChecksTest {
protected:
    void beforeStart() override {
        ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
        for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
            std::string xml = fileText(*path);
            ASSERT_TRUE(e2e::setElement(xml, "syslog_level", "4")) << xml;
            ASSERT_TRUE(e2e::setElement(xml, "enable_syslog", "1")) << xml;
            std::ofstream(*path, std::ios::binary) << xml;
        }
    }
    // The lines logged so far that hold `text`.
    std::vector<std::string> logged(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : systemLog.linesSentSoFar()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    test_support::SystemLogCatcher systemLog;
};

// A key the document of the mode in force lacks, beside a change that is taken.
struct KeysNotTaken {
    const char* what;
    std::string configuration;
    // Each key not taken: its path and why, as the web API's refusal names the first.
    std::vector<std::pair<std::string, std::string>> notTaken;
    const char* readerName;
    // What the log line that names them carries of them.
    std::string logged;
};

std::vector<KeysNotTaken> keysNotTaken() {
    const std::string portal = "not a setting of the mode in force (Expert); the UHF Portal mode's configuration has it "
                               "(switch modes with /api/v1/operating/mode)";
    const std::string none = "not a setting of the configuration document (mode Expert)";
    const std::string longKey(3000, 'k');
    return {
        {"another mode's section", R"({"rfid_settings":{"portal":{"session":1}},"data_output":{"reader_name":"dock-a"}})",
         {{"rfid_settings.portal", portal}}, "dock-a", "rfid_settings.portal"},
        {"an element name of the stored file", R"({"data_output":{"enable_http_post":true,"reader_name":"dock-b"}})",
         {{"data_output.enable_http_post", none}}, "dock-b", "data_output.enable_http_post"},
        {"both", R"({"data_output":{"enable_http_post":true,"reader_name":"dock-c"},"rfid_settings":{"portal":{}}})",
         {{"rfid_settings.portal", portal}, {"data_output.enable_http_post", none}}, "dock-c",
         "rfid_settings.portal, data_output.enable_http_post"},
        {"a key with line ends", R"({"data_output":{"reader\nname\r":"x","reader_name":"dock-d"}})",
         {{"data_output.reader\nname\r", none}}, "dock-d", "data_output.reader\\nname\\r"},
        {"a long key", R"({"data_output":{")" + longKey + R"(":1,"reader_name":"dock-e"}})",
         {{"data_output." + longKey, none}}, "dock-e", "data_output." + std::string(188, 'k') + "... (3012 bytes)"},
    };
}

// The cloud takes a configuration or preset whose keys the document of the mode in force does
// not all have: what it has is applied, and the acknowledgement names each key it did not
// take as the web API names the first in its refusal. The log says it as a warning, the keys
// escaped and cut, so a line end in a key never makes a line of its own.
TEST_F(ProgramConfigChecksLogTest, TheCloudsAcknowledgementNamesTheKeysItDidNotTake) {
    const auto notTakenOf = [](const rapidjson::Document& answer) {
        std::vector<std::pair<std::string, std::string>> keys;
        if (!answer.IsObject() || !answer.HasMember("not_taken") || !answer["not_taken"].IsArray()) return keys;
        for (const auto& key : answer["not_taken"].GetArray()) keys.emplace_back(textMember(key, "field"), textMember(key, "error"));
        return keys;
    };
    for (const KeysNotTaken& c : keysNotTaken()) {
        SCOPED_TRACE(c.what);
        // What the web answers for the same document.
        const Answer web = postConfig(c.configuration);
        EXPECT_EQ(web.status, 400) << web.body;
        rapidjson::Document refusal;
        std::string why;
        ASSERT_TRUE(strictJson(web.body, refusal, why)) << why << "\n" << web.body;

        const std::string ack = cloudConfigure(c.configuration);
        rapidjson::Document answer;
        ASSERT_TRUE(strictJson(ack, answer, why)) << why << "\n" << ack << "\n" << [&] {
            std::string all;
            for (const std::string& line : systemLog.linesSentSoFar()) all += line + "\n";
            return all;
        }();
        ASSERT_TRUE(answer.HasMember("success") && answer["success"].IsBool()) << ack;
        EXPECT_TRUE(answer["success"].GetBool()) << ack;
        const auto keys = notTakenOf(answer);
        EXPECT_EQ(keys, c.notTaken) << ack;
        ASSERT_FALSE(keys.empty()) << ack;
        EXPECT_EQ(keys.front().first, textMember(refusal, "field"));
        EXPECT_EQ(keys.front().second, textMember(refusal, "error"));
        // The rest was taken: in force, and in the configuration the acknowledgement carries.
        const rapidjson::Value* carried = at(answer, "config.data_output.reader_name");
        EXPECT_TRUE(carried != nullptr && carried->IsString() && std::string(carried->GetString()) == c.readerName)
            << ack;
        EXPECT_NE(request("GET", "/api/v1/config").body.find(std::string("\"reader_name\":\"") + c.readerName + "\""),
                  std::string::npos);

        const std::string said = "MQTT: Configuration keys not taken (no such setting in the mode in force): ";
        const auto lines = logged(said);
        ASSERT_FALSE(lines.empty()) << "not logged";
        const std::string& line = lines.back();
        EXPECT_NE(line.find(said + c.logged), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        EXPECT_LT(line.size(), said.size() + 300) << line;
    }
    // A preset carries them the same way (each preset puts the mode's defaults in force).
    for (const KeysNotTaken& c : keysNotTaken()) {
        SCOPED_TRACE(std::string(c.what) + " (preset)");
        const std::string ack = cloudPreset(c.configuration);
        rapidjson::Document answer;
        std::string why;
        ASSERT_TRUE(strictJson(ack, answer, why)) << why << "\n" << ack;
        EXPECT_NE(ack.find("\"success\":true"), std::string::npos) << ack;
        EXPECT_EQ(notTakenOf(answer), c.notTaken) << ack;
    }
}

// The cloud's UPLOAD_PRESET, end to end: the preset is acknowledged with the configuration it
// leaves in force, which is the mode's defaults with the preset's values over them and the
// cloud kept on. The web API shows that configuration afterwards and both files store it.
TEST_F(ProgramConfigChecksTest, ACloudPresetIsAcknowledgedWithWhatItPutsInForce) {
    // A value of the document as text (texts without quotes), "(absent)" when there is none.
    const auto valueAt = [](const rapidjson::Value& document, const std::string& path) -> std::string {
        const rapidjson::Value* value = at(document, path);
        if (value == nullptr) return "(absent)";
        if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value->Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    };
    const auto shown = [&](const std::string& path) {
        rapidjson::Document document;
        std::string why;
        const Answer answer = request("GET", "/api/v1/config");
        if (answer.status != 200 || !strictJson(answer.body, document, why)) return "(" + answer.body + ")";
        return valueAt(document, path);
    };
    // What the stored configuration had that the mode's defaults do not.
    ASSERT_EQ(shown("system.syslog.logging_level"), "7");

    const std::string ack = cloudPreset(R"({"data_output":{"reader_name":"dock 4"}})");
    rapidjson::Document answer;
    std::string why;
    ASSERT_TRUE(strictJson(ack, answer, why)) << why << "\n" << ack;
    EXPECT_EQ(valueAt(answer, "success"), "true") << ack;
    EXPECT_EQ(valueAt(answer, "error_message"), "(absent)") << ack;
    EXPECT_EQ(valueAt(answer, "config.data_output.reader_name"), "dock 4") << ack;
    EXPECT_EQ(valueAt(answer, "config.system.syslog.logging_level"), "3") << ack;
    EXPECT_EQ(valueAt(answer, "config_hash").size(), 64u) << ack;

    // In force afterwards, as the web API shows it.
    EXPECT_TRUE(eventually(
        [&] {
            return shown("data_output.reader_name") == "dock 4" && shown("system.syslog.logging_level") == "3" &&
                   shown("system.zelvan.enable") == "true";
        },
        test_support::kHangBoundMs))
        << request("GET", "/api/v1/config").body;
    // Stored in both files, the main file first.
    EXPECT_TRUE(eventually(
        [] {
            const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
            return storedText(main, "reader_name") == "dock 4" && storedText(main, "syslog_level") == "3" &&
                   storedText(main, "enable_nimbara") == "1" && fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == main;
        },
        test_support::kHangBoundMs))
        << fileText(GLOBAL::CONFIG_FILE_PATH);
}

// The cloud as a new user drives it, against the program: it reads the configuration, a web
// change of the reader name lands, and the cloud sends the whole document it read back with
// another line end and the hash it read: both changes are in force. Then a mode change and, at
// once, a command the device does not know: the mode change is answered once, success, and is
// in force; the unknown command is answered once, as failed.
TEST_F(ProgramConfigChecksTest, TheCloudsWholeDocumentKeepsAWebChangeAndAnUnknownCommandLeavesAModeChangeItsAnswer) {
    const auto command = [&](const std::string& id, const std::string& word, const std::string& params) {
        return R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
               R"(","command":{"name":")" + word + R"(","params":)" + params + "}}";
    };
    const std::string read = cloudRequest("tavelin/" + uid + "/command/REQUEST_CONFIGURATION",
                                          "nimbara/ack/commands/request_configuration/" + uid,
                                          command("read", "REQUEST_CONFIGURATION", "{}"), "read");
    rapidjson::Document document;
    std::string why;
    ASSERT_TRUE(strictJson(read, document, why)) << why << "\n" << read;
    const std::string hash = textMember(document, "config_hash");
    rapidjson::Value* newLine = const_cast<rapidjson::Value*>(at(document, "config.data_output.format.new_line"));
    ASSERT_TRUE(newLine != nullptr && newLine->IsInt()) << read;
    const int lineEnd = newLine->GetInt() == 2 ? 1 : 2;
    newLine->SetInt(lineEnd);
    rapidjson::StringBuffer whole;
    rapidjson::Writer<rapidjson::StringBuffer> writer(whole);
    document["config"].Accept(writer);

    ASSERT_EQ(postConfig(R"({"data_output":{"format":{},"reader_name":"from-the-web"}})").status, 201);
    const std::string ack = cloudRequest("tavelin/" + uid + "/configuration", "nimbara/ack/configurations/" + uid,
                                         R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                             R"(","message_id":"whole","old_config_hash":")" + hash +
                                             R"(","configuration":)" + whole.GetString() + "}",
                                         "whole");
    EXPECT_NE(ack.find("\"success\":true"), std::string::npos) << ack;
    const auto shown = [&](const std::string& path) {
        rapidjson::Document config;
        std::string problem;
        const Answer answer = request("GET", "/api/v1/config");
        const rapidjson::Value* value =
            answer.status == 200 && strictJson(answer.body, config, problem) ? at(config, path) : nullptr;
        if (value == nullptr) return std::string("(absent)");
        if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
        return value->IsInt() ? std::to_string(value->GetInt()) : std::string("(other)");
    };
    EXPECT_EQ(shown("data_output.reader_name"), "from-the-web");
    EXPECT_EQ(shown("data_output.format.new_line"), std::to_string(lineEnd));

    // The hub held in the reader shell (the network query goes through its queue), so the
    // mode change is pending when the unknown command comes.
    const std::string shell = SIM::FakeReaderShell::stateFolderFor(GLOBAL::RSHELL_PATH);
    const int gate = SIM::FakeReaderShell::closeGate(shell);
    ASSERT_GE(gate, 0);
    SIM::FakeReaderShell::addFault(shell, "hold", "show network summary");
    auto held = std::async(std::launch::async, [&] { return request("GET", "/api/v1/command/get-network-config"); });
    const auto heldThere = [&] {
        const auto commands = SIM::FakeReaderShell::commands(shell);
        return std::find(commands.begin(), commands.end(), "show network summary") != commands.end();
    };
    ASSERT_TRUE(eventually(heldThere, test_support::kHangBoundMs));
    ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/CHANGE_OPERATING_MODE",
                               command("mode", "CHANGE_OPERATING_MODE", R"({"mode":6})")));
    ASSERT_TRUE(broker.publish("tavelin/" + uid + "/command/no_such_word", command("unknown", "NO_SUCH_WORD", "{}")));
    // Taken in order: once this is answered, both were.
    ASSERT_FALSE(cloudRequest("tavelin/" + uid + "/command/REQUEST_CAPABILITIES",
                              "nimbara/ack/commands/request_capabilities/" + uid,
                              command("caught-up", "REQUEST_CAPABILITIES", "{}"), "caught-up")
                     .empty());
    SIM::FakeReaderShell::clearFaults(shell);
    SIM::FakeReaderShell::openGate(gate);
    EXPECT_EQ(held.get().status, 200);
    std::string modeAck;
    ASSERT_TRUE(watcher->received("nimbara/ack/commands/change_operating_mode/" + uid, modeAck,
                                  test_support::kHangBoundMs))
        << program->output();
    EXPECT_NE(modeAck.find("\"message_id\":\"mode\""), std::string::npos) << modeAck;
    EXPECT_NE(modeAck.find("\"success\":true"), std::string::npos) << modeAck;
    EXPECT_EQ(shown("operating_mode"), "6");
    // Caught up: a request that is answered at once, taken after both.
    ASSERT_FALSE(cloudRequest("tavelin/" + uid + "/command/REQUEST_CAPABILITIES",
                              "nimbara/ack/commands/request_capabilities/" + uid,
                              command("last", "REQUEST_CAPABILITIES", "{}"), "last")
                     .empty());
    // The unknown command is answered at once as failed, under its topic's word; the mode
    // change keeps its one answer.
    int answers = 0;
    int unknownAnswers = 0;
    for (const auto& message : watcher->everything()) {
        const bool ack = message.first.rfind("nimbara/ack/", 0) == 0;
        if (ack && message.second.find("\"message_id\":\"unknown\"") != std::string::npos) {
            ++unknownAnswers;
            EXPECT_EQ(message.first, "nimbara/ack/commands/no_such_word/" + uid);
            EXPECT_NE(message.second.find("\"success\":false"), std::string::npos) << message.second;
        }
        answers += ack && message.second.find("\"message_id\":\"mode\"") != std::string::npos;
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(unknownAnswers, 1);
}

// Random texts that may be kept, XML's and JSON's own special characters and several scripts
// among them, go in by a random way each; each is taken exactly as sent, both stored files
// stay XML that xmllint reads, and every message the device published is strict JSON.
TEST_F(ProgramConfigChecksTest, AcceptedChangesOnAnyWayKeepTheFilesXmlAndEveryMessageStrictJson) {
    const std::vector<std::string> pieces = {"a", "Z", "7", "-", "_", ".", " ", "&", "<", ">", "\"", "'", "\\",
                                             "/", "\xC3\xBC", "\xE6\x9D\xB1", "\xF0\x9F\x93\xA6", "%", "]]>", "&amp;"};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const auto randomText = [&](std::size_t limit) {
        std::string text = "t";
        const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 12)(random);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& piece = pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
            if (text.size() + piece.size() + 1 > limit) break;
            text += piece;
        }
        return text + "e";
    };
    const auto jsonText = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    const auto xmlText = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out += c;
            }
        }
        return out;
    };

    for (int round = 0; round < 24; ++round) {
        const TextField& field = FIELDS[std::uniform_int_distribution<int>(0, 2)(random)];
        const std::string text = randomText(field.acceptedLength);
        const int way = std::uniform_int_distribution<int>(0, 2)(random);
        const std::string what = "seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", way " +
                                 std::to_string(way) + ", " + field.path + " = " + text;
        const std::string document = documentWith(field.path, jsonText(text));
        if (way == 0) {
            const Answer answer = postConfig(document);
            ASSERT_EQ(answer.status, 201) << what << ": " << answer.body;
        } else if (way == 1) {
            const std::string ack = cloudConfigure(document);
            ASSERT_NE(ack.find("\"success\":true"), std::string::npos) << what << ": " << ack;
        } else {
            std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
            ASSERT_TRUE(e2e::setElement(xml, field.element, xmlText(text))) << what;
            const Answer answer = upload(xml);
            ASSERT_EQ(answer.status, 201) << what << ": " << answer.body;
        }
        // Taken as sent: shown so, and stored in both files (the upload is read by the manager
        // after it was answered).
        const auto shows = [&] {
            rapidjson::Document shown;
            std::string why;
            if (!strictJson(request("GET", "/api/v1/config").body, shown, why)) return false;
            const rapidjson::Value* value = at(shown, field.path);
            return value && value->IsString() && std::string(value->GetString(), value->GetStringLength()) == text;
        };
        // The bounds only end a hang: a change may take as long as the program waits for it.
        const int applyBoundMs = test_support::kCurlHangBoundSeconds * 1000;
        ASSERT_TRUE(eventually(shows, applyBoundMs)) << what << "\n" << request("GET", "/api/v1/config").body;
        ASSERT_TRUE(eventually(
            [&] {
                const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
                return storedText(main, field.element) == text && fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == main;
            },
            applyBoundMs))
            << what << "\n" << fileText(GLOBAL::CONFIG_FILE_PATH);
        for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
            std::string complaint;
            EXPECT_TRUE(xmllintPasses(*path, complaint)) << what << ": " << *path << "\n" << complaint;
        }
    }
    // Every acknowledgement, configuration and log line the device published meanwhile.
    std::size_t published = 0;
    for (const auto& message : watcher->everything()) {
        // Lines of mosquitto_sub that are no message, and empty payloads (the retained last
        // will's clearing, for one).
        if (message.first.rfind("nimbara/", 0) != 0 || message.second.empty()) continue;
        rapidjson::Document document;
        std::string why;
        EXPECT_TRUE(strictJson(message.second, document, why)) << message.first << ": " << why << "\n" << message.second;
        ++published;
    }
    EXPECT_GT(published, 0u);
}

// A stored file may hold a login in the FTP host, kept before the host was checked for one. The
// program still loads it, with the address alone: the login is the account's own fields, and
// the password is shown nowhere and stored no more. The same file uploaded is read the same
// way.
class ProgramWithAStoredLoginInTheFtpHostTest : public ProgramConfigChecksTest {
protected:
    void beforeStart() override {
        std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
        ASSERT_TRUE(e2e::setElement(xml, "ftp_serveraddress", "user:secret@192.0.2.3")) << xml;
        ASSERT_TRUE(e2e::setElement(xml, "reader_name", "stored-name")) << xml;
        for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
            std::ofstream(*path, std::ios::binary) << xml;
        }
        stored = xml;
    }
    std::string stored;
};

TEST_F(ProgramWithAStoredLoginInTheFtpHostTest, ItLoadsWithTheAddressAlone) {
    const auto shown = [&](const std::string& path) {
        rapidjson::Document config;
        std::string why;
        const Answer answer = request("GET", "/api/v1/config");
        const rapidjson::Value* value =
            answer.status == 200 && strictJson(answer.body, config, why) ? at(config, path) : nullptr;
        return value != nullptr && value->IsString() ? std::string(value->GetString(), value->GetStringLength())
                                                     : std::string("(absent)");
    };
    // The file was taken, not set aside for the defaults.
    EXPECT_EQ(shown("data_output.reader_name"), "stored-name");
    EXPECT_EQ(shown("data_output.ftp.host"), "192.0.2.3");
    EXPECT_FALSE(GLOBAL::fileExists(GLOBAL::CONFIG_FILE_PATH + ".rejected"));
    EXPECT_EQ(request("GET", "/api/v1/config").body.find("secret"), std::string::npos);
    // Both files stored again, with `name` as the reader name and without the login.
    const auto storedAgain = [](const std::string& name) {
        return eventually(
            [&] {
                const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
                return storedText(main, "reader_name") == name && storedText(main, "ftp_serveraddress") == "192.0.2.3" &&
                       main.find("secret") == std::string::npos && fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == main;
            },
            test_support::kHangBoundMs);
    };
    EXPECT_TRUE(storedAgain("stored-name")) << fileText(GLOBAL::CONFIG_FILE_PATH);

    // The same file uploaded: read as a stored one, and what it leaves in force holds no login.
    std::string xml = stored;
    ASSERT_TRUE(e2e::setElement(xml, "reader_name", "uploaded-name"));
    const Answer uploaded = upload(xml);
    EXPECT_EQ(uploaded.status, 201) << uploaded.body;
    EXPECT_EQ(shown("data_output.reader_name"), "uploaded-name");
    EXPECT_EQ(shown("data_output.ftp.host"), "192.0.2.3");
    EXPECT_TRUE(storedAgain("uploaded-name")) << fileText(GLOBAL::CONFIG_FILE_PATH);
}

// A stored file may hold a text kept before received texts were checked: a control character
// and bytes that are no UTF-8 in the HTTP POST user name (whose own rule is only its length).
// The program still loads it; what it publishes is strict JSON all the same, and once it
// stores a change, both files are XML that xmllint reads, the old text written with U+FFFD.
class ProgramWithAnOldStoredTextTest : public ProgramConfigChecksTest {
protected:
    void beforeStart() override {
        std::string xml = fileText(GLOBAL::CONFIG_FILE_PATH);
        ASSERT_TRUE(e2e::setElement(xml, "http_post_username", "old\x01name\xFF")) << xml;
        for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
            std::ofstream(*path, std::ios::binary) << xml;
        }
        std::string complaint;
        ASSERT_FALSE(xmllintPasses(GLOBAL::CONFIG_FILE_PATH, complaint)) << "the old file was meant to be no XML";
    }
};

TEST_F(ProgramWithAnOldStoredTextTest, ItIsPublishedAsStrictJsonAndWrittenAsXmlAgain) {
    const std::string R = "\xEF\xBF\xBD";
    // Loaded as it was stored.
    std::string complaint;
    rapidjson::Document shown;
    std::string why;
    ASSERT_TRUE(strictJson(request("GET", "/api/v1/config").body, shown, why)) << why;
    const rapidjson::Value* user = at(shown, "data_output.http_post.ba_username");
    ASSERT_TRUE(user && user->IsString());
    EXPECT_EQ(std::string(user->GetString(), user->GetStringLength()), "old\x01name" + R);

    // The cloud asks for the configuration: the device publishes it, old text and all.
    const std::string ack = cloudRequest("tavelin/" + uid + "/command/REQUEST_CONFIGURATION",
                                         "nimbara/ack/commands/request_configuration/" + uid,
                                         R"({"timestamp":1700000000000,"device_uuid":")" + uid +
                                             R"(","message_id":"ask-1","command":{"name":"REQUEST_CONFIGURATION"}})",
                                         "ask-1");
    ASSERT_TRUE(strictJson(ack, shown, why)) << why << "\n" << ack;
    EXPECT_NE(ack.find("old\\u0001name" + R), std::string::npos) << ack;

    // A change stores both files again.
    const Answer changed = postConfig(R"({"data_output":{"reader_name":"dock 4"}})");
    ASSERT_EQ(changed.status, 201) << changed.body;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string main = fileText(GLOBAL::CONFIG_FILE_PATH);
            return storedText(main, "reader_name") == "dock 4" && fileText(GLOBAL::CONFIG_SHADOW_FILE_PATH) == main;
        },
        15000));
    for (const std::string* path : {&GLOBAL::CONFIG_FILE_PATH, &GLOBAL::CONFIG_SHADOW_FILE_PATH}) {
        EXPECT_TRUE(xmllintPasses(*path, complaint)) << *path << "\n" << complaint;
        EXPECT_EQ(storedText(fileText(*path), "http_post_username"), "old" + R + "name" + R);
    }
    for (const auto& message : watcher->everything()) {
        if (message.first.rfind("nimbara/", 0) != 0 || message.second.empty()) continue;
        EXPECT_TRUE(strictJson(message.second, shown, why)) << message.first << ": " << why << "\n" << message.second;
    }
}

// Against the program as shipped: a web save with If-Match after a cloud change keeps the
// cloud's change; the cloud's whole document built on what it read keeps a web change made
// since to another antenna; and a conflict on either way names the field by its path in the
// document (the settings checks' refusals: AValueTheSettingsChecksRefuseIsNamedByItsPathOnEveryWay).
TEST_F(ProgramConfigChecksTest, AChangeOnAnOlderBaseKeepsEveryAnsweredChangeAndNamesFieldsByTheirPath) {
    using test_support::valueText;
    using test_support::withValueText;
    const std::string name = "data_output.reader_name";
    const std::string suffix = "data_output.format.suffix";
    const std::string antenna1 = "rfid_settings.expert.antenna[0].tx_power";
    const std::string antenna2 = "rfid_settings.expert.antenna[1].tx_power";
    const auto inForce = [&](const std::string& path) { return valueText(request("GET", "/api/v1/config").body, path); };
    const auto cloudRead = [&](std::string& hash) {
        const std::string id = "read-" + std::to_string(++messages);
        const std::string ack = cloudRequest("tavelin/" + uid + "/command/REQUEST_CONFIGURATION",
                                             "nimbara/ack/commands/request_configuration/" + uid,
                                             R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" +
                                                 id + R"(","command":{"name":"REQUEST_CONFIGURATION"}})",
                                             id);
        hash = valueText(ack, "config_hash");
        hash = hash.size() > 2 ? hash.substr(1, hash.size() - 2) : hash;
        rapidjson::Document document;
        if (!GLOBAL::parseJson(document, ack) || !document.IsObject() || !document.HasMember("config")) return ack;
        return test_support::jsonText(document["config"]);
    };
    const auto cloudWhole = [&](const std::string& document, const std::string& hash) {
        const std::string id = "whole-" + std::to_string(++messages);
        return cloudRequest("tavelin/" + uid + "/configuration", "nimbara/ack/configurations/" + uid,
                            R"({"timestamp":1700000000000,"device_uuid":")" + uid + R"(","message_id":")" + id +
                                R"(","old_config_hash":")" + hash + R"(","configuration":)" + document + "}",
                            id);
    };
    const auto succeeded = [](const std::string& ack) { return ack.find("\"success\":true") != std::string::npos; };

    // A web client reads; the cloud sets the suffix; the client saves what it read with its
    // reader name changed, naming what it read.
    const Answer read = request("GET", "/api/v1/config");
    ASSERT_EQ(read.status, 200);
    const std::string tag = read.header("ETag");
    ASSERT_FALSE(tag.empty()) << read.headers;
    ASSERT_TRUE(succeeded(cloudConfigure(R"({"data_output":{"format":{"suffix":"CL"}}})")));
    ASSERT_EQ(inForce(suffix), "\"CL\"");
    const Answer saved = request("POST", "/api/v1/config",
                                 {"--data-binary", withValueText(read.body, name, "\"dock 7\""), "--header", "If-Match: " + tag});
    EXPECT_EQ(saved.status, 201) << saved.body;
    EXPECT_EQ(inForce(suffix), "\"CL\"");
    EXPECT_EQ(inForce(name), "\"dock 7\"");
    // The same base again, with the value the save set changed otherwise: a conflict naming it.
    const Answer conflict = request("POST", "/api/v1/config",
                                    {"--data-binary", withValueText(read.body, name, "\"dock 8\""), "--header", "If-Match: " + tag});
    EXPECT_EQ(conflict.status, 409) << conflict.body;
    EXPECT_EQ(valueText(conflict.body, "field"), "\"" + name + "\"") << conflict.body;

    // The cloud reads; the web changes antenna 1; the cloud sends back its whole document
    // with antenna 2 changed: both hold. Then antenna 1 again from that base: a conflict.
    std::string hash;
    const std::string cloudDocument = cloudRead(hash);
    ASSERT_EQ(hash.size(), 64u) << cloudDocument;
    const Answer fresh = request("GET", "/api/v1/config");
    ASSERT_EQ(request("POST", "/api/v1/config", {"--data-binary", withValueText(fresh.body, antenna1, "2500.0")}).status, 201);
    const std::string whole = cloudWhole(withValueText(cloudDocument, antenna2, "1800.0"), hash);
    EXPECT_TRUE(succeeded(whole)) << whole;
    EXPECT_EQ(inForce(antenna1), "2500.0");
    EXPECT_EQ(inForce(antenna2), "1800.0");
    const std::string refused = cloudWhole(withValueText(cloudDocument, antenna1, "2000.0"), hash);
    EXPECT_FALSE(succeeded(refused)) << refused;
    EXPECT_NE(refused.find("\"error_message\":\"" + antenna1 + ": changed by another request"), std::string::npos)
        << refused;
    EXPECT_EQ(inForce(antenna1), "2500.0");
}

}  // namespace
