/*
 * Tests two settings sections, the data output section and the FTP part that can be attached to
 * it, through their XML text, setters, load and check. Most tests are tables: a row holds an input
 * and its expected result, and the loop builds a new object for each row so that no state passes
 * from one row to the next. Values normally enter through setters or through load on a small XML
 * document. Two peer classes write fields directly where a test needs a value that those paths
 * refuse. A check result of nullptr means valid, and otherwise the error text is compared letter
 * for letter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "settings/BasicDataOutputSettings.h"
#include "settings/FTPOutputSettings.h"
#include "tests/settings/SectionTestSupport.h"

namespace GLOBAL {

// Puts values into the sections that their setters and load never let in.
class BasicDataOutputSettingsTestPeer {
public:
    // The setter stops at 124 and load ignores 125, while check accepts up to 128. Only a direct
    // write can therefore bring a section to 128, the last valid length, or to 129, the first one
    // reported.
    static void setEpcLength(BasicDataOutputSettings& s, int v) { s.EpcLength = v; }
    static void setEpcPointer(BasicDataOutputSettings& s, int v) { s.EpcPointer = v; }
    static void setDelay(BasicDataOutputSettings& s, int v) { s.DelayBetweenTagCodes = v; }
    static void setHttpPostPeriod(BasicDataOutputSettings& s, int v) { s.HttpPostPeriod = v; }
    // The public setter turns 3 into 0, so the range rule in check would never see a bad trigger
    // without this direct write.
    static void setHttpPostTrigger(BasicDataOutputSettings& s, int v) { s.HttpPostTriggercondition = v; }
    static void setWebSocketOutputType(BasicDataOutputSettings& s, int v) { s.WebSocketOutputType = v; }
    static void setWebSocketServerOutputType(BasicDataOutputSettings& s, int v) { s.WebSocketServerOutputType = v; }
    static void setHttpPostNtag(BasicDataOutputSettings& s, int v) { s.HttpPostNtagobservation = v; }
};

// The FTP setters replace an out-of-range number with the default, for example port 0 with 21.
// Writing the fields directly is what lets the tests reach the range errors in the FTP check.
class FTPOutputSettingsTestPeer {
public:
    static void setMode(FTPOutputSettings& s, int v) { s.FtpMode = v; }
    static void setEncryption(FTPOutputSettings& s, int v) { s.FtpEncryption = v; }
    static void setServerport(FTPOutputSettings& s, int v) { s.FtpServerport = v; }
};

}  // namespace GLOBAL

namespace {

using GLOBAL::BasicDataOutputSettings;
using GLOBAL::FTPOutputSettings;
using OutPeer = GLOBAL::BasicDataOutputSettingsTestPeer;
using FtpPeer = GLOBAL::FTPOutputSettingsTestPeer;
using settings_test::errorText;
using settings_test::readerCapabilities;

// Compared as one exact string, so element order, spelling and the open and close pair around
// empty values all count. A changed default, a new element or a reordering in toXML must be
// mirrored here. Several defaults are not zero, such as an HTTP POST period of 5 and an NTAG
// observation of 1000, and the setter tests further down rely on these numbers.
const std::string kDefaultOutputElements =
    "<antenna_offset>0</antenna_offset><prefix></prefix><prefix_suffix_format>0</prefix_suffix_format>"
    "<suffix></suffix><separator>0</separator><new_line>0</new_line><epc_length>0</epc_length>"
    "<epc_pointer>0</epc_pointer><output_string_format>0</output_string_format>"
    "<delay_between_tag_codes>0</delay_between_tag_codes><delay_first_tag>1</delay_first_tag>"
    "<enable_reading_activity_message>0</enable_reading_activity_message>"
    "<enable_gpi_status_message>0</enable_gpi_status_message><keep_alive_period>0</keep_alive_period>"
    "<keep_alive_ack>0</keep_alive_ack><enable_raw_tcp_epc_print>1</enable_raw_tcp_epc_print>"
    "<tcp_welcome_message>0</tcp_welcome_message><enable_serial_epc_print>0</enable_serial_epc_print>"
    "<enable_keyboard_wedge>0</enable_keyboard_wedge><keyboard_wedge_layout>0</keyboard_wedge_layout>"
    "<enable_http_post>0</enable_http_post><http_post_period>5</http_post_period><http_post_url></http_post_url>"
    "<http_post_output_type>1</http_post_output_type><http_post_authentication>0</http_post_authentication>"
    "<http_post_username></http_post_username><http_post_password></http_post_password>"
    "<http_post_triggercondition>1</http_post_triggercondition>"
    "<http_post_ntagobservation>1000</http_post_ntagobservation><http_post_verify_peer>1</http_post_verify_peer>"
    "<http_post_verify_host>1</http_post_verify_host><web_socket_enabled>0</web_socket_enabled>"
    "<web_socket_url></web_socket_url><web_socket_ouput_type>1</web_socket_ouput_type>"
    "<web_socket_server_enabled>0</web_socket_server_enabled>"
    "<web_socket_server_ouput_type>1</web_socket_server_ouput_type><reader_name></reader_name>"
    "<timestamp_format>0</timestamp_format>";

// These elements have no wrapper of their own. They are written directly into the output section,
// after its own elements, and the standalone FTP part produces exactly the same text.
const std::string kDefaultFtpElements =
    "<ftp_enabled>0</ftp_enabled><ftp_mode>0</ftp_mode><ftp_encryption>0</ftp_encryption>"
    "<ftp_serveraddress></ftp_serveraddress><ftp_serverport>21</ftp_serverport><ftp_folderpath></ftp_folderpath>"
    "<ftp_username></ftp_username><ftp_password></ftp_password><ftp_filename></ftp_filename>"
    "<ftp_transfercondition>0</ftp_transfercondition><ftp_timeout>10</ftp_timeout>"
    "<ftp_ntagobservation>1000</ftp_ntagobservation><ftp_verify_peer>1</ftp_verify_peer>"
    "<ftp_verify_host>1</ftp_verify_host>";

// The caller owns the returned document. Tests call get() on the temporary, which is destroyed at
// the end of that statement, so load must have copied whatever it needs by the time it returns.
std::unique_ptr<tinyxml2::XMLDocument> outputDoc(const std::string& body) {
    return settings_test::sectionDocument("DataOutputSettings", body);
}

// The text goes in unescaped, so a caller that needs a special character must pass the entity
// itself, as in a&lt;b.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// The attached part is in its default state, which means switched off and with an empty server
// address.
std::shared_ptr<BasicDataOutputSettings> withFtpPart() {
    auto s = std::make_shared<BasicDataOutputSettings>();
    s->setAdvancedOutputSettings(std::make_shared<FTPOutputSettings>());
    return s;
}

// An FTP part that passes its check while enabled.
void completeFtp(FTPOutputSettings& f) {
    // Mode, encryption, port, timeout and folder path keep their defaults, which the FTP check
    // accepts. The enabled switch matters most here, because the rules on the other fields are
    // only applied while the part is on.
    f.setFtpEnabled(true);
    f.setFtpServeraddress("files.example");
    f.setFtpUsername("reader");
    f.setFtpPassword("secret");
    f.setFtpFilename("reads");
}

// ================= Data output section =================

TEST(DataOutputSettings, DefaultSectionWritesTheDocumentedTextAndPasses) {
    BasicDataOutputSettings s;
    EXPECT_EQ(s.toXML(), "<DataOutputSettings>" + kDefaultOutputElements + "</DataOutputSettings>");
    EXPECT_EQ(s.check(readerCapabilities()), nullptr);
    // With no FTP part nothing needs the reader's capabilities.
    EXPECT_EQ(s.check(nullptr), nullptr);
}

// Attaching a part is enough for its elements to be written, even though FTP is switched off.
TEST(DataOutputSettings, FtpElementsStandBeforeTheClosingTag) {
    EXPECT_EQ(withFtpPart()->toXML(),
              "<DataOutputSettings>" + kDefaultOutputElements + kDefaultFtpElements + "</DataOutputSettings>");
    EXPECT_EQ(withFtpPart()->check(readerCapabilities()), nullptr);
}

// When stored is false, the setter must leave the earlier text in place instead of cutting the new
// one or clearing the field.
struct AffixCase {
    int format;
    std::size_t length;
    bool stored;
};

TEST(DataOutputSettings, PrefixAndSuffixLengthsFollowTheFormat) {
    // Format 0 takes up to 8 characters and format 1 up to 16. Format 2 refuses new text whatever
    // its length, even the empty one, while format 0 accepts empty text and so can clear the
    // field.
    const AffixCase cases[] = {
        {0, 8, true}, {0, 9, false}, {1, 16, true}, {1, 17, false}, {2, 1, false}, {2, 0, false}, {0, 0, true},
    };
    for (const AffixCase& c : cases) {
        BasicDataOutputSettings s;
        // The marker texts go in while the section still has format 0. Set after the switch to
        // format 2 they would be refused themselves, and a refusal of the real text could no
        // longer be told from an empty start. The format 2 rows also show that changing the format
        // does not clear stored text.
        s.setPrefix("P");
        s.setSuffix("S");
        s.setPrefixSuffixFormat(c.format);
        const std::string text(c.length, 'A');
        s.setPrefix(text);
        s.setSuffix(text);
        EXPECT_EQ(s.getPrefix(), c.stored ? text : "P") << "format " << c.format << " length " << c.length;
        EXPECT_EQ(s.getSuffix(), c.stored ? text : "S") << "format " << c.format << " length " << c.length;
    }
}

TEST(DataOutputSettings, LoadJudgesPrefixAndSuffixByTheDocumentsFormat) {
    BasicDataOutputSettings written;
    // The format has to be set first here, since 12 characters only fit under format 1.
    written.setPrefixSuffixFormat(1);
    written.setPrefix("0A0B0C0D0E0F");
    written.setSuffix("0D0A");
    BasicDataOutputSettings loaded;  // format 0: a 12-character prefix would not fit
    // In the written section the prefix element stands ahead of the format element. Load therefore
    // has to apply the format before it stores the two texts, whatever their order in the
    // document.
    loaded.load(settings_test::parseDoc("<TavelinSettings>" + written.toXML() + "</TavelinSettings>").get());
    EXPECT_EQ(loaded.getPrefixSuffixFormat(), 1);
    EXPECT_EQ(loaded.getPrefix(), "0A0B0C0D0E0F");
    EXPECT_EQ(loaded.getSuffix(), "0D0A");
}

TEST(DataOutputSettings, SeparatorTable) {
    BasicDataOutputSettings s;
    // The string depends on the code passed in, not on the separator stored in the section. Code 7
    // means no separator at all, and codes outside 0 to 7 fall back to the comma of code 0.
    const std::pair<int, const char*> strings[] = {{0, ","}, {1, ";"}, {2, "."}, {3, ":"}, {4, "-"},
                                                   {5, "_"}, {6, " "}, {7, ""},  {8, ","}, {-1, ","}};
    for (const auto& c : strings) {
        EXPECT_EQ(s.getSeparatorString(c.first), c.second) << c.first;
    }
    // The reverse lookup treats the empty string as a real entry, index 7. An unknown string such
    // as | gives 0, the same answer as the comma, so a result of 0 does not prove that the string
    // was found.
    const std::pair<const char*, int> indexes[] = {{";", 1}, {" ", 6}, {"", 7}, {"|", 0}, {",", 0}};
    for (const auto& c : indexes) {
        EXPECT_EQ(s.findSeparatorIndex(c.first), c.second) << "'" << c.first << "'";
    }
}

TEST(DataOutputSettings, NewLineCodes) {
    BasicDataOutputSettings s;
    // Code 0 is line feed then carriage return, and code 3 is the opposite order, so the two must
    // not be merged. Unknown codes behave like code 0.
    const std::pair<int, const char*> cases[] = {{0, "\n\r"}, {1, "\n"}, {2, "\r"}, {3, "\r\n"}, {4, "\n\r"}, {-1, "\n\r"}};
    for (const auto& c : cases) {
        EXPECT_EQ(s.getNewLineString(c.first), c.second) << c.first;
    }
}

// The accessors are held as std::function so that one table can drive many different setter and
// getter pairs.
struct IntSetterCase {
    const char* name;
    std::function<void(BasicDataOutputSettings&, int)> set;
    std::function<int(const BasicDataOutputSettings&)> get;
    int value;
    int expected;  // from the default
};

TEST(DataOutputSettings, IntSettersKeepTheirRanges) {
    using S = BasicDataOutputSettings;
    // Wraps a member function pointer in a callable that takes the object as its first argument.
    // The pointer is captured by value, so the callable stays valid after the wrapper returns.
    // Only members with exactly the signature void(int) fit, and the getter wrapper needs int()
    // const.
    auto setter = [](void (S::*f)(int)) { return [f](S& s, int v) { (s.*f)(v); }; };
    auto getter = [](int (S::*f)() const) { return [f](const S& s) { return (s.*f)(); }; };
    // Rows sit on both sides of each limit: delay 9999 is stored, while 10000 leaves the default
    // 0. The trigger condition differs from the other limited values, because 3 and -1 both end as
    // 0 although its default is 1. The antenna offset takes a negative number as it is.
    const IntSetterCase cases[] = {
        {"epc length 124", setter(&S::setEpcLength), getter(&S::getEpcLength), 124, 124},
        {"epc length 125", setter(&S::setEpcLength), getter(&S::getEpcLength), 125, 0},
        {"epc length -1", setter(&S::setEpcLength), getter(&S::getEpcLength), -1, 0},
        {"epc pointer 123", setter(&S::setEpcPointer), getter(&S::getEpcPointer), 123, 123},
        {"epc pointer 124", setter(&S::setEpcPointer), getter(&S::getEpcPointer), 124, 0},
        {"delay 9999", setter(&S::setDelayBetweenTagCodes), getter(&S::getDelayBetweenTagCodes), 9999, 9999},
        {"delay 10000", setter(&S::setDelayBetweenTagCodes), getter(&S::getDelayBetweenTagCodes), 10000, 0},
        {"post period 0", setter(&S::setHttpPostPeriod), getter(&S::getHttpPostPeriod), 0, 5},
        {"post period 65535", setter(&S::setHttpPostPeriod), getter(&S::getHttpPostPeriod), 65535, 65535},
        {"post period 65536", setter(&S::setHttpPostPeriod), getter(&S::getHttpPostPeriod), 65536, 5},
        {"post type 0", setter(&S::setHttpPostOutputType), getter(&S::getHttpPostOutputType), 0, 0},
        {"post type 3", setter(&S::setHttpPostOutputType), getter(&S::getHttpPostOutputType), 3, 1},
        {"post trigger 2", setter(&S::setHttpPostTriggercondition), getter(&S::getHttpPostTriggercondition), 2, 2},
        {"post trigger 3", setter(&S::setHttpPostTriggercondition), getter(&S::getHttpPostTriggercondition), 3, 0},
        {"post trigger -1", setter(&S::setHttpPostTriggercondition), getter(&S::getHttpPostTriggercondition), -1, 0},
        {"post ntag 0", setter(&S::setHttpPostNtagobservation), getter(&S::getHttpPostNtagobservation), 0, 1000},
        {"post ntag 5000", setter(&S::setHttpPostNtagobservation), getter(&S::getHttpPostNtagobservation), 5000, 5000},
        {"post ntag 5001", setter(&S::setHttpPostNtagobservation), getter(&S::getHttpPostNtagobservation), 5001, 1000},
        {"ws type 2", setter(&S::setWebSocketOutputType), getter(&S::getWebSocketOutputType), 2, 2},
        {"ws type -1", setter(&S::setWebSocketOutputType), getter(&S::getWebSocketOutputType), -1, 1},
        {"wss type 3", setter(&S::setWebSocketServerOutputType), getter(&S::getWebSocketServerOutputType), 3, 1},
        {"keep-alive 65535", setter(&S::setKeepAlivePeriod), getter(&S::getKeepAlivePeriod), 65535, 65535},
        {"keep-alive 65536", setter(&S::setKeepAlivePeriod), getter(&S::getKeepAlivePeriod), 65536, 0},
        {"antenna offset -2", setter(&S::setAntennaOffset), getter(&S::getAntennaOffset), -2, -2},
        {"timestamp format 9", setter(&S::setTimestampFormat), getter(&S::getTimestampFormat), 9, 9},
    };
    for (const IntSetterCase& c : cases) {
        // A new section is needed for each row, since the expected value of a refused input is the
        // default and not what an earlier row left behind.
        S s;
        c.set(s, c.value);
        EXPECT_EQ(c.get(s), c.expected) << c.name;
    }
}

TEST(DataOutputSettings, OtherSetterRules) {
    BasicDataOutputSettings s;
    // The switch is set from an int, and a value other than 0, here 5, counts as on.
    s.setWebSocketServerEnabled(5);
    EXPECT_TRUE(s.getWebSocketServerEnabled());
    s.setWebSocketServerEnabled(0);
    EXPECT_FALSE(s.getWebSocketServerEnabled());
    // An empty format is replaced by 0, which selects the EPC alone, so the stored format does not
    // become empty.
    s.setOutputStringFormat("");
    EXPECT_EQ(s.getOutputStringFormat(), "0");
    s.setReaderName("Gate 4");
    // The HTTP POST reader name is read from the same value that setReaderName stores.
    EXPECT_EQ(s.getHttpPostReaderName(), "Gate 4");
}

TEST(DataOutputSettings, OutputFormatFieldCodes) {
    struct Case {
        const char* format;
        bool epc, antenna, rssi, timestamp;
    };
    // The format is a string of one-character field codes whose order does not matter: 3120
    // switches on all four fields. The 21 row has antenna and RSSI but no EPC, and in x3 the
    // unknown character is skipped while the 3 still gives the timestamp.
    const Case cases[] = {{"0", true, false, false, false}, {"3120", true, true, true, true}, {"21", false, true, true, false},
                          {"x3", false, false, false, true}};
    for (const Case& c : cases) {
        BasicDataOutputSettings s;
        s.setOutputStringFormat(c.format);
        EXPECT_EQ(s.hasEpcInOutputFormat(), c.epc) << c.format;
        EXPECT_EQ(s.hasAntennaInOutputFormat(), c.antenna) << c.format;
        EXPECT_EQ(s.hasRssiInOutputFormat(), c.rssi) << c.format;
        EXPECT_EQ(s.hasTimestampInOutputFormat(), c.timestamp) << c.format;
    }
}

struct WelcomeCase {
    const char* body;
    bool before;
    bool after;
};

// Unlike the other elements tested here, a missing or unreadable welcome element does not keep the
// current value but turns the line on. Starting from false makes this visible, and only an
// explicit 0 turns it off.
TEST(DataOutputSettings, WelcomeLineIsOnUnlessTheDocumentSaysZero) {
    const WelcomeCase cases[] = {
        {"", false, true},  // missing element
        {"<tcp_welcome_message/>", false, true},
        {"<tcp_welcome_message>x</tcp_welcome_message>", false, true},
        {"<tcp_welcome_message>1</tcp_welcome_message>", false, true},
        {"<tcp_welcome_message>0</tcp_welcome_message>", false, false},
        {"<tcp_welcome_message>0</tcp_welcome_message>", true, false},
    };
    for (const WelcomeCase& c : cases) {
        BasicDataOutputSettings s;
        s.setTcpWelcomeMessage(c.before);
        s.load(outputDoc(c.body).get());
        EXPECT_EQ(s.getTcpWelcomeMessage(), c.after) << "'" << c.body << "' from " << c.before;
    }
}

// The expectation is a predicate because the rows look at fields of different types, and the last
// member names the broken row in the failure message.
struct LoadCase {
    std::string body;
    std::function<bool(const BasicDataOutputSettings&)> holds;
    const char* what;
};

TEST(DataOutputSettings, LoadPassesValuesThroughTheSetterRules) {
    using S = BasicDataOutputSettings;
    // Load takes -1 as no value and skips the setter. That is why trigger -1 keeps the default 1
    // here, although calling the setter with -1 stores 0, while trigger 7 does reach the setter
    // and becomes 0.
    const LoadCase cases[] = {
        {element("http_post_triggercondition", "7"), [](const S& s) { return s.getHttpPostTriggercondition() == 0; },
         "trigger 7 stores 0"},
        {element("http_post_triggercondition", "-1"), [](const S& s) { return s.getHttpPostTriggercondition() == 1; },
         "trigger -1 keeps the value"},
        {element("epc_length", "125"), [](const S& s) { return s.getEpcLength() == 0; }, "epc length 125 ignored"},
        {element("output_string_format", "312"), [](const S& s) { return s.getOutputStringFormat() == "312"; },
         "format text stored"},
        {element("antenna_offset", "4294967295"), [](const S& s) { return s.getAntennaOffset() == 0; },
         "-1 written as unsigned reads as absent"},
        {element("web_socket_server_enabled", "3"), [](const S& s) { return s.getWebSocketServerEnabled(); },
         "server switch on"},
        {element("enable_raw_tcp_epc_print", "0"), [](const S& s) { return !s.getEnableRawTcpEpcPrint(); },
         "raw print off"},
        {element("web_socket_ouput_type", "2"), [](const S& s) { return s.getWebSocketOutputType() == 2; },
         "element name as spelled in files"},
        {element("reader_name", "a&lt;b"), [](const S& s) { return s.getReaderName() == "a<b"; }, "entity decoded"},
        {element("prefix", "123456789"), [](const S& s) { return s.getPrefix().empty(); }, "9-char prefix ignored"},
    };
    for (const LoadCase& c : cases) {
        S s;
        s.load(outputDoc(c.body).get());
        EXPECT_TRUE(c.holds(s)) << c.what;
    }
}

TEST(DataOutputSettings, TextValuesAreEscaped) {
    BasicDataOutputSettings s;
    s.setReaderName("a<b");
    // The counterpart of the entity row in the load table: what is escaped on writing is decoded
    // on reading, so the name survives a round trip.
    EXPECT_NE(s.toXML().find("<reader_name>a&lt;b</reader_name>"), std::string::npos);
}

// The change is applied to a default section, which passes its check, so the expected text is due
// to that change alone.
struct OutputCheckCase {
    const char* expected;
    std::function<void(BasicDataOutputSettings&)> change;
};

TEST(DataOutputSettings, CheckReportsTheFirstBrokenRuleInOrder) {
    using S = BasicDataOutputSettings;
    // Stores 12 characters under format 1, where 16 are allowed, and then returns to format 0,
    // where 8 are. Changing the format does not judge the stored texts again, so this reaches an
    // invalid state through public setters alone.
    auto longAffixes = [](S& s) {
        s.setPrefixSuffixFormat(1);
        s.setPrefix(std::string(12, 'A'));
        s.setSuffix(std::string(12, 'B'));
        s.setPrefixSuffixFormat(0);
    };
    auto httpOn = [](S& s) { s.setEnableHttpPost(true); };
    // The first row breaks the prefix and the suffix rule together and expects the prefix message,
    // which fixes their order. Messages are compared in full, so their wording and spelling must
    // stay in step with check.
    const OutputCheckCase cases[] = {
        {"Prefix length error (at most 8 characters)", longAffixes},
        {"Suffix length error (at most 8 characters)",
         [](S& s) {
             // Only the suffix is too long here, so the prefix rule passes and the suffix message
             // can appear.
             s.setPrefixSuffixFormat(1);
             s.setSuffix(std::string(12, 'B'));
             s.setPrefixSuffixFormat(0);
         }},
        {"<valid>",
         [&](S& s) {
             longAffixes(s);
             s.setPrefixSuffixFormat(2);  // lengths are not judged under other formats
         }},
        {"EPC length error (0 to 128)", [](S& s) { OutPeer::setEpcLength(s, 129); }},
        {"<valid>", [](S& s) { OutPeer::setEpcLength(s, 128); }},
        {"EPC pointer error (0 to 128)", [](S& s) { OutPeer::setEpcPointer(s, -1); }},
        {"Output delay error (0 to 9999)", [](S& s) { OutPeer::setDelay(s, 10000); }},
        // An output's rules hold whether it is on or off.
        {"HTTP post min period error (1 to 65535)",
         [&](S& s) {
             httpOn(s);
             OutPeer::setHttpPostPeriod(s, 0);
         }},
        {"HTTP post min period error (1 to 65535)", [](S& s) { OutPeer::setHttpPostPeriod(s, 0); }},
        // The user name rule comes before the websocket URL rule.
        {"HTTP post username length error (at most 64 characters)",
         [&](S& s) {
             httpOn(s);
             s.setHttpPostUsername(std::string(65, 'u'));
             // Switching the websocket on without a URL breaks a second rule on purpose, which
             // shows that the user name is judged first.
             s.setWebSocketEnabled(true);
         }},
        {"HTTP post password length error (at most 64 characters)",
         [&](S& s) {
             httpOn(s);
             // 64 characters are exactly the limit, so the user name passes and the password with
             // 65 is the one reported.
             s.setHttpPostUsername(std::string(64, 'u'));
             s.setHttpPostPassword(std::string(65, 'p'));
         }},
        // The account's lengths are the configuration document's to judge while HTTP POST is
        // off, so that a file stored so by an older program still loads.
        {"<valid>", [](S& s) { s.setHttpPostPassword(std::string(65, 'p')); }},
        {"HTTP post trigger condition error (0 to 2)",
         [&](S& s) {
             httpOn(s);
             OutPeer::setHttpPostTrigger(s, 3);
         }},
        {"HTTP post NTAG observation error (1 to 5000)",
         [&](S& s) {
             httpOn(s);
             OutPeer::setHttpPostNtag(s, 0);
         }},
        {"HTTP post NTAG observation error (1 to 5000)", [](S& s) { OutPeer::setHttpPostNtag(s, 5001); }},
        {"<valid>",
         [&](S& s) {
             httpOn(s);
             // 5000 is the upper limit and is accepted both by the setter and by check.
             s.setHttpPostNtagobservation(5000);
         }},
        {"Websocket client url error (1 to 2048 characters)", [](S& s) { s.setWebSocketEnabled(true); }},
        {"Websocket client ouput type error (0 to 2)",
         [](S& s) {
             s.setWebSocketEnabled(true);
             // Without a URL the section would break the URL rule as well, and the row would no
             // longer single out the output type.
             s.setWebSocketUrl("ws://host/");
             OutPeer::setWebSocketOutputType(s, 3);
         }},
        {"Websocket server output type error (0 to 2)",
         [](S& s) {
             s.setWebSocketServerEnabled(1);
             OutPeer::setWebSocketServerOutputType(s, -1);
         }},
        {"Websocket server output type error (0 to 2)", [](S& s) { OutPeer::setWebSocketServerOutputType(s, 7); }},
        {"<valid>", [](S& s) { s.setEnableKeyboardWedge(true); }},
        {"FTP server address error (1 to 253 characters)",
         [](S& s) {
             auto ftp = std::make_shared<FTPOutputSettings>();
             // The server address is still empty, so the FTP part fails its own check. The output
             // section must hand that error on with its text unchanged.
             ftp->setFtpEnabled(true);
             s.setAdvancedOutputSettings(ftp);
         }},
    };
    for (const OutputCheckCase& c : cases) {
        S s;
        c.change(s);
        EXPECT_EQ(errorText(s.check(readerCapabilities())), c.expected);
    }
}

TEST(DataOutputSettings, KeyboardWedgeNeedsAReaderThatHasOne) {
    BasicDataOutputSettings s;
    s.setEnableKeyboardWedge(true);
    // The same section is refused or accepted depending only on the capabilities passed in, so a
    // valid section can become invalid when it is checked for another reader.
    EXPECT_EQ(errorText(s.check(readerCapabilities(2001052))), "Keyboadwedge is not available on this reader");
    EXPECT_EQ(s.check(readerCapabilities(2001002)), nullptr);
    // Unknown reader: the rule cannot be judged and is left to the next check with one.
    EXPECT_EQ(s.check(nullptr), nullptr);
}

// With an FTP part attached, null capabilities are an error even though the part is off. The same
// call on a section without the part passes. The assertion on the pointer must stop the test,
// because the next line dereferences it.
TEST(DataOutputSettings, FtpPartNeedsCapabilitiesEvenWhenOff) {
    auto s = withFtpPart();
    const auto error = s->check(nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getText(), "");
}

TEST(DataOutputSettings, CopiesOwnTheirFtpPart) {
    auto original = withFtpPart();
    // A clone must get its own FTP part. If only the pointer were copied, the address set on the
    // copy would also appear in the original.
    auto copy = original->clone();
    ASSERT_NE(copy->getAdvancedOutputSettings(), nullptr);
    EXPECT_NE(copy->getAdvancedOutputSettings(), original->getAdvancedOutputSettings());
    copy->getAdvancedOutputSettings()->setFtpServeraddress("changed");
    EXPECT_EQ(original->getAdvancedOutputSettings()->getFtpServeraddress(), "");

    BasicDataOutputSettings plain;
    // A section without an FTP part must also be clonable, and the copy then has none either.
    EXPECT_EQ(plain.clone()->getAdvancedOutputSettings(), nullptr);

    BasicDataOutputSettings assigned;
    // Assignment follows the same rule as clone and has to duplicate the part, so enabling FTP on
    // the target leaves the source off.
    assigned = *original;
    assigned.getAdvancedOutputSettings()->setFtpEnabled(true);
    EXPECT_FALSE(original->getAdvancedOutputSettings()->getFtpEnabled());
}

TEST(DataOutputSettings, AdvancedPartAccessorsShareThePart) {
    BasicDataOutputSettings s;
    auto ftp = std::make_shared<FTPOutputSettings>();
    // The setter keeps the very object it is given, in contrast to clone and assignment. The
    // caller's pointer therefore sees later changes.
    s.setAdvancedOutputSettings(ftp);
    EXPECT_EQ(s.getAdvancedOutputSettings(), ftp);
    // Loading the output section also loads the attached part from the same section element, so
    // the new port shows through the pointer held by the test.
    s.load(outputDoc(element("ftp_serverport", "2121")).get());
    EXPECT_EQ(ftp->getFtpServerport(), 2121);
}

// ================= FTP part =================

TEST(FTPOutputSettings, DefaultPartWritesTheDocumentedElements) {
    FTPOutputSettings f;
    EXPECT_EQ(f.toXML(), kDefaultFtpElements);
    EXPECT_EQ(f.check(readerCapabilities()), nullptr);
}

// Two values are set in turn because a single bad value on a new part could not show whether the
// setter stored the default or merely kept it.
struct FtpSetterCase {
    const char* name;
    std::function<void(FTPOutputSettings&, int)> set;
    std::function<int(const FTPOutputSettings&)> get;
    int first;
    int second;
    int expected;  // after setting first, then second
};

TEST(FTPOutputSettings, IntSettersStoreTheDefaultForOutOfRangeValues) {
    using F = FTPOutputSettings;
    auto setter = [](void (F::*f)(int)) { return [f](F& s, int v) { (s.*f)(v); }; };
    auto getter = [](int (F::*f)() const) { return [f](const F& s) { return (s.*f)(); }; };
    // For example, mode 1 followed by 2 must give 0. A setter that just ignored the bad value
    // would leave 1. Rows with a valid second value, such as port 65535 or timeout 3600, confirm
    // that the limits themselves are allowed.
    const FtpSetterCase cases[] = {
        {"mode 1 then 2", setter(&F::setFtpMode), getter(&F::getFtpMode), 1, 2, 0},
        {"mode 1 then -1", setter(&F::setFtpMode), getter(&F::getFtpMode), 1, -1, 0},
        {"encryption 2 then 3", setter(&F::setFtpEncryption), getter(&F::getFtpEncryption), 2, 3, 0},
        {"encryption 1 then 2", setter(&F::setFtpEncryption), getter(&F::getFtpEncryption), 1, 2, 2},
        {"transfer 2 then -1", setter(&F::setFtpTransfercondition), getter(&F::getFtpTransfercondition), 2, -1, 0},
        {"port 2121 then 0", setter(&F::setFtpServerport), getter(&F::getFtpServerport), 2121, 0, 21},
        {"port 2121 then 65536", setter(&F::setFtpServerport), getter(&F::getFtpServerport), 2121, 65536, 21},
        {"port 1 then 65535", setter(&F::setFtpServerport), getter(&F::getFtpServerport), 1, 65535, 65535},
        {"timeout 60 then 9", setter(&F::setFtpTimeout), getter(&F::getFtpTimeout), 60, 9, 10},
        {"timeout 60 then 3601", setter(&F::setFtpTimeout), getter(&F::getFtpTimeout), 60, 3601, 10},
        {"timeout 60 then 3600", setter(&F::setFtpTimeout), getter(&F::getFtpTimeout), 60, 3600, 3600},
        {"ntag 10 then 0", setter(&F::setFtpNtagobservation), getter(&F::getFtpNtagobservation), 10, 0, 1000},
        {"ntag 10 then 5001", setter(&F::setFtpNtagobservation), getter(&F::getFtpNtagobservation), 10, 5001, 1000},
        {"ntag 10 then 5000", setter(&F::setFtpNtagobservation), getter(&F::getFtpNtagobservation), 10, 5000, 5000},
    };
    for (const FtpSetterCase& c : cases) {
        F f;
        c.set(f, c.first);
        c.set(f, c.second);
        EXPECT_EQ(c.get(f), c.expected) << c.name;
    }
}

struct FtpLoadCase {
    std::string body;
    int port;     // starting from 2121
    int timeout;  // starting from 60
};

TEST(FTPOutputSettings, LoadAppliesTheSetterRules) {
    // Port 0 is read as a real number, so the setter replaces it with 21. A port of -1, an empty
    // element and a missing element all count as no value and keep 2121. Timeout 5 is below the
    // minimum and becomes the default 10.
    const FtpLoadCase cases[] = {
        {element("ftp_serverport", "0"), 21, 60},      {element("ftp_serverport", "-1"), 2121, 60},
        {"<ftp_serverport/>", 2121, 60},               {"", 2121, 60},
        {element("ftp_serverport", "990"), 990, 60},   {element("ftp_timeout", "5"), 2121, 10},
        {element("ftp_timeout", "3600"), 2121, 3600},
    };
    for (const FtpLoadCase& c : cases) {
        FTPOutputSettings f;
        // Both starting values differ from the defaults 21 and 10, so a kept value can be told
        // from a default that was stored.
        f.setFtpServerport(2121);
        f.setFtpTimeout(60);
        f.load(outputDoc(c.body).get());
        EXPECT_EQ(f.getFtpServerport(), c.port) << c.body;
        EXPECT_EQ(f.getFtpTimeout(), c.timeout) << c.body;
    }
}

TEST(FTPOutputSettings, LoadReadsEveryElement) {
    FTPOutputSettings f;
    // Each value differs from the default of its field, so an element that load skipped would fail
    // its expectation. Port and timeout are left out because the table before this test covers
    // them.
    f.load(outputDoc(element("ftp_enabled", "1") + element("ftp_mode", "1") + element("ftp_encryption", "2") +
                     element("ftp_serveraddress", "files.example") + element("ftp_folderpath", "/in") +
                     element("ftp_username", "u") + element("ftp_password", "p&amp;ss") +
                     element("ftp_filename", "reads") + element("ftp_transfercondition", "2") +
                     element("ftp_ntagobservation", "50") + element("ftp_verify_peer", "0") +
                     element("ftp_verify_host", "0"))
               .get());
    EXPECT_TRUE(f.getFtpEnabled());
    EXPECT_EQ(f.getFtpMode(), 1);
    EXPECT_EQ(f.getFtpEncryption(), 2);
    EXPECT_EQ(f.getFtpServeraddress(), "files.example");
    EXPECT_EQ(f.getFtpFolderpath(), "/in");
    EXPECT_EQ(f.getFtpUsername(), "u");
    EXPECT_EQ(f.getFtpPassword(), "p&ss");
    EXPECT_EQ(f.getFtpFilename(), "reads");
    EXPECT_EQ(f.getFtpTransfercondition(), 2);
    EXPECT_EQ(f.getFtpNtagobservation(), 50);
    EXPECT_FALSE(f.getFtpVerifyPeer());
    EXPECT_FALSE(f.getFtpVerifyHost());
}

TEST(FTPOutputSettings, PasswordIsEscapedInTheDocument) {
    FTPOutputSettings f;
    f.setFtpPassword("p&ss");
    // A bare ampersand would make the document malformed XML, so a password must be escaped before
    // it is written.
    EXPECT_NE(f.toXML().find("<ftp_password>p&amp;ss</ftp_password>"), std::string::npos);
}

// The change is applied after completeFtp, so a row starts from an enabled part that passes and
// only has to break what it wants reported.
struct FtpCheckCase {
    const char* expected;
    std::function<void(FTPOutputSettings&)> change;
};

TEST(FTPOutputSettings, CheckReportsTheFirstBrokenRuleInOrder) {
    using F = FTPOutputSettings;
    const FtpCheckCase cases[] = {
        {"<valid>", [](F&) {}},
        {"FTP mode error (0 to 1)",
         [](F& f) {
             // Mode, encryption and address are all invalid at once, and the mode message must
             // win.
             FtpPeer::setMode(f, 2);
             FtpPeer::setEncryption(f, 3);
             f.setFtpServeraddress("");
         }},
        {"FTP encryption error (0 to 2)",
         [](F& f) {
             f.setFtpMode(1);  // tested in SFTP mode too
             FtpPeer::setEncryption(f, -1);
         }},
        {"FTP server address error (1 to 253 characters)",
         [](F& f) {
             // Address and user name are both empty, which shows that the address is judged first.
             f.setFtpServeraddress("");
             f.setFtpUsername("");
         }},
        {"FTP server port errror (1 to 65535)", [](F& f) { FtpPeer::setServerport(f, 0); }},
        {"FTP server port errror (1 to 65535)", [](F& f) { FtpPeer::setServerport(f, 65536); }},
        {"FTP username error", [](F& f) { f.setFtpUsername(""); }},
        {"FTP password error", [](F& f) { f.setFtpPassword(""); }},
        {"FTP filename error", [](F& f) { f.setFtpFilename(""); }},
        {"<valid>",
         [](F& f) {
             f.setFtpMode(1);
             // The folder path may be empty, so it is not among the required texts as address,
             // user name, password and file name are.
             f.setFtpFolderpath("");
         }},
        // Off: nothing else is looked at.
        {"<valid>",
         [](F& f) {
             f.setFtpEnabled(false);
             FtpPeer::setMode(f, 9);
             f.setFtpServeraddress("");
         }},
    };
    for (const FtpCheckCase& c : cases) {
        F f;
        // This has to run before the change, since it would otherwise switch the part back on and
        // overwrite the texts that a row has emptied.
        completeFtp(f);
        c.change(f);
        EXPECT_EQ(errorText(f.check(readerCapabilities())), c.expected);
    }
}

TEST(FTPOutputSettings, CheckWithoutCapabilitiesFailsWithAnEmptyMessage) {
    for (bool enabled : {false, true}) {
        FTPOutputSettings f;
        completeFtp(f);
        // Set after completeFtp, which always enables the part. Both states must fail, so the
        // missing capabilities are noticed even where a disabled part would otherwise pass.
        f.setFtpEnabled(enabled);
        const auto error = f.check(nullptr);
        ASSERT_NE(error, nullptr) << enabled;
        EXPECT_EQ(error->getText(), "") << enabled;
    }
}

TEST(FTPOutputSettings, CloneKeepsItsValues) {
    FTPOutputSettings f;
    completeFtp(f);
    auto copy = f.clone();
    // The original is changed only after cloning, so the expectations show both that the values
    // were copied and that later changes do not reach the copy. The timeout stays at the default
    // 10, not 600.
    f.setFtpServeraddress("other");
    f.setFtpTimeout(600);
    EXPECT_EQ(copy->getFtpServeraddress(), "files.example");
    EXPECT_EQ(copy->getFtpTimeout(), 10);
    EXPECT_EQ(copy->getFtpPassword(), "secret");
}

}  // namespace
