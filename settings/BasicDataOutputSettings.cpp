#include "settings/BasicDataOutputSettings.h"

#include <cstdint>

#include "core/Response.h"
#include "settings/ContextCapabilities.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

const std::string BasicDataOutputSettings::SECTION_NAME = "DataOutputSettings";
const std::array<std::string, 8> BasicDataOutputSettings::SEPARATORS = {",", ";", ".", ":", "-", "_", " ", ""};

namespace {

const SettingsTag ANTENNA_OFFSET("antenna_offset");
const SettingsTag PREFIX("prefix");
const SettingsTag PREFIX_SUFFIX_FORMAT("prefix_suffix_format");
const SettingsTag SUFFIX("suffix");
const SettingsTag SEPARATOR("separator");
const SettingsTag NEW_LINE("new_line");
const SettingsTag EPC_LENGTH("epc_length");
const SettingsTag EPC_POINTER("epc_pointer");
const SettingsTag OUTPUT_STRING_FORMAT("output_string_format");
const SettingsTag DELAY_BETWEEN_TAG_CODES("delay_between_tag_codes");
const SettingsTag DELAY_FIRST_TAG("delay_first_tag");
const SettingsTag ENABLE_READING_ACTIVITY_MESSAGE("enable_reading_activity_message");
const SettingsTag ENABLE_GPI_STATUS_MESSAGE("enable_gpi_status_message");
const SettingsTag KEEP_ALIVE_PERIOD("keep_alive_period");
const SettingsTag KEEP_ALIVE_ACK("keep_alive_ack");
const SettingsTag ENABLE_RAW_TCP_EPC_PRINT("enable_raw_tcp_epc_print");
const SettingsTag TCP_WELCOME_MESSAGE("tcp_welcome_message");
const SettingsTag ENABLE_SERIAL_EPC_PRINT("enable_serial_epc_print");
const SettingsTag ENABLE_KEYBOARD_WEDGE("enable_keyboard_wedge");
const SettingsTag KEYBOARD_WEDGE_LAYOUT("keyboard_wedge_layout");
const SettingsTag ENABLE_HTTP_POST("enable_http_post");
const SettingsTag HTTP_POST_PERIOD("http_post_period");
const SettingsTag HTTP_POST_URL("http_post_url");
const SettingsTag HTTP_POST_OUTPUT_TYPE("http_post_output_type");
const SettingsTag HTTP_POST_AUTHENTICATION("http_post_authentication");
const SettingsTag HTTP_POST_USERNAME("http_post_username");
const SettingsTag HTTP_POST_PASSWORD("http_post_password");
const SettingsTag HTTP_POST_TRIGGERCONDITION("http_post_triggercondition");
const SettingsTag HTTP_POST_NTAGOBSERVATION("http_post_ntagobservation");
const SettingsTag HTTP_POST_VERIFY_PEER("http_post_verify_peer");
const SettingsTag HTTP_POST_VERIFY_HOST("http_post_verify_host");
const SettingsTag WEB_SOCKET_ENABLED("web_socket_enabled");
const SettingsTag WEB_SOCKET_URL("web_socket_url");
// "ouput" is the spelling of the file format.
const SettingsTag WEB_SOCKET_OUTPUT_TYPE("web_socket_ouput_type");
const SettingsTag WEB_SOCKET_SERVER_ENABLED("web_socket_server_enabled");
const SettingsTag WEB_SOCKET_SERVER_OUTPUT_TYPE("web_socket_server_ouput_type");
const SettingsTag READER_NAME("reader_name");
const SettingsTag TIMESTAMP_FORMAT("timestamp_format");

constexpr std::size_t MAX_PLAIN_AFFIX = 8;   // characters, prefix/suffix format 0
constexpr std::size_t MAX_HEX_AFFIX = 16;    // hexadecimal digits, format 1
constexpr std::size_t MAX_HTTP_CREDENTIAL = 64;

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

bool isAbove(int value, std::uint32_t limit) { return static_cast<std::uint32_t>(value) > limit; }

std::shared_ptr<ResponseError> failure(const char* message) { return std::make_shared<ResponseError>(message); }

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

BasicDataOutputSettings::BasicDataOutputSettings(const BasicDataOutputSettings& other) {
    *this = other;
}

BasicDataOutputSettings& BasicDataOutputSettings::operator=(const BasicDataOutputSettings& other) {
    if (this == &other) {
        return *this;
    }
    AntennaOffset = other.AntennaOffset;
    Prefix = other.Prefix;
    Suffix = other.Suffix;
    PrefixSuffixFormat = other.PrefixSuffixFormat;
    Separator = other.Separator;
    NewLine = other.NewLine;
    EpcLength = other.EpcLength;
    EpcPointer = other.EpcPointer;
    OutputStringFormat = other.OutputStringFormat;
    DelayBetweenTagCodes = other.DelayBetweenTagCodes;
    DelayFirstTag = other.DelayFirstTag;
    EnableReadingActivityMessage = other.EnableReadingActivityMessage;
    EnableGpiStatusMessage = other.EnableGpiStatusMessage;
    EnableRawTcpEpcPrint = other.EnableRawTcpEpcPrint;
    TcpWelcomeMessage = other.TcpWelcomeMessage;
    EnableSerialEpcPrint = other.EnableSerialEpcPrint;
    EnableKeyboardWedge = other.EnableKeyboardWedge;
    KeyboardWedgeLayout = other.KeyboardWedgeLayout;
    EnableHttpPost = other.EnableHttpPost;
    HttpPostPeriod = other.HttpPostPeriod;
    HttpPostUrl = other.HttpPostUrl;
    HttpPostOutputType = other.HttpPostOutputType;
    HttpPostAuthentication = other.HttpPostAuthentication;
    HttpPostUsername = other.HttpPostUsername;
    HttpPostPassword = other.HttpPostPassword;
    HttpPostTriggercondition = other.HttpPostTriggercondition;
    HttpPostNtagobservation = other.HttpPostNtagobservation;
    HttpPostVerifyPeer = other.HttpPostVerifyPeer;
    HttpPostVerifyHost = other.HttpPostVerifyHost;
    WebSocketEnabled = other.WebSocketEnabled;
    WebSocketUrl = other.WebSocketUrl;
    WebSocketOutputType = other.WebSocketOutputType;
    WebSocketServerEnabled = other.WebSocketServerEnabled;
    WebSocketServerOutputType = other.WebSocketServerOutputType;
    KeepAlivePeriod = other.KeepAlivePeriod;
    KeepAliveAck = other.KeepAliveAck;
    ReaderName = other.ReaderName;
    TimestampFormat = other.TimestampFormat;
    // Every copy owns its FTP part, so changing one never changes the other.
    AdvancedOutputSettings = other.AdvancedOutputSettings ? other.AdvancedOutputSettings->clone() : nullptr;
    return *this;
}

std::shared_ptr<INTERFACES::IDataOutputSettings> BasicDataOutputSettings::clone() {
    return std::make_shared<BasicDataOutputSettings>(*this);
}

std::string BasicDataOutputSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(SECTION_NAME, tag, doc);
}

