/*
 * Keeps the data output section: how a tag read is formatted and which outputs, such as raw TCP,
 * serial, keyboard wedge, HTTP POST and WebSocket, are on. One field table drives copying,
 * loading, saving and checking, so an ordinary setting is added there once. The optional FTP part
 * is a separate object that this section owns, and each of those four operations passes on to it
 * after the table. Setters mostly ignore values outside their range, while check() reports
 * problems with an error. Some rules depend on another setting, above all the affix lengths, which
 * follow the prefix and suffix format, so the format has to be set before the affixes.
 */
#include "settings/BasicDataOutputSettings.h"

#include <algorithm>
#include <cctype>

#include "core/Logger.h"
#include "core/Response.h"
#include "core/TextRules.h"
#include "settings/ContextCapabilities.h"
#include "settings/LoadLog.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

const std::string BasicDataOutputSettings::SECTION_NAME = "DataOutputSettings";
// getSeparatorString() and findSeparatorIndex() translate by position, so reordering the entries
// would change what an already chosen index means. Index 0, the comma, is also the fallback for
// both.
const std::array<std::string, 8> BasicDataOutputSettings::SEPARATORS = {",", ";", ".", ":", "-", "_", " ", ""};

namespace {

constexpr std::size_t MAX_PLAIN_AFFIX = 8;   // characters, prefix/suffix format 0
constexpr std::size_t MAX_HEX_AFFIX = 16;    // hexadecimal digits, format 1
constexpr std::size_t MAX_HTTP_CREDENTIAL = 64;
// Texts that arrive from the web API or the cloud and go out on every welcome line, POST
// or connection: long enough for any real name or address, far short of what a peer could
// send. The affixes have their own tighter limits per format; this one holds for all.
constexpr std::size_t MAX_READER_NAME = 128;
// Equals the larger of the two format limits, so the field table lets through any affix length
// that format 1 allows. The tighter limit of format 0 is applied by prefixSuffixFits() and
// check().
constexpr std::size_t MAX_AFFIX_TEXT = 16;
constexpr std::size_t MAX_URL = 2048;

// Both ends belong to the range.
bool inRange(int value, int low, int high) { return value >= low && value <= high; }

std::shared_ptr<ResponseError> outputFailure(const char* message) { return std::make_shared<ResponseError>(message); }

// The reports are posted with libcurl, which would take any scheme it knows (ftp://, file://)
// and then fail every try as if the server were down.
bool isHttpUrl(const std::string& url) {
    for (const std::string scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values other than EOF, which a plain char
                // can hold for non-ASCII bytes; the cast prevents that.
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

const char* const HTTP_POST_URL_FORM_ERROR =
    "HTTP post url format error (a URL that begins with http:// or https://, such as https://192.0.2.10/reads: "
    "the reports are posted to no other scheme)";

// The longest prefix or suffix the format allows; 0 for a format that allows none.
std::size_t affixLimit(int format) {
    switch (format) {
        case 0:
            return MAX_PLAIN_AFFIX;
        case 1:
            return MAX_HEX_AFFIX;
        default:
            return 0;
    }
}

}  // namespace

// Delegates to the assignment operator, so the rules for copying, including the separate FTP part,
// are kept in one place.
BasicDataOutputSettings::BasicDataOutputSettings(const BasicDataOutputSettings& other) {
    *this = other;
}

BasicDataOutputSettings& BasicDataOutputSettings::operator=(const BasicDataOutputSettings& other) {
    if (this == &other) {
        return *this;
    }
    // Copies what the table lists. A member that is not in fields() needs its own line here, as
    // the FTP part has, or clones would silently lose it.
    copySettingsFields(*this, other, fields());
    // Every copy owns its FTP part, so changing one never changes the other.
    AdvancedOutputSettings = other.AdvancedOutputSettings ? other.AdvancedOutputSettings->clone() : nullptr;
    return *this;
}

// The table is built on the first call and shared by all instances. A range or length on an entry
// is a rule for check(), separate from what the setter accepts, and onlyWhen() ties the rule to a
// switch: an empty WebSocket URL is an error only while the WebSocket client is enabled. For text
// entries range() bounds the length, so 1 as the lower end means the text must not be empty.
const SettingsFields<BasicDataOutputSettings>& BasicDataOutputSettings::fields() {
    using F = SettingsField<BasicDataOutputSettings>;
    using S = BasicDataOutputSettings;
    static const SettingsFields<S> list = {
        F::unsignedInt("antenna_offset", &S::AntennaOffset, &S::setAntennaOffset),
        F::text("prefix", &S::Prefix, &S::setPrefix)
            .maxLength(MAX_AFFIX_TEXT, "Prefix length error")
            .noControlCharacters("Prefix format error"),
        // Loaded before the prefix and suffix, so the document's affixes are judged by its
        // own format.
        F::unsignedInt("prefix_suffix_format", &S::PrefixSuffixFormat, &S::setPrefixSuffixFormat).loadFirst(),
        F::text("suffix", &S::Suffix, &S::setSuffix)
            .maxLength(MAX_AFFIX_TEXT, "Suffix length error")
            .noControlCharacters("Suffix format error"),
        F::unsignedInt("separator", &S::Separator, &S::setSeparator),
        F::unsignedInt("new_line", &S::NewLine, &S::setNewLine),
        F::unsignedInt("epc_length", &S::EpcLength, &S::setEpcLength).range(0, 128, "EPC length error"),
        F::unsignedInt("epc_pointer", &S::EpcPointer, &S::setEpcPointer).range(0, 128, "EPC pointer error"),
        F::text("output_string_format", &S::OutputStringFormat, &S::setOutputStringFormat),
        F::unsignedInt("delay_between_tag_codes", &S::DelayBetweenTagCodes, &S::setDelayBetweenTagCodes)
            .range(0, 9999, "Output delay error"),
        F::flag("delay_first_tag", &S::DelayFirstTag, &S::setDelayFirstTag),
        F::flag("enable_reading_activity_message", &S::EnableReadingActivityMessage,
                &S::setEnableReadingActivityMessage),
        F::flag("enable_gpi_status_message", &S::EnableGpiStatusMessage, &S::setEnableGpiStatusMessage),
        F::unsignedInt("keep_alive_period", &S::KeepAlivePeriod, &S::setKeepAlivePeriod),
        F::flag("keep_alive_ack", &S::KeepAliveAck, &S::setKeepAliveAck),
        F::flag("enable_raw_tcp_epc_print", &S::EnableRawTcpEpcPrint, &S::setEnableRawTcpEpcPrint),
        // Unlike the other switches, a missing or unreadable element turns the welcome line on.
        F::flag("tcp_welcome_message", &S::TcpWelcomeMessage, &S::setTcpWelcomeMessage).absentMeansOn(),
        F::flag("enable_serial_epc_print", &S::EnableSerialEpcPrint, &S::setEnableSerialEpcPrint),
        F::flag("enable_keyboard_wedge", &S::EnableKeyboardWedge, &S::setEnableKeyboardWedge),
        F::unsignedInt("keyboard_wedge_layout", &S::KeyboardWedgeLayout, &S::setKeyboardWedgeLayout),
        F::flag("enable_http_post", &S::EnableHttpPost, &S::setEnableHttpPost),
        F::unsignedInt("http_post_period", &S::HttpPostPeriod, &S::setHttpPostPeriod)
            .range(1, 65535, "HTTP post min period error")
            .onlyWhen(&S::EnableHttpPost),
        F::text("http_post_url", &S::HttpPostUrl, &S::setHttpPostUrl)
            .maxLength(MAX_URL, "HTTP post url length error")
            .noControlCharacters("HTTP post url format error"),
        F::unsignedInt("http_post_output_type", &S::HttpPostOutputType, &S::setHttpPostOutputType),
        F::unsignedInt("http_post_authentication", &S::HttpPostAuthentication, &S::setHttpPostAuthentication),
        F::text("http_post_username", &S::HttpPostUsername, &S::setHttpPostUsername)
            .maxLength(MAX_HTTP_CREDENTIAL, "HTTP post username length error")
            .onlyWhen(&S::EnableHttpPost),
        F::text("http_post_password", &S::HttpPostPassword, &S::setHttpPostPassword)
            .maxLength(MAX_HTTP_CREDENTIAL, "HTTP post password length error")
            .onlyWhen(&S::EnableHttpPost),
        F::unsignedInt("http_post_triggercondition", &S::HttpPostTriggercondition, &S::setHttpPostTriggercondition)
            .range(0, 2, "HTTP post trigger condition error")
            .onlyWhen(&S::EnableHttpPost),
        F::unsignedInt("http_post_ntagobservation", &S::HttpPostNtagobservation, &S::setHttpPostNtagobservation)
            .range(1, 5000, "HTTP post NTAG observation error")
            .onlyWhen(&S::EnableHttpPost),
        F::flag("http_post_verify_peer", &S::HttpPostVerifyPeer, &S::setHttpPostVerifyPeer),
        F::flag("http_post_verify_host", &S::HttpPostVerifyHost, &S::setHttpPostVerifyHost),
        F::flag("web_socket_enabled", &S::WebSocketEnabled, &S::setWebSocketEnabled),
        F::text("web_socket_url", &S::WebSocketUrl, &S::setWebSocketUrl)
            .range(1, MAX_URL, "Websocket client url error")
            .noControlCharacters("Websocket client url error")
            .onlyWhen(&S::WebSocketEnabled),
        // "ouput" is the spelling of the file format, and the message keeps its historical
        // spelling too: peers and the web interface match on it.
        F::unsignedInt("web_socket_ouput_type", &S::WebSocketOutputType, &S::setWebSocketOutputType)
            .range(0, 2, "Websocket client ouput type error")
            .onlyWhen(&S::WebSocketEnabled),
        F::flag("web_socket_server_enabled", &S::WebSocketServerEnabled, &S::setWebSocketServerEnabled),
        F::unsignedInt("web_socket_server_ouput_type", &S::WebSocketServerOutputType, &S::setWebSocketServerOutputType)
            .range(0, 2, "Websocket server output type error")
            .onlyWhen(&S::WebSocketServerEnabled),
        F::text("reader_name", &S::ReaderName, &S::setReaderName)
            .maxLength(MAX_READER_NAME, "Reader name length error")
            .noControlCharacters("Reader name format error"),
        F::unsignedInt("timestamp_format", &S::TimestampFormat, &S::setTimestampFormat),
    };
    return list;
}

// The copy constructor clones the FTP part too, so the result can be edited without touching this
// object.
std::shared_ptr<INTERFACES::IDataOutputSettings> BasicDataOutputSettings::clone() {
    return std::make_shared<BasicDataOutputSettings>(*this);
}

bool BasicDataOutputSettings::holdsSection(const tinyxml2::XMLDocument* doc) { return hasSettingsSection(SECTION_NAME, doc); }

std::string BasicDataOutputSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(SECTION_NAME, tag, doc);
}

// Judges by the format in force at the moment of the call. A 12-character prefix is refused under
// format 0 (limit 8) and accepted under format 1 (limit 16). The second condition matters for
// other formats: their limit is 0, which an empty text would still meet, so without it such a text
// would replace the stored affix.
bool BasicDataOutputSettings::prefixSuffixFits(const std::string& value) const {
    return characterCount(value) <= affixLimit(PrefixSuffixFormat) &&
           (PrefixSuffixFormat == 0 || PrefixSuffixFormat == 1);
}

// A text that does not fit leaves the former prefix in place, and the caller is not told.
void BasicDataOutputSettings::setPrefix(const std::string& value) {
    if (prefixSuffixFits(value)) {
        Prefix = value;
    }
}

void BasicDataOutputSettings::setSuffix(const std::string& value) {
    if (prefixSuffixFits(value)) {
        Suffix = value;
    }
}

// An index outside the table gives the comma instead of failing.
std::string BasicDataOutputSettings::getSeparatorString(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= SEPARATORS.size()) {
        return SEPARATORS[0];
    }
    return SEPARATORS[static_cast<std::size_t>(index)];
}

