/*
 * Holds the configuration's sections as plain data, each struct with one members function that
 * pairs JSON keys with the fields behind them. Because members is a template on the object's type,
 * the same list serves const and mutable objects. The larger sections own their nested parts
 * through shared pointers that start null, while numbers, flags and texts start at zero, false and
 * empty. A blank value therefore does not show whether a key was sent, and the mapping asks has
 * about that for the members of the root document. The structs check no ranges and no relation
 * between fields.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/JsonModel.h"

// The sections of the configuration document besides the operation mode, the GPO list and
// the RFID section: combo, network, data filtering, system and data output, with the
// structures nested in them. Keys and their spellings are what the user interface and the
// cloud platform read ("transfert_condition", "combo_code_stops_UHF"); keep them as they are.

// The "combo" section.
struct Combo {
    // The text and prefix_mode are separate keys, and nothing here ties one to the other: a
    // document may carry a text with any mode number.
    std::string prefix;
    int prefix_mode = 0;
    int codes_timeout = 0;
    bool discard_outside_window = false;
    bool pass_through = false;
    int combo_length_filter = 0;
    int mode = 0;
    // The capitals belong to the key, because JSON names are compared by exact spelling.
    bool combo_code_stops_UHF = false;
    int policy = 0;

    // Hands the visitor each key with a reference to its field. A field added to the struct but
    // not here would be unknown to the visitor: it would keep its default and have no key in the
    // document. The same holds for the other structs.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("prefix", s.prefix);
        v("prefix_mode", s.prefix_mode);
        v("codes_timeout", s.codes_timeout);
        v("discard_outside_window", s.discard_outside_window);
        v("pass_through", s.pass_through);
        v("combo_length_filter", s.combo_length_filter);
        v("mode", s.mode);
        v("combo_code_stops_UHF", s.combo_code_stops_UHF);
        v("policy", s.policy);
    }
    // A new struct needs this in its body and the matching TAVELIN_JSON_DEFINE in one source file,
    // as Gpo and Configuration show.
    TAVELIN_JSON_DOCUMENT(Combo);
};

// The "network" section; the status push carries it too.
struct Network {
    // The addresses and names in this struct are kept as text and not parsed here, so a malformed
    // one is carried as it came.
    std::string hostname;
    std::string dns1;
    std::string netmask;
    std::string broadcast_address;
    std::string gateway;
    std::string mac_address;
    std::string ip_address;
    // withValuesNotRead does not look at a value's type, so "network.address_mode" turns this
    // number into null just as it would one of the texts.
    int address_mode = 0;
    std::string dns2;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("hostname", s.hostname);
        v("dns1", s.dns1);
        v("netmask", s.netmask);
        v("broadcast_address", s.broadcast_address);
        v("gateway", s.gateway);
        v("mac_address", s.mac_address);
        v("ip_address", s.ip_address);
        v("address_mode", s.address_mode);
        v("dns2", s.dns2);
    }
    TAVELIN_JSON_DOCUMENT(Network);
};

// One software filter (element of "sw").
struct Data_filtering_SW {
    bool enable = false;
    std::string codemask;
    int mode = 0;
    // The key is singular although it holds a list; a GPO element spells its own "antennas". An
    // empty list is a value that can be sent, not a sign that the key was left out.
    std::vector<int> antenna;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("enable", s.enable);
        v("codemask", s.codemask);
        v("mode", s.mode);
        v("antenna", s.antenna);
    }
    TAVELIN_JSON_DOCUMENT(Data_filtering_SW);
};

// One Gen2 select filter (element of "gen2").
struct Data_filtering_GEN2 {
    // This and mask_encoding are what the element has beyond a software filter. The other four
    // keys are shared by both kinds, so only the list an element stands in tells which kind it is.
    int bit_pointer = 0;
    std::vector<int> antenna;
    bool enable = false;
    int mode = 0;
    int mask_encoding = 0;
    std::string codemask;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("bit_pointer", s.bit_pointer);
        v("antenna", s.antenna);
        v("enable", s.enable);
        v("mode", s.mode);
        v("mask_encoding", s.mask_encoding);
        v("codemask", s.codemask);
    }
    TAVELIN_JSON_DOCUMENT(Data_filtering_GEN2);
};

// The "data_filtering" section.
struct Data_filtering {
    int time_window_duration = 0;
    // Elements have no identifier, so ChangeMerge knows them by place. If the base and the sent
    // list both hold three filters and only the second differs, in its mode, only "mode" of sw[1]
    // is changed in the list in force. Swapping two filters therefore counts as changing both.
    std::vector<std::shared_ptr<Data_filtering_SW>> sw;
    bool enable_peak_filter = false;
    // Merged by place, as "sw" is. Both lists hold pointers, and the type allows a null among
    // them, so code that walks a list cannot take an element for granted.
    std::vector<std::shared_ptr<Data_filtering_GEN2>> gen2;
    int lock_code_mode = 0;
    int n_reading_windows = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("time_window_duration", s.time_window_duration);
        v("sw", s.sw);
        v("enable_peak_filter", s.enable_peak_filter);
        v("gen2", s.gen2);
        v("lock_code_mode", s.lock_code_mode);
        v("n_reading_windows", s.n_reading_windows);
    }
    TAVELIN_JSON_DOCUMENT(Data_filtering);
};

// The "syslog" member of the system section.
struct System_syslog {
    int logging_level = 0;
    std::string syslog_server;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("logging_level", s.logging_level);
        v("syslog_server", s.syslog_server);
    }
    TAVELIN_JSON_DOCUMENT(System_syslog);
};

// The cloud-platform settings, the "zelvan" member of the system section.
struct Zelvan {
    // The switch sits inside this object, unlike those of syslog and tcpip, which are members of
    // the system section itself.
    bool enable = false;
    std::string token;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("enable", s.enable);
        v("token", s.token);
    }
    TAVELIN_JSON_DOCUMENT(Zelvan);
};

// The raw TCP socket settings, the "tcpip" member of the system section (the name is
// kept from the data output family it belongs to).
struct Data_output_tcpip {
    // Zero is only the blank start value; nothing in the struct keeps the number within the range
    // of TCP ports.
    int port = 0;
    int keep_alive_period = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("port", s.port);
        v("keep_alive_period", s.keep_alive_period);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_tcpip);
};

// The "system" section.
struct System {
    std::string local_timezone;
    std::string ntp_server1;
    // As a direct member of the section, the whole object can be set to null by the path
    // "system.syslog"; its inner values cannot be named one by one there.
    std::shared_ptr<System_syslog> syslog;
    std::shared_ptr<Zelvan> zelvan;
    int ntp_mode = 0;
    // Stands apart from the "tcpip" object, so a document can switch the socket on or off without
    // sending the port, or change the port without touching the switch. syslog_enable relates to
    // "syslog" in the same way.
    bool tcpip_enable = false;
    bool syslog_enable = false;
    // Date and time are two keys, so a document may name one without the other; code that needs
    // both has to handle a half-filled pair.
    std::string system_date;
    int power = 0;
    std::string password;
    std::string system_time;
    std::shared_ptr<Data_output_tcpip> tcpip;
    bool serial_port_enable = false;
    int baudrate = 0;
    std::string ntp_server2;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("local_timezone", s.local_timezone);
        v("ntp_server1", s.ntp_server1);
        v("syslog", s.syslog);
        v("zelvan", s.zelvan);
        v("ntp_mode", s.ntp_mode);
        v("tcpip_enable", s.tcpip_enable);
        v("syslog_enable", s.syslog_enable);
        v("system_date", s.system_date);
        v("power", s.power);
        v("password", s.password);
        v("system_time", s.system_time);
        v("tcpip", s.tcpip);
        v("serial_port_enable", s.serial_port_enable);
        v("baudrate", s.baudrate);
        v("ntp_server2", s.ntp_server2);
    }
    TAVELIN_JSON_DOCUMENT(System);
};

// The tag output line format, the "format" member of the data output section.
struct Data_output_format {
    int new_line = 0;
    // The struct keeps the numbers in the order given and neither sorts them nor drops repeats.
    std::vector<int> output_string_format;
    int timestamp_format = 0;
    std::string suffix;
    int antenna_id_offset = 0;
    int epc_pointer = 0;
    int prefix_suffix_mode = 0;
    int epc_length = 0;
    std::string separator;
    // Has the same key name as the prefix of the combo section. The two are told apart by their
    // path alone, "data_output.format.prefix" against "combo.prefix".
    std::string prefix;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("new_line", s.new_line);
        v("output_string_format", s.output_string_format);
        v("timestamp_format", s.timestamp_format);
        v("suffix", s.suffix);
        v("antenna_id_offset", s.antenna_id_offset);
        v("epc_pointer", s.epc_pointer);
        v("prefix_suffix_mode", s.prefix_suffix_mode);
        v("epc_length", s.epc_length);
        v("separator", s.separator);
        v("prefix", s.prefix);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_format);
};

// The FTP report output, the "ftp" member of the data output section.
struct Data_output_ftp {
    std::string path;
    std::string username;
    // The HTTP POST output has this key and "transfert_condition" too. Each output holds its own
    // values, so setting one leaves the other alone.
    int n_tag_observations = 0;
    std::string host;
    // A document that leaves the key out also leaves false here, so the value alone does not show
    // that a sender asked for false. The same goes for verify_host.
    bool verify_peer = false;
    int encryption = 0;
    int port = 0;
    std::string filename;
    int transfert_condition = 0;
    int mode = 0;
    bool verify_host = false;
    int timeout = 0;
    std::string password;

    // As objects are compared member by member, a change of the host alone is merged as
    // "data_output", "ftp", "host" and nothing else, and the other keys keep the values in force.
    // Keys must stay distinct within this list for that to work.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("path", s.path);
        v("username", s.username);
        v("n_tag_observations", s.n_tag_observations);
        v("host", s.host);
        v("verify_peer", s.verify_peer);
        v("encryption", s.encryption);
        v("port", s.port);
        v("filename", s.filename);
        v("transfert_condition", s.transfert_condition);
        v("mode", s.mode);
        v("verify_host", s.verify_host);
        v("timeout", s.timeout);
        v("password", s.password);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_ftp);
};

// The HTTP POST report output, the "http_post" member of the data output section.
struct Data_output_http_post {
    int n_tag_observations = 0;
    int output_type = 0;
    bool verify_peer = false;
    int transfert_condition = 0;
    int minimum_post_period = 0;
    std::string ba_username;
    std::string url;
    // Carried independently of ba_username and ba_password: a mode number can arrive without them,
    // and they can arrive without a mode.
    int auth_mode = 0;
    std::string ba_password;
    bool verify_host = false;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("n_tag_observations", s.n_tag_observations);
        v("output_type", s.output_type);
        v("verify_peer", s.verify_peer);
        v("transfert_condition", s.transfert_condition);
        v("minimum_post_period", s.minimum_post_period);
        v("ba_username", s.ba_username);
        v("url", s.url);
        v("auth_mode", s.auth_mode);
        v("ba_password", s.ba_password);
        v("verify_host", s.verify_host);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_http_post);
};

// The websocket client output, the "websocket" member of the data output section.
struct Data_output_websocket {
    std::string url;
    // Concerns this object only. The number for the websocket server is
    // websocket_server_output_type, a direct member of the data output section.
    int output_type = 0;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("url", s.url);
        v("output_type", s.output_type);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_websocket);
};

// The keyboard wedge, the "keyboard_wedge" member of the data output section. Its
// "keyboard_wedge_enable" is a member of its own, apart from the section's.
struct Data_output_keyboard_wedge {
    int keyboard_layout = 0;
    bool keyboard_wedge_enable = false;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("keyboard_layout", s.keyboard_layout);
        v("keyboard_wedge_enable", s.keyboard_wedge_enable);
    }
    TAVELIN_JSON_DOCUMENT(Data_output_keyboard_wedge);
};

// The "data_output" section.
struct Data_output {
    // The switches here do not share one ending: this one, http_post_enable and
    // keyboard_wedge_enable end in "enable", but websocket_server_enabled and ftp_enabled in
    // "enabled". A key guessed from its neighbour would not match.
    bool websocket_enable = false;
    std::string reader_name;
    bool websocket_server_enabled = false;
    bool gpi_status_messages = false;
    // The path "data_output.keyboard_wedge_enable" names this flag. The one inside
    // "keyboard_wedge" lies a level deeper, and nothing here keeps the two equal.
    bool keyboard_wedge_enable = false;
    int keepalive = 0;
    bool reading_activity_messages = false;
    // Null until filled, whatever ftp_enabled says, so the flag being true does not mean that
    // there is an object to read.
    std::shared_ptr<Data_output_ftp> ftp;
    bool delay_first_tag = false;
    std::shared_ptr<Data_output_format> format;
    bool welcome_message = false;
    std::shared_ptr<Data_output_http_post> http_post;
    std::shared_ptr<Data_output_websocket> websocket;
    bool http_post_enable = false;
    int websocket_server_output_type = 0;
    bool keepalive_ack = false;
    std::shared_ptr<Data_output_keyboard_wedge> keyboard_wedge;
    bool tcpip_epc_print_enable = false;
    int delay_between_tag_codes = 0;
    bool serial_epc_print_enable = false;
    bool ftp_enabled = false;

    // For the nested parts the visitor receives the shared pointer itself and not the object
    // behind it, so it can tell a null part from one with blank values and can put a new object in
    // place.
    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("websocket_enable", s.websocket_enable);
        v("reader_name", s.reader_name);
        v("websocket_server_enabled", s.websocket_server_enabled);
        v("gpi_status_messages", s.gpi_status_messages);
        v("keyboard_wedge_enable", s.keyboard_wedge_enable);
        v("keepalive", s.keepalive);
        v("reading_activity_messages", s.reading_activity_messages);
        v("ftp", s.ftp);
        v("delay_first_tag", s.delay_first_tag);
        v("format", s.format);
        v("welcome_message", s.welcome_message);
        v("http_post", s.http_post);
        v("websocket", s.websocket);
        v("http_post_enable", s.http_post_enable);
        v("websocket_server_output_type", s.websocket_server_output_type);
        v("keepalive_ack", s.keepalive_ack);
        v("keyboard_wedge", s.keyboard_wedge);
        v("tcpip_epc_print_enable", s.tcpip_epc_print_enable);
        v("delay_between_tag_codes", s.delay_between_tag_codes);
        v("serial_epc_print_enable", s.serial_epc_print_enable);
        v("ftp_enabled", s.ftp_enabled);
    }
    TAVELIN_JSON_DOCUMENT(Data_output);
};

