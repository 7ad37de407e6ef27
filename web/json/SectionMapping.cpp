/*
 * Translates between a context's settings sections and their JSON documents, in both directions.
 * The make functions copy a section into a new document, and one given no section returns the
 * document as constructed, or an empty list for the GPOs. The apply functions change the section
 * they are given and return that same pointer. A plain key reaches its setter only when the
 * document named it, and a nested object must be both named and non-null. Software masks and GPOs
 * are lists matched by position: the entries held are read first, merged with the received
 * elements, and put back as the new list.
 */
#include "web/json/SectionMapping.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <type_traits>

#include "settings/BasicGPOItem.h"
#include "settings/FTPOutputSettings.h"
#include "web/PasswordDigest.h"

// Hands a received member to its setter only when the document named it: a partial
// document changes what it carries and leaves every other setting as it was.
#define APPLY_NAMED(doc, key, setter)                            \
    do {                                                         \
        using Doc_ = std::decay_t<decltype(doc)>;                \
        if ((doc).has(&Doc_::key)) {                             \
            setter((doc).key);                                   \
        }                                                        \
    } while (0)

// A secret is never written into a document; a received empty value means "unchanged",
// since that is what every document the reader hands out carries.
#define APPLY_SECRET(doc, key, setter)                           \
    do {                                                         \
        using Doc_ = std::decay_t<decltype(doc)>;                \
        if ((doc).has(&Doc_::key) && !(doc).key.empty()) {       \
            setter((doc).key);                                   \
        }                                                        \
    } while (0)