// An unknown text yields 0, the same answer as for a comma, so the result does not tell whether
// the text was found.
int BasicDataOutputSettings::findSeparatorIndex(const std::string& text) const {
    for (std::size_t i = 0; i < SEPARATORS.size(); ++i) {
        if (SEPARATORS[i] == text) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

void BasicDataOutputSettings::setEpcLength(int value) {
    if (inRange(value, 0, 124)) {
        EpcLength = value;
    }
}

void BasicDataOutputSettings::setEpcPointer(int value) {
    if (inRange(value, 0, 123)) {
        EpcPointer = value;
    }
}

void BasicDataOutputSettings::setOutputStringFormat(const std::string& value) {
    // An empty text is ignored, so the previous format stays in use and tag lines keep their
    // fields.
    if (!value.empty()) {
        OutputStringFormat = value;
    }
}

// Each field code's value is itself a character, so a field is part of the output when that
// character occurs anywhere in the format text.
bool BasicDataOutputSettings::hasFieldCode(OutputFieldCode code) const {
    return OutputStringFormat.find(static_cast<char>(code)) != std::string::npos;
}

bool BasicDataOutputSettings::hasAntennaInOutputFormat() const { return hasFieldCode(OutputFieldCode::ANTENNA); }
bool BasicDataOutputSettings::hasEpcInOutputFormat() const { return hasFieldCode(OutputFieldCode::EPC); }
bool BasicDataOutputSettings::hasTimestampInOutputFormat() const { return hasFieldCode(OutputFieldCode::TIMESTAMP); }
bool BasicDataOutputSettings::hasRssiInOutputFormat() const { return hasFieldCode(OutputFieldCode::RSSI); }

void BasicDataOutputSettings::setDelayBetweenTagCodes(int value) {
    if (inRange(value, 0, 9999)) {
        DelayBetweenTagCodes = value;
    }
}

void BasicDataOutputSettings::setHttpPostPeriod(int value) {
    // Zero is refused, so a period set here is at least 1.
    if (inRange(value, 1, 65535)) {
        HttpPostPeriod = value;
    }
}

// The field table gives this entry no range, so the 0 to 2 limit is kept here and not by check().
void BasicDataOutputSettings::setHttpPostOutputType(int value) {
    if (inRange(value, 0, 2)) {
        HttpPostOutputType = value;
    }
}

// Unlike the neighbouring setters, a value out of range resets the field to 0 instead of keeping
// the old one: with 2 stored, passing 5 leaves 0 here, whereas setHttpPostOutputType(5) would
// change nothing.
void BasicDataOutputSettings::setHttpPostTriggercondition(int value) {
    HttpPostTriggercondition = inRange(value, 0, 2) ? value : 0;
}

void BasicDataOutputSettings::setWebSocketOutputType(int value) {
    if (inRange(value, 0, 2)) {
        WebSocketOutputType = value;
    }
}

void BasicDataOutputSettings::setWebSocketServerOutputType(int value) {
    if (inRange(value, 0, 2)) {
        WebSocketServerOutputType = value;
    }
}

// Zero is accepted, unlike for the HTTP POST period. The field table sets no range for this entry,
// so the upper bound is kept only here.
void BasicDataOutputSettings::setKeepAlivePeriod(int value) {
    if (inRange(value, 0, 65535)) {
        KeepAlivePeriod = value;
    }
}

std::string BasicDataOutputSettings::getNewLineString(int newLine) const {
    switch (newLine) {
        case 1:
            return "\n";
        case 2:
            return "\r";
        case 3:
            return "\r\n";
        // Any number other than 1, 2 or 3, including 0, gives line feed before carriage return,
        // the reverse of case 3.
        default:
            return "\n\r";
    }
}

// Reads the table's fields first, then repairs the URL they brought in, then lets the FTP part
// read from the same document. The result is 0 in every case; a repair shows only in the log.
int BasicDataOutputSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    // A file stored before the URL's scheme was checked still loads: the URL, which no report
    // could ever reach, is dropped, and the output waits off for a URL it can post to.
    if (!HttpPostUrl.empty() && !isHttpUrl(HttpPostUrl)) {
        // Both changes are needed. check() tests a stored URL even when the output is off, so
        // switching off alone would leave the section failing, and clearing alone would leave the
        // output on with no address.
        HttpPostUrl.clear();
        EnableHttpPost = false;
        LoadLog::line("Settings: value of http_post_url is no http:// or https:// URL: it is dropped, and HTTP POST "
                      "is off until a URL is set",
                      WARNING);
    }
    // The FTP part is optional; without one, nothing is read for it and none is created.
    if (AdvancedOutputSettings) {
        AdvancedOutputSettings->load(doc);
    }
    return 0;
}

std::string BasicDataOutputSettings::toXML() {
    std::string xml = "<" + SECTION_NAME + ">" + settingsFieldsToXML(*this, fields());
    // The FTP part's XML goes in before the closing tag, so it becomes nested inside this section
    // and is not a section beside it.
    if (AdvancedOutputSettings) {
        xml += AdvancedOutputSettings->toXML();
    }
    xml += "</" + SECTION_NAME + ">";
    return xml;
}

// Returns the first error found, or null. The affix rules run before the table, so a text too long
// for its format is reported with the limit that applies. Under format 0 a 12-character prefix
// would pass the table's limit of 16, but here it gives "Prefix length error (at most 8
// characters)".
std::shared_ptr<ResponseError> BasicDataOutputSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    const std::size_t affixMax = affixLimit(PrefixSuffixFormat);
    // Other formats have an affix limit of 0, which would reject any affix left from an earlier
    // format. They are exempt here, and only the table's general limits apply to them.
    const bool affixChecked = PrefixSuffixFormat == 0 || PrefixSuffixFormat == 1;
    const std::string affixBound = " (at most " + std::to_string(affixMax) +
                                   (PrefixSuffixFormat == 1 ? " hexadecimal digits)" : " characters)");
    if (affixChecked && characterCount(Prefix) > affixMax) {
        return std::make_shared<ResponseError>("Prefix length error" + affixBound);
    }
    if (affixChecked && characterCount(Suffix) > affixMax) {
        return std::make_shared<ResponseError>("Suffix length error" + affixBound);
    }
    // Covers the remaining single-field rules, including control characters in the affixes, the
    // URLs and the reader name.
    if (auto error = checkSettingsFields(*this, fields())) {
        return error;
    }
    // Whether the output is on or not: the URL is shown and stored all the same.
    if (!HttpPostUrl.empty() && !isHttpUrl(HttpPostUrl)) {
        return outputFailure(HTTP_POST_URL_FORM_ERROR);
    }
    // Without a connected reader its keyboard support is unknown; the rule waits for one.
    if (EnableKeyboardWedge && capabilities && !capabilities->isKeyboardWedgeAvailable()) {
        return outputFailure("Keyboadwedge is not available on this reader");
    }
    // Runs last because its result is returned directly: a rule placed after this block would be
    // skipped whenever there is an FTP part.
    if (AdvancedOutputSettings) {
        return AdvancedOutputSettings->check(capabilities);
    }
    return nullptr;
}

}  // namespace GLOBAL