bool BasicDataOutputSettings::prefixSuffixFits(const std::string& value) const {
    return value.size() <= affixLimit(PrefixSuffixFormat) && (PrefixSuffixFormat == 0 || PrefixSuffixFormat == 1);
}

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

std::string BasicDataOutputSettings::getSeparatorString(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= SEPARATORS.size()) {
        return SEPARATORS[0];
    }
    return SEPARATORS[static_cast<std::size_t>(index)];
}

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
    if (!value.empty()) {
        OutputStringFormat = value;
    }
}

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
    if (inRange(value, 1, 65535)) {
        HttpPostPeriod = value;
    }
}

void BasicDataOutputSettings::setHttpPostOutputType(int value) {
    if (inRange(value, 0, 2)) {
        HttpPostOutputType = value;
    }
}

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
        default:
            return "\n\r";
    }
}

int BasicDataOutputSettings::load(const tinyxml2::XMLDocument* doc) {
    int number = 0;
    bool flag = false;
    std::string text;
    const auto loadInt = [&](const SettingsTag& tag, void (BasicDataOutputSettings::*setter)(int)) {
        if (readInt(tag, doc, number)) {
            (this->*setter)(number);
        }
    };
    const auto loadBool = [&](const SettingsTag& tag, void (BasicDataOutputSettings::*setter)(bool)) {
        if (readBool(tag, doc, flag)) {
            (this->*setter)(flag);
        }
    };
    const auto loadText = [&](const SettingsTag& tag, void (BasicDataOutputSettings::*setter)(const std::string&)) {
        if (readText(tag, doc, text)) {
            (this->*setter)(text);
        }
    };
    using Self = BasicDataOutputSettings;

    loadInt(ANTENNA_OFFSET, &Self::setAntennaOffset);
    // The format first, so the document's prefix and suffix are judged by its own format.
    loadInt(PREFIX_SUFFIX_FORMAT, &Self::setPrefixSuffixFormat);
    loadText(PREFIX, &Self::setPrefix);
    loadText(SUFFIX, &Self::setSuffix);
    loadInt(SEPARATOR, &Self::setSeparator);
    loadInt(NEW_LINE, &Self::setNewLine);
    loadInt(EPC_LENGTH, &Self::setEpcLength);
    loadInt(EPC_POINTER, &Self::setEpcPointer);
    loadText(OUTPUT_STRING_FORMAT, &Self::setOutputStringFormat);
    loadInt(DELAY_BETWEEN_TAG_CODES, &Self::setDelayBetweenTagCodes);
    loadBool(DELAY_FIRST_TAG, &Self::setDelayFirstTag);
    loadBool(ENABLE_READING_ACTIVITY_MESSAGE, &Self::setEnableReadingActivityMessage);
    loadInt(KEEP_ALIVE_PERIOD, &Self::setKeepAlivePeriod);
    loadBool(KEEP_ALIVE_ACK, &Self::setKeepAliveAck);
    loadBool(ENABLE_GPI_STATUS_MESSAGE, &Self::setEnableGpiStatusMessage);
    loadBool(ENABLE_RAW_TCP_EPC_PRINT, &Self::setEnableRawTcpEpcPrint);
    // Unlike the other switches, a missing or unreadable element turns the welcome line
    // on; only a stored 0 turns it off.
    TcpWelcomeMessage = getInt(TCP_WELCOME_MESSAGE.open, doc) != 0;
    loadBool(ENABLE_SERIAL_EPC_PRINT, &Self::setEnableSerialEpcPrint);
    loadBool(ENABLE_KEYBOARD_WEDGE, &Self::setEnableKeyboardWedge);
    loadInt(KEYBOARD_WEDGE_LAYOUT, &Self::setKeyboardWedgeLayout);
    loadBool(ENABLE_HTTP_POST, &Self::setEnableHttpPost);
    loadInt(HTTP_POST_PERIOD, &Self::setHttpPostPeriod);
    loadText(HTTP_POST_URL, &Self::setHttpPostUrl);
    loadInt(HTTP_POST_OUTPUT_TYPE, &Self::setHttpPostOutputType);
    loadInt(HTTP_POST_AUTHENTICATION, &Self::setHttpPostAuthentication);
    loadText(HTTP_POST_USERNAME, &Self::setHttpPostUsername);
    loadText(HTTP_POST_PASSWORD, &Self::setHttpPostPassword);
    loadInt(HTTP_POST_TRIGGERCONDITION, &Self::setHttpPostTriggercondition);
    loadInt(HTTP_POST_NTAGOBSERVATION, &Self::setHttpPostNtagobservation);
    loadBool(HTTP_POST_VERIFY_PEER, &Self::setHttpPostVerifyPeer);
    loadBool(HTTP_POST_VERIFY_HOST, &Self::setHttpPostVerifyHost);
    loadBool(WEB_SOCKET_ENABLED, &Self::setWebSocketEnabled);
    loadText(WEB_SOCKET_URL, &Self::setWebSocketUrl);
    loadInt(WEB_SOCKET_OUTPUT_TYPE, &Self::setWebSocketOutputType);
    loadInt(WEB_SOCKET_SERVER_ENABLED, &Self::setWebSocketServerEnabled);
    loadInt(WEB_SOCKET_SERVER_OUTPUT_TYPE, &Self::setWebSocketServerOutputType);
    loadText(READER_NAME, &Self::setReaderName);
    loadInt(TIMESTAMP_FORMAT, &Self::setTimestampFormat);

    if (AdvancedOutputSettings) {
        AdvancedOutputSettings->load(doc);
    }
    return 0;
}