namespace {

// The device's local clock, formatted; empty when the conversion gives nothing.
std::string localClockText(std::time_t now, const char* format) {
    std::tm local{};
    // localtime_r fills the caller's struct rather than a shared static one, so calls on several
    // threads do not overwrite each other's result. It returns null when the time cannot be
    // expressed as a calendar date, and then the struct must not be formatted.
    if (localtime_r(&now, &local) == nullptr) {
        return std::string();
    }
    char buffer[100];
    // strftime returns the number of characters written without the terminating null, or 0 when
    // the text does not fit, and in that case the buffer's content is unspecified. Building the
    // string from this length turns the failure into an empty text. "%Y-%m-%d" gives 10 characters
    // for a four-digit year, well inside the buffer.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

}  // namespace

// ---- system ----------------------------------------------------------------------------

std::shared_ptr<System> makeSystem(const std::shared_ptr<INTERFACES::IContext>& context,
                                   const std::shared_ptr<INTERFACES::ISystemSettings>& section) {
    auto system = std::make_shared<System>();
    if (!section) {
        return system;
    }
    // Two sources feed this document. Power and the cloud switch come from the context's own
    // system section, the rest from the section passed in. Without a context, or with one that has
    // no system section, the passed section stands in for both, so contextSystem is never null
    // below.
    std::shared_ptr<INTERFACES::ISystemSettings> contextSystem = context ? context->getSystemSettings() : nullptr;
    if (!contextSystem) {
        contextSystem = section;
    }
    system->baudrate = section->getSerialBaudrate();
    system->ntp_mode = section->getSystemNtpMode();
    system->local_timezone = section->getSystemLocalTimezone();
    system->ntp_server1 = section->getNtpServer1();
    system->ntp_server2 = section->getNtpServer2();

    // The clock is read once for both texts, so that the date and the time belong to the same
    // second. Two readings around midnight could pair the old date with 00:00:00. applySystem does
    // not read either member, so a document sent back does not set the clock.
    const std::time_t now = std::time(nullptr);
    system->system_date = localClockText(now, "%Y-%m-%d");
    system->system_time = localClockText(now, "%H:%M:%S");

    auto syslog = std::make_shared<System_syslog>();
    system->syslog_enable = section->getEnableSyslog();
    syslog->logging_level = section->getSyslogLevel();
    syslog->syslog_server = section->getSyslogAddress();
    system->syslog = syslog;

    system->serial_port_enable = section->getEnabledSerialPort();
    system->tcpip_enable = section->getEnabledRawTcpSocket();

    auto tcpip = std::make_shared<Data_output_tcpip>();
    tcpip->port = section->getTcpPort();
    system->tcpip = tcpip;

    system->power = contextSystem->getPower();

    // The object is attached even when there are no cloud settings, in which case its members keep
    // the values they were constructed with.
    auto zelvan = std::make_shared<Zelvan>();
    if (auto cloud = contextSystem->getNimbaraSettings()) {
        zelvan->enable = cloud->getEnableNimbara();
        // The token stays on the reader: "token" is always written empty.
    }
    system->zelvan = zelvan;
    // The stored password is a digest and is never shown: "password" stays empty.
    return system;
}

// Writes the named keys into the section in place. A null document changes nothing, and a null
// section is returned as null.
std::shared_ptr<INTERFACES::ISystemSettings> applySystem(std::shared_ptr<System> received,
                                                         std::shared_ptr<INTERFACES::ISystemSettings> section) {
    if (!received || !section) {
        return section;
    }
    const System& doc = *received;
    APPLY_NAMED(doc, baudrate, section->setSerialBaudrate);
    APPLY_NAMED(doc, ntp_mode, section->setSystemNtpMode);
    // An empty time zone counts as not sent and keeps the stored one. The NTP servers below
    // differ: a named empty text does reach their setters.
    if (doc.has(&System::local_timezone) && !doc.local_timezone.empty()) {
        section->setSystemLocalTimezone(doc.local_timezone);
    }
    APPLY_NAMED(doc, ntp_server1, section->setNtpServer1);
    APPLY_NAMED(doc, ntp_server2, section->setNtpServer2);
    APPLY_NAMED(doc, syslog_enable, section->setEnableSyslog);
    // The macros dereference the nested object, so null has to be ruled out as well as an unnamed
    // key. The switch syslog_enable stands outside the object and is applied even when "syslog" is
    // left out; tcpip_enable and "tcpip" work the same way.
    if (doc.syslog && doc.has(&System::syslog)) {
        APPLY_NAMED(*doc.syslog, syslog_server, section->setSyslogAddress);
        APPLY_NAMED(*doc.syslog, logging_level, section->setSyslogLevel);
    }
    APPLY_NAMED(doc, tcpip_enable, section->setEnabledRawTcpSocket);
    if (doc.tcpip && doc.has(&System::tcpip)) {
        APPLY_NAMED(*doc.tcpip, port, section->setTcpPort);
    }
    APPLY_NAMED(doc, serial_port_enable, section->setEnabledSerialPort);
    // The setter receives the digest, not the clear text, so hashing has to happen here and
    // exactly once. makeSystem leaves "password" unfilled, so without the empty test a document
    // that was read and sent back would replace the stored password.
    if (doc.has(&System::password) && !doc.password.empty()) {
        section->setLoginPassword(WEB_Subsystem::passwordDigest(doc.password));
    }
    APPLY_NAMED(doc, power, section->setPower);
    // A section without cloud settings ignores "zelvan" altogether. Otherwise the two keys are
    // independent: an object with enable true and an empty token switches the service on and keeps
    // the stored token.
    auto cloud = section->getNimbaraSettings();
    if (cloud && doc.zelvan && doc.has(&System::zelvan)) {
        APPLY_NAMED(*doc.zelvan, enable, cloud->setEnableNimbara);
        APPLY_SECRET(*doc.zelvan, token, cloud->setTokenNimbara);
    }
    return section;
}

// ---- network ---------------------------------------------------------------------------

std::shared_ptr<Network> makeNetwork(const std::shared_ptr<INTERFACES::INetworkSettings>& section) {
    auto network = std::make_shared<Network>();
    if (!section) {
        return network;
    }
    network->hostname = section->getNetworkHostname();
    network->dns1 = section->getNetworkStaticDns1();
    network->netmask = section->getNetworkNetmask();
    network->broadcast_address = section->getNetworkBroadcastAddress();
    network->gateway = section->getNetworkGateway();
    network->mac_address = section->getNetworkMacAddress();
    network->ip_address = section->getNetworkIp();
    network->address_mode = section->getNetworkAddressMode();
    network->dns2 = section->getNetworkStaticDns2();
    return network;
}

// Each address key is applied on its own, with no check here that they fit together: a document
// naming only "hostname" leaves the address, netmask and gateway alone. A named empty text is
// handed to its setter like any other value.
std::shared_ptr<INTERFACES::INetworkSettings> applyNetwork(std::shared_ptr<Network> received,
                                                           std::shared_ptr<INTERFACES::INetworkSettings> section) {
    if (!received || !section) {
        return section;
    }
    const Network& doc = *received;
    APPLY_NAMED(doc, address_mode, section->setNetworkAddressMode);
    APPLY_NAMED(doc, broadcast_address, section->setNetworkBroadcastAddress);
    APPLY_NAMED(doc, gateway, section->setNetworkGateway);
    APPLY_NAMED(doc, hostname, section->setNetworkHostname);
    APPLY_NAMED(doc, ip_address, section->setNetworkIp);
    APPLY_NAMED(doc, netmask, section->setNetworkNetmask);
    APPLY_NAMED(doc, dns1, section->setNetworkStaticDns1);
    APPLY_NAMED(doc, dns2, section->setNetworkStaticDns2);
    APPLY_NAMED(doc, mac_address, section->setNetworkMacAddress);
    return section;
}

// Fills the same document as makeNetwork, but from a response record instead of the stored
// settings. The record's dynamic flag becomes address_mode 1, and 0 stands for an address that is
// not dynamic. mac_address is not filled here and keeps its constructed value.
std::shared_ptr<Network> responseNetworkToNetwork(const GLOBAL::ResponseNetwork& record) {
    auto network = std::make_shared<Network>();
    network->hostname = record.getHostname();
    network->dns1 = record.getDns1();
    network->netmask = record.getNetmask();
    network->broadcast_address = record.getBroadcastAddress();
    network->gateway = record.getGateway();
    network->ip_address = record.getIpAddress();
    network->address_mode = record.isDynamic() ? 1 : 0;
    network->dns2 = record.getDns2();
    return network;
}

// ---- combo -----------------------------------------------------------------------------

std::shared_ptr<Combo> makeCombo(const std::shared_ptr<INTERFACES::IComboSettings>& section) {
    auto combo = std::make_shared<Combo>();
    if (!section) {
        return combo;
    }
    combo->prefix = section->getComboPrefix();
    combo->prefix_mode = section->getComboPrefixFormat();
    combo->codes_timeout = section->getComboCodesTimeout();
    combo->discard_outside_window = section->getComboDiscardOutsideWindow();
    combo->pass_through = section->getComboGothrough();
    combo->combo_length_filter = section->getComboLengthFilter();
    combo->mode = section->getComboMode();
    combo->combo_code_stops_UHF = section->getComboStopUhf();
    combo->policy = section->getCollisionPolicy();
    return combo;
}

// Sets the named combo keys in place. All go through unconditionally except the prefix, which also
// has to be non-empty.
std::shared_ptr<INTERFACES::IComboSettings> applyCombo(std::shared_ptr<Combo> received,
                                                       std::shared_ptr<INTERFACES::IComboSettings> section) {
    if (!received || !section) {
        return section;
    }
    const Combo& doc = *received;
    APPLY_NAMED(doc, codes_timeout, section->setComboCodesTimeout);
    APPLY_NAMED(doc, combo_length_filter, section->setComboLengthFilter);
    APPLY_NAMED(doc, combo_code_stops_UHF, section->setComboStopUhf);
    APPLY_NAMED(doc, pass_through, section->setComboGothrough);
    APPLY_NAMED(doc, mode, section->setComboMode);
    APPLY_NAMED(doc, policy, section->setCollisionPolicy);
    // The prefix before its format, and an empty one keeps the stored prefix.
    if (doc.has(&Combo::prefix) && !doc.prefix.empty()) {
        section->setComboPrefix(doc.prefix);
    }
    // The format is applied even when the prefix was skipped, so an empty "prefix" beside a
    // "prefix_mode" changes the format of the stored prefix. The order here is prefix, then
    // format, while applyDataOutput sets the format ahead of its texts; the two should not be
    // aligned without checking what each setter judges.
    APPLY_NAMED(doc, prefix_mode, section->setComboPrefixFormat);
    APPLY_NAMED(doc, discard_outside_window, section->setComboDiscardOutsideWindow);
    return section;
}

// ---- data output -----------------------------------------------------------------------

namespace {

// The settings hold the line's fields as a text of code digits ("013"); the document has
// one integer per character.
std::vector<int> outputFormatCodes(const std::string& text) {
    std::vector<int> codes;
    codes.reserve(text.size());
    // Digits are contiguous in the character set, so the distance from '0' is the digit's value:
    // "013" gives 0, 1 and 3. An empty text gives an empty list.
    for (char c : text) {
        codes.push_back(static_cast<int>(c) - static_cast<int>('0'));
    }
    return codes;
}

// Reverses outputFormatCodes for codes 0 to 9, each of which gives one character: 0, 1 and 3
// become "013". Leading zeros survive because the result stays a text and is not turned into a
// number.
std::string outputFormatText(const std::vector<int>& codes) {
    std::string text;
    for (int code : codes) {
        text += std::to_string(code);
    }
    return text;
}

}  // namespace

// Builds the document group by group: line format, general keys, HTTP POST, websocket, keyboard
// wedge and FTP. The getters are independent reads, so unlike in applyDataOutput their order
// carries no meaning.
std::shared_ptr<Data_output> makeDataOutput(const std::shared_ptr<INTERFACES::IDataOutputSettings>& section) {
    auto output = std::make_shared<Data_output>();
    if (!section) {
        return output;
    }
    auto format = std::make_shared<Data_output_format>();
    format->epc_length = section->getEpcLength();
    format->epc_pointer = section->getEpcPointer();
    format->antenna_id_offset = section->getAntennaOffset();
    format->new_line = section->getNewLine();
    format->timestamp_format = section->getTimestampFormat();
    format->prefix_suffix_mode = section->getPrefixSuffixFormat();
    format->output_string_format = outputFormatCodes(section->getOutputStringFormat());
    format->prefix = section->getPrefix();
    // The settings hold the separator as an index while the document carries its text.
    // getSeparatorString makes the step outward, and applyDataOutput goes back through
    // findSeparatorIndex.
    format->separator = section->getSeparatorString(section->getSeparator());
    format->suffix = section->getSuffix();
    output->format = format;

    output->reader_name = section->getReaderName();
    output->welcome_message = section->getTcpWelcomeMessage();
    output->delay_between_tag_codes = section->getDelayBetweenTagCodes();
    output->delay_first_tag = section->getDelayFirstTag();
    output->gpi_status_messages = section->getEnableGpiStatusMessage();
    output->keepalive = section->getKeepAlivePeriod();
    output->keepalive_ack = section->getKeepAliveAck();

    // The object is filled whether or not HTTP POST is switched on, so a client sees the stored
    // address and options of a disabled output too. The websocket and wedge objects are handled
    // alike.
    auto post = std::make_shared<Data_output_http_post>();
    post->n_tag_observations = section->getHttpPostNtagobservation();
    post->output_type = section->getHttpPostOutputType();
    post->verify_peer = section->getHttpPostVerifyPeer();
    post->transfert_condition = section->getHttpPostTriggercondition();
    post->minimum_post_period = section->getHttpPostPeriod();
    post->ba_username = section->getHttpPostUsername();
    post->url = section->getHttpPostUrl();
    post->auth_mode = section->getHttpPostAuthentication();
    // "ba_password" stays empty: the password never leaves the reader in a document.
    post->verify_host = section->getHttpPostVerifyHost();
    output->http_post = post;
    output->http_post_enable = section->getEnableHttpPost();

    auto websocket = std::make_shared<Data_output_websocket>();
    websocket->url = section->getWebSocketUrl();
    websocket->output_type = section->getWebSocketOutputType();
    output->websocket = websocket;
    output->websocket_enable = section->getWebSocketEnabled();

    // The wedge is switched by its own member; the top-level flag is always written false.
    auto wedge = std::make_shared<Data_output_keyboard_wedge>();
    wedge->keyboard_layout = section->getKeyboardWedgeLayout();
    wedge->keyboard_wedge_enable = section->getEnableKeyboardWedge();
    output->keyboard_wedge = wedge;

    output->reading_activity_messages = section->getEnableReadingActivityMessage();
    output->serial_epc_print_enable = section->getEnableSerialEpcPrint();
    output->tcpip_epc_print_enable = section->getEnableRawTcpEpcPrint();
    output->websocket_server_enabled = section->getWebSocketServerEnabled();
    output->websocket_server_output_type = section->getWebSocketServerOutputType();

    // A section without FTP output settings shows the switch as off and gets no "ftp" object from
    // here. This assignment makes that result independent of the document's own default.
    output->ftp_enabled = false;
    if (auto ftpSettings = section->getAdvancedOutputSettings()) {
        output->ftp_enabled = ftpSettings->getFtpEnabled();
        auto ftp = std::make_shared<Data_output_ftp>();
        ftp->path = ftpSettings->getFtpFolderpath();
        ftp->username = ftpSettings->getFtpUsername();
        ftp->n_tag_observations = ftpSettings->getFtpNtagobservation();
        ftp->host = ftpSettings->getFtpServeraddress();
        ftp->verify_peer = ftpSettings->getFtpVerifyPeer();
        ftp->encryption = ftpSettings->getFtpEncryption();
        ftp->port = ftpSettings->getFtpServerport();
        ftp->filename = ftpSettings->getFtpFilename();
        ftp->transfert_condition = ftpSettings->getFtpTransfercondition();
        ftp->mode = ftpSettings->getFtpMode();
        ftp->verify_host = ftpSettings->getFtpVerifyHost();
        ftp->timeout = ftpSettings->getFtpTimeout();
        // "password" stays empty, as the HTTP POST one.
        output->ftp = ftp;
    }
    return output;
}

// Writes the named keys into the section in place, nested objects one after the other. Each switch
// that stands beside its object, such as http_post_enable, is applied without needing the object,
// so a short document can turn an output on or off and keep its configuration.
std::shared_ptr<INTERFACES::IDataOutputSettings> applyDataOutput(
    std::shared_ptr<Data_output> received, std::shared_ptr<INTERFACES::IDataOutputSettings> section) {
    if (!received || !section) {
        return section;
    }
    const Data_output& doc = *received;
    if (doc.format && doc.has(&Data_output::format)) {
        const Data_output_format& format = *doc.format;
        APPLY_NAMED(format, epc_length, section->setEpcLength);
        APPLY_NAMED(format, epc_pointer, section->setEpcPointer);
        APPLY_NAMED(format, antenna_id_offset, section->setAntennaOffset);
        // The format before the texts it judges.
        APPLY_NAMED(format, prefix_suffix_mode, section->setPrefixSuffixFormat);
        APPLY_NAMED(format, prefix, section->setPrefix);
        APPLY_NAMED(format, suffix, section->setSuffix);
        // Written out by hand because the text must be translated to an index before it can be
        // stored. A text missing from the reader's separators is not filtered out here: whatever
        // findSeparatorIndex returns for it goes to setSeparator.
        if (format.has(&Data_output_format::separator)) {
            section->setSeparator(section->findSeparatorIndex(format.separator));
        }
        APPLY_NAMED(format, new_line, section->setNewLine);
        // A named empty list becomes an empty text and is handed to the setter, whereas an unnamed
        // one keeps the stored fields.
        if (format.has(&Data_output_format::output_string_format)) {
            section->setOutputStringFormat(outputFormatText(format.output_string_format));
        }
        APPLY_NAMED(format, timestamp_format, section->setTimestampFormat);
    }
    // These keys stand beside "format", not inside it, and depend on none of its values: a
    // document that leaves "format" out still changes them.
    APPLY_NAMED(doc, reader_name, section->setReaderName);
    APPLY_NAMED(doc, welcome_message, section->setTcpWelcomeMessage);
    APPLY_NAMED(doc, delay_between_tag_codes, section->setDelayBetweenTagCodes);
    APPLY_NAMED(doc, delay_first_tag, section->setDelayFirstTag);
    APPLY_NAMED(doc, keepalive, section->setKeepAlivePeriod);
    APPLY_NAMED(doc, keepalive_ack, section->setKeepAliveAck);
    APPLY_NAMED(doc, gpi_status_messages, section->setEnableGpiStatusMessage);
    APPLY_NAMED(doc, reading_activity_messages, section->setEnableReadingActivityMessage);
    APPLY_NAMED(doc, tcpip_epc_print_enable, section->setEnableRawTcpEpcPrint);
    APPLY_NAMED(doc, serial_epc_print_enable, section->setEnableSerialEpcPrint);
    APPLY_NAMED(doc, http_post_enable, section->setEnableHttpPost);
    // Only the password treats an empty value as unchanged. A document from makeDataOutput that is
    // sent back therefore keeps the stored password, while a named empty "url" or "ba_username" is
    // passed to its setter.
    if (doc.http_post && doc.has(&Data_output::http_post)) {
        const Data_output_http_post& post = *doc.http_post;
        APPLY_NAMED(post, auth_mode, section->setHttpPostAuthentication);
        APPLY_NAMED(post, minimum_post_period, section->setHttpPostPeriod);
        APPLY_SECRET(post, ba_password, section->setHttpPostPassword);
        APPLY_NAMED(post, url, section->setHttpPostUrl);
        APPLY_NAMED(post, ba_username, section->setHttpPostUsername);
        APPLY_NAMED(post, output_type, section->setHttpPostOutputType);
        APPLY_NAMED(post, transfert_condition, section->setHttpPostTriggercondition);
        APPLY_NAMED(post, n_tag_observations, section->setHttpPostNtagobservation);
        APPLY_NAMED(post, verify_peer, section->setHttpPostVerifyPeer);
        APPLY_NAMED(post, verify_host, section->setHttpPostVerifyHost);
    }
    APPLY_NAMED(doc, websocket_enable, section->setWebSocketEnabled);
    if (doc.websocket && doc.has(&Data_output::websocket)) {
        APPLY_NAMED(*doc.websocket, output_type, section->setWebSocketOutputType);
        APPLY_NAMED(*doc.websocket, url, section->setWebSocketUrl);
    }
    // The wedge's switch lies inside its object, so a document has to carry "keyboard_wedge" to
    // turn it on or off. A flag beside the object is not read here.
    if (doc.keyboard_wedge && doc.has(&Data_output::keyboard_wedge)) {
        APPLY_NAMED(*doc.keyboard_wedge, keyboard_wedge_enable, section->setEnableKeyboardWedge);
        APPLY_NAMED(*doc.keyboard_wedge, keyboard_layout, section->setKeyboardWedgeLayout);
    }
    APPLY_NAMED(doc, websocket_server_enabled, section->setWebSocketServerEnabled);
    APPLY_NAMED(doc, websocket_server_output_type, section->setWebSocketServerOutputType);

    // The FTP settings are changed in place: a member without "ftp" (or an "ftp" naming
    // only some keys) keeps the server, the account and the rest as they were. A section
    // without FTP output settings gets none.
    if (auto ftpSettings = section->getAdvancedOutputSettings()) {
        // The switch belongs to the FTP settings object and not to the section, which is why it is
        // set inside this block. It does not depend on "ftp": naming ftp_enabled alone turns the
        // output on or off with the stored server.
        APPLY_NAMED(doc, ftp_enabled, ftpSettings->setFtpEnabled);
        if (doc.ftp && doc.has(&Data_output::ftp)) {
            const Data_output_ftp& ftp = *doc.ftp;
            APPLY_NAMED(ftp, filename, ftpSettings->setFtpFilename);
            APPLY_NAMED(ftp, host, ftpSettings->setFtpServeraddress);
            APPLY_NAMED(ftp, mode, ftpSettings->setFtpMode);
            APPLY_NAMED(ftp, encryption, ftpSettings->setFtpEncryption);
            APPLY_NAMED(ftp, n_tag_observations, ftpSettings->setFtpNtagobservation);
            APPLY_SECRET(ftp, password, ftpSettings->setFtpPassword);
            APPLY_NAMED(ftp, path, ftpSettings->setFtpFolderpath);
            APPLY_NAMED(ftp, port, ftpSettings->setFtpServerport);
            APPLY_NAMED(ftp, timeout, ftpSettings->setFtpTimeout);
            APPLY_NAMED(ftp, transfert_condition, ftpSettings->setFtpTransfercondition);
            APPLY_NAMED(ftp, username, ftpSettings->setFtpUsername);
            APPLY_NAMED(ftp, verify_peer, ftpSettings->setFtpVerifyPeer);
            APPLY_NAMED(ftp, verify_host, ftpSettings->setFtpVerifyHost);
        }
    }
    return section;
}

// ---- data filtering --------------------------------------------------------------------

std::shared_ptr<Data_filtering> makeDataFiltering(const std::shared_ptr<INTERFACES::IDataFilterSettings>& section) {
    auto filtering = std::make_shared<Data_filtering>();
    if (!section) {
        return filtering;
    }
    filtering->lock_code_mode = section->getLockCodeMode();
    filtering->n_reading_windows = section->getNumberOfReadingWindows();
    filtering->time_window_duration = section->getTimeWindowDuration();
    // The setting is an integer and the document a boolean. Only 1 reads as on, any other value as
    // off; applyDataFiltering writes back 1 or 0.
    filtering->enable_peak_filter = section->getPeakFilter() == 1;

    // The accessors of a mask the section lacks give defaults, so a reader with fewer
    // select filters still gets two elements.
    auto first = std::make_shared<Data_filtering_GEN2>();
    first->codemask = section->getGen2Codemask1();
    first->bit_pointer = section->getGen2CodemaskBitPointer1();
    first->enable = section->getEnableGen2Codemask1();
    first->mask_encoding = section->getGen2CodemaskEncoding1();
    first->mode = section->getGen2CodemaskMode1();
    auto second = std::make_shared<Data_filtering_GEN2>();
    second->codemask = section->getGen2Codemask2();
    second->bit_pointer = section->getGen2CodemaskBitPointer2();
    second->enable = section->getEnableGen2Codemask2();
    second->mask_encoding = section->getGen2CodemaskEncoding2();
    second->mode = section->getGen2CodemaskMode2();
    // The position is the link to the settings: element 0 is the filter behind the accessors
    // ending in 1, element 1 the one behind those ending in 2. applyDataFiltering relies on this
    // same order.
    filtering->gen2 = {first, second};

    const std::vector<GLOBAL::SwCodemask> masks = section->getSwCodemasks();
    // With no software mask held, the list still carries one element, with mode 1 and the other
    // members as constructed. It is made for the document only; the settings are not touched.
    if (masks.empty()) {
        auto placeholder = std::make_shared<Data_filtering_SW>();
        placeholder->mode = 1;
        filtering->sw.push_back(placeholder);
    }
    for (const GLOBAL::SwCodemask& mask : masks) {
        auto element = std::make_shared<Data_filtering_SW>();
        element->enable = mask.enable;
        element->codemask = mask.mask;
        element->mode = mask.mode;
        // Turns one flag per antenna into the list of positions that are set: true, false, true
        // gives 0 and 2. Positions count from 0, unlike GPO ports, which count from 1.
        for (std::size_t position = 0; position < mask.antennas.size(); ++position) {
            if (mask.antennas[position]) {
                element->antenna.push_back(static_cast<int>(position));
            }
        }
        filtering->sw.push_back(element);
    }
    return filtering;
}

// Applies the select filters, the plain keys and then the software masks. The capabilities supply
// only the antenna count for the masks. Without them the count is 0, and every antenna position
// that is received is dropped.
std::shared_ptr<INTERFACES::IDataFilterSettings> applyDataFiltering(
    std::shared_ptr<Data_filtering> received, std::shared_ptr<INTERFACES::IDataFilterSettings> section,
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities) {
    if (!received || !section) {
        return section;
    }
    const Data_filtering& doc = *received;
    if (doc.has(&Data_filtering::gen2)) {
        // A reader with fewer select filters has fewer entries, and the setters of a missing
        // one drop what they are given. An element that switches such a filter on gets an
        // entry of its own, which the section's check then refuses: the sender learns that
        // the filter cannot run instead of seeing it vanish.
        for (std::size_t k = 0; k < 2 && k < doc.gen2.size(); ++k) {
            const auto& element = doc.gen2[k];
            if (element && element->has(&Data_filtering_GEN2::enable) && element->enable) {
                // Runs before the setters below, which need the entry to exist. With no entry held
                // and only the second element enabled, k is 1 and the loop adds two entries, since
                // entry 1 cannot exist without entry 0. It ends only because each addGen2Codemask
                // call is expected to lengthen the list.
                while (section->getGen2Codemasks().size() <= k) {
                    section->addGen2Codemask(GLOBAL::Gen2Codemask{});
                }
            }
        }
        // Mask text before its encoding: the setter judges the text by the encoding held.
        if (doc.gen2.size() > 0 && doc.gen2[0]) {
            const Data_filtering_GEN2& g = *doc.gen2[0];
            APPLY_NAMED(g, codemask, section->setGen2Codemask1);
            APPLY_NAMED(g, bit_pointer, section->setGen2CodemaskBitPointer1);
            APPLY_NAMED(g, enable, section->setEnableGen2Codemask1);
            APPLY_NAMED(g, mask_encoding, section->setGen2CodemaskEncoding1);
            APPLY_NAMED(g, mode, section->setGen2CodemaskMode1);
        }
        if (doc.gen2.size() > 1 && doc.gen2[1]) {
            const Data_filtering_GEN2& g = *doc.gen2[1];
            APPLY_NAMED(g, codemask, section->setGen2Codemask2);
            APPLY_NAMED(g, bit_pointer, section->setGen2CodemaskBitPointer2);
            APPLY_NAMED(g, enable, section->setEnableGen2Codemask2);
            APPLY_NAMED(g, mask_encoding, section->setGen2CodemaskEncoding2);
            APPLY_NAMED(g, mode, section->setGen2CodemaskMode2);
        }
    }
    APPLY_NAMED(doc, lock_code_mode, section->setLockCodeMode);
    APPLY_NAMED(doc, n_reading_windows, section->setNumberOfReadingWindows);
    APPLY_NAMED(doc, time_window_duration, section->setTimeWindowDuration);
    if (doc.has(&Data_filtering::enable_peak_filter)) {
        section->setPeakFilter(doc.enable_peak_filter ? 1 : 0);
    }
    if (doc.has(&Data_filtering::sw)) {
        const int antennaCount = capabilities ? capabilities->getMaxAntennas() : 0;
        // Held by value, so the old masks outlive the clearSwCodemasks call that follows. The
        // merge below needs them for the keys an element does not name.
        const std::vector<GLOBAL::SwCodemask> held = section->getSwCodemasks();
        // From here the received list alone decides how many masks remain. With three held and one
        // received, one is left, and a named empty list removes them all. A document without "sw"
        // does not get here and keeps its masks.
        section->clearSwCodemasks();
        // The list goes by position: element k changes filter k in the keys it names and keeps
        // the others; an element past the filters held starts from the document's defaults.
        for (std::size_t k = 0; k < doc.sw.size(); ++k) {
            const auto& element = doc.sw[k];
            // A null element adds no mask, so filter k is dropped. The index still advances, and
            // the elements after it are merged with the held mask of their own position.
            if (!element) {
                continue;
            }
            const Data_filtering_SW& sw = *element;
            GLOBAL::SwCodemask mask;
            if (k < held.size()) {
                // Takes over the whole mask, including its antenna flags at their present length.
                // They are resized to the reader's antenna count only when the element names
                // "antenna".
                mask = held[k];
            } else {
                // There is nothing to merge with, so all members except the antennas come from the
                // element whether named or not. The flags start with no antenna selected, and stay
                // so unless the element names some.
                mask.enable = sw.enable;
                mask.mode = sw.mode;
                mask.mask = sw.codemask;
                mask.antennas.assign(static_cast<std::size_t>(antennaCount > 0 ? antennaCount : 0), false);
            }
            if (sw.has(&Data_filtering_SW::enable)) mask.enable = sw.enable;
            if (sw.has(&Data_filtering_SW::mode)) mask.mode = sw.mode;
            if (sw.has(&Data_filtering_SW::codemask)) mask.mask = sw.codemask;
            if (sw.has(&Data_filtering_SW::antenna)) {
                // A named list replaces the selection rather than adding to it. With four
                // antennas, positions 0 and 2 give true, false, true, false, and a 4 or a -1 is
                // dropped by the range test, which also keeps the index inside the vector. The
                // count is clamped at 0 because a negative one converted to size_t would ask for a
                // huge vector.
                mask.antennas.assign(static_cast<std::size_t>(antennaCount > 0 ? antennaCount : 0), false);
                for (int position : sw.antenna) {
                    if (position >= 0 && position < antennaCount) {
                        mask.antennas[static_cast<std::size_t>(position)] = true;
                    }
                }
            }
            section->addSwCodemask(mask);
        }
    }
    return section;
}

// ---- GPO -------------------------------------------------------------------------------

std::vector<std::shared_ptr<Gpo>> makeGpoList(const std::shared_ptr<INTERFACES::IGPOSettings>& section,
                                              const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    std::vector<std::shared_ptr<Gpo>> list;
    const auto items = section ? section->getGPOItems() : std::vector<std::shared_ptr<INTERFACES::IGPOItem>>();
    // The items in force, by port: a list that set fewer than the reader's ports shows those
    // it set, so that what is shown can be sent back as it is. A port below the last item's
    // that has none (only a hand-written file leaves one out) shows a new item's values.
    int ports = 0;
    const int readerPorts = capabilities ? capabilities->getNumGpos() : 0;
    // Finds the highest port in use that the reader has. On a reader with four ports, items at 1,
    // 3 and 5 give 3, so the list covers ports 1 to 3, with port 2 filled from a new item and port
    // 5 left out. Without capabilities no port qualifies and the list is empty.
    for (const auto& item : items) {
        if (item && item->getPort() <= readerPorts) ports = std::max(ports, item->getPort());
    }
    for (int port = 1; port <= ports; ++port) {
        auto element = std::make_shared<Gpo>();
        const GLOBAL::BasicGPOItem fresh(port);
        element->active_level = fresh.getActiveLevel() ? 1 : 0;
        element->antennas = fresh.getAntennaSelector();
        element->mode = fresh.getMode();
        element->pulse_width = fresh.getPulseWidth();
        // The search does not stop at the first match, so of two items with the same port the
        // later one is shown. applyGpoList picks its held item by the same rule.
        for (const auto& item : items) {
            if (item && item->getPort() == port) {
                element->active_level = item->getActiveLevel() ? 1 : 0;
                element->antennas = item->getAntennaSelector();
                element->mode = item->getMode();
                element->pulse_width = item->getPulseWidth();
            }
        }
        // The port number is not written into the element: it follows from the position, the
        // element at index 0 being port 1. This is why gaps are filled and not skipped, since
        // skipping one would shift the later ports.
        list.push_back(element);
    }
    return list;
}

// Builds a new item for port position + 1 in two layers, first the held item's values, then what
// the element names. A null element gives a copy of the held item, or a default item with its port
// set if there is none. The held item itself is only read.
std::shared_ptr<INTERFACES::IGPOItem> makeGpoItem(const std::shared_ptr<Gpo>& element, int position,
                                                  const std::shared_ptr<INTERFACES::IGPOItem>& held) {
    auto item = std::make_shared<GLOBAL::BasicGPOItem>();
    if (held) {
        item->setActiveLevel(held->getActiveLevel());
        item->addAntennaSelector(held->getAntennaSelector());
        item->setMode(held->getMode());
        item->setPulseWidth(held->getPulseWidth());
    }
    item->setPort(position + 1);
    if (element) {
        // What the element names; the rest is the item's in force at its port, if any.
        const Gpo& doc = *element;
        // Without a held item the element's value is taken even when it was not named, so the
        // document's defaults apply and not those of the new item. Any level other than 0 counts
        // as active.
        if (!held || doc.has(&Gpo::active_level)) item->setActiveLevel(doc.active_level != 0);
        if (!held || doc.has(&Gpo::antennas)) {
            // The selection copied from the held item is emptied first, so that a named list takes
            // its place. A named empty list therefore clears the antennas.
            item->clearAntennaSelector();
            item->addAntennaSelector(doc.antennas);
        }
        if (!held || doc.has(&Gpo::mode)) item->setMode(doc.mode);
        if (!held || doc.has(&Gpo::pulse_width)) item->setPulseWidth(doc.pulse_width);
    }
    return item;
}

// Replaces the whole item list, one item per received element. Merging happens only within a
// position: with four items held and two elements received, ports 1 and 2 are merged and the items
// of ports 3 and 4 are gone. An empty list removes them all, and a null section is returned as it
// is.
std::shared_ptr<INTERFACES::IGPOSettings> applyGpoList(const std::vector<std::shared_ptr<Gpo>>& received,
                                                       std::shared_ptr<INTERFACES::IGPOSettings> section) {
    if (!section) {
        return section;
    }
    // This copy keeps the held items alive and reachable while the new list is put together,
    // whatever happens to the section's own list.
    const auto heldItems = section->getGPOItems();
    std::vector<std::shared_ptr<INTERFACES::IGPOItem>> items;
    items.reserve(received.size());
    for (std::size_t k = 0; k < received.size(); ++k) {
        std::shared_ptr<INTERFACES::IGPOItem> held;
        for (const auto& item : heldItems) {
            if (item && item->getPort() == static_cast<int>(k) + 1) held = item;
        }
        items.push_back(makeGpoItem(received[k], static_cast<int>(k), held));
    }
    // The new items are complete by now, so the section goes from the old list to the new one
    // without reading anything from itself in between.
    section->clearGPOItems();
    section->setGPOItems(items);
    return section;
}