std::string BasicDataOutputSettings::toXML() {
    std::string xml = "<" + SECTION_NAME + ">";
    xml += ANTENNA_OFFSET.wrap(formatUnsigned(AntennaOffset));
    xml += PREFIX.wrap(escapeXml(Prefix));
    xml += PREFIX_SUFFIX_FORMAT.wrap(formatUnsigned(PrefixSuffixFormat));
    xml += SUFFIX.wrap(escapeXml(Suffix));
    xml += SEPARATOR.wrap(formatUnsigned(Separator));
    xml += NEW_LINE.wrap(formatUnsigned(NewLine));
    xml += EPC_LENGTH.wrap(formatUnsigned(EpcLength));
    xml += EPC_POINTER.wrap(formatUnsigned(EpcPointer));
    xml += OUTPUT_STRING_FORMAT.wrap(escapeXml(OutputStringFormat));
    xml += DELAY_BETWEEN_TAG_CODES.wrap(formatUnsigned(DelayBetweenTagCodes));
    xml += DELAY_FIRST_TAG.wrap(formatBool(DelayFirstTag));
    xml += ENABLE_READING_ACTIVITY_MESSAGE.wrap(formatBool(EnableReadingActivityMessage));
    xml += ENABLE_GPI_STATUS_MESSAGE.wrap(formatBool(EnableGpiStatusMessage));
    xml += KEEP_ALIVE_PERIOD.wrap(formatUnsigned(KeepAlivePeriod));
    xml += KEEP_ALIVE_ACK.wrap(formatBool(KeepAliveAck));
    xml += ENABLE_RAW_TCP_EPC_PRINT.wrap(formatBool(EnableRawTcpEpcPrint));
    xml += TCP_WELCOME_MESSAGE.wrap(formatBool(TcpWelcomeMessage));
    xml += ENABLE_SERIAL_EPC_PRINT.wrap(formatBool(EnableSerialEpcPrint));
    xml += ENABLE_KEYBOARD_WEDGE.wrap(formatBool(EnableKeyboardWedge));
    xml += KEYBOARD_WEDGE_LAYOUT.wrap(formatUnsigned(KeyboardWedgeLayout));
    xml += ENABLE_HTTP_POST.wrap(formatBool(EnableHttpPost));
    xml += HTTP_POST_PERIOD.wrap(formatUnsigned(HttpPostPeriod));
    xml += HTTP_POST_URL.wrap(escapeXml(HttpPostUrl));
    xml += HTTP_POST_OUTPUT_TYPE.wrap(formatUnsigned(HttpPostOutputType));
    xml += HTTP_POST_AUTHENTICATION.wrap(formatUnsigned(HttpPostAuthentication));
    xml += HTTP_POST_USERNAME.wrap(escapeXml(HttpPostUsername));
    xml += HTTP_POST_PASSWORD.wrap(escapeXml(HttpPostPassword));
    xml += HTTP_POST_TRIGGERCONDITION.wrap(formatUnsigned(HttpPostTriggercondition));
    xml += HTTP_POST_NTAGOBSERVATION.wrap(formatUnsigned(HttpPostNtagobservation));
    xml += HTTP_POST_VERIFY_PEER.wrap(formatBool(HttpPostVerifyPeer));
    xml += HTTP_POST_VERIFY_HOST.wrap(formatBool(HttpPostVerifyHost));
    xml += WEB_SOCKET_ENABLED.wrap(formatBool(WebSocketEnabled));
    xml += WEB_SOCKET_URL.wrap(escapeXml(WebSocketUrl));
    xml += WEB_SOCKET_OUTPUT_TYPE.wrap(formatUnsigned(WebSocketOutputType));
    xml += WEB_SOCKET_SERVER_ENABLED.wrap(formatBool(WebSocketServerEnabled));
    xml += WEB_SOCKET_SERVER_OUTPUT_TYPE.wrap(formatUnsigned(WebSocketServerOutputType));
    xml += READER_NAME.wrap(escapeXml(ReaderName));
    xml += TIMESTAMP_FORMAT.wrap(formatUnsigned(TimestampFormat));
    if (AdvancedOutputSettings) {
        xml += AdvancedOutputSettings->toXML();
    }
    xml += "</" + SECTION_NAME + ">";
    return xml;
}

std::shared_ptr<ResponseError> BasicDataOutputSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    const std::size_t affixMax = affixLimit(PrefixSuffixFormat);
    const bool affixChecked = PrefixSuffixFormat == 0 || PrefixSuffixFormat == 1;
    if (affixChecked && Prefix.size() > affixMax) {
        return failure("Prefix length error");
    }
    if (affixChecked && Suffix.size() > affixMax) {
        return failure("Suffix length error");
    }
    if (isAbove(EpcLength, 128)) {
        return failure("EPC length error");
    }
    if (isAbove(EpcPointer, 128)) {
        return failure("EPC pointer error");
    }
    if (isAbove(DelayBetweenTagCodes, 9999)) {
        return failure("Output delay error");
    }
    if (EnableHttpPost) {
        if (HttpPostPeriod == 0 || isAbove(HttpPostPeriod, 65535)) {
            return failure("HTTP post min period error");
        }
        if (HttpPostUsername.size() > MAX_HTTP_CREDENTIAL) {
            return failure("HTTP post username length error");
        }
        if (HttpPostPassword.size() > MAX_HTTP_CREDENTIAL) {
            return failure("HTTP post password length error");
        }
        if (isAbove(HttpPostTriggercondition, 2)) {
            return failure("HTTP post trigger condition error");
        }
        if (HttpPostNtagobservation == 0 || isAbove(HttpPostNtagobservation, 5000)) {
            return failure("HTTP post NTAG observation error");
        }
    }
    if (WebSocketEnabled) {
        if (WebSocketUrl.empty()) {
            return failure("Websocket client url error");
        }
        // Messages keep their historical spelling: peers and the web interface match on them.
        if (isAbove(WebSocketOutputType, 2)) {
            return failure("Websocket client ouput type error");
        }
    }
    if (WebSocketServerEnabled && isAbove(WebSocketServerOutputType, 2)) {
        return failure("Websocket server output type error");
    }
    // Without a connected reader its keyboard support is unknown; the rule waits for one.
    if (EnableKeyboardWedge && capabilities && !capabilities->isKeyboardWedgeAvailable()) {
        return failure("Keyboadwedge is not available on this reader");
    }
    if (AdvancedOutputSettings) {
        return AdvancedOutputSettings->check(capabilities);
    }
    return nullptr;
}

}  // namespace GLOBAL
