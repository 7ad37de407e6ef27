/*
 * Looks up, by a setting's dotted path, the text that tells a client which values the setting
 * takes. The table holds wording only: nothing here checks a value, so a bound that changes in a
 * setter must be changed in the table by hand. The data is constant and the lookup keeps no state,
 * so calls from several threads need no lock.
 */
#include "web/json/SettingRanges.h"

#include <utility>

namespace {

// The ranges the settings' setters take (settings/), by the document's paths.
const std::pair<const char*, const char*> kRanges[] = {
    {"system.baudrate", "0 to 4 (an index: 9600, 19200, 38400, 57600, 115200 baud)"},
    {"system.syslog.logging_level", "3 to 7 (3 errors only, 4 warnings too, then notices, info and 7 debug)"},
    {"network.address_mode", "0 to 1 (0 static, 1 DHCP)"},
    {"combo.codes_timeout", "0 to 9999"},
    {"combo.combo_length_filter", "0 to 164"},
    {"data_filtering.n_reading_windows", "0 to 500"},
    {"data_filtering.time_window_duration", "1 to 86400 (seconds)"},
    // The setter takes 0 to 65535; the check refuses the ports below 1024 ("TCP port error").
    {"system.tcpip.port", "1024 to 65535"},
    {"data_output.format.epc_length", "0 to 124"},
    {"data_output.format.epc_pointer", "0 to 123"},
    {"data_output.delay_between_tag_codes", "0 to 9999"},
    {"data_output.keepalive", "0 to 65535 (seconds; 0 is off)"},
    {"data_output.http_post.minimum_post_period", "1 to 65535 (seconds)"},
    {"data_output.http_post.n_tag_observations", "1 to 5000"},
    {"data_output.http_post.output_type", "0 to 2 (0 form-encoded, 1 JSON, 2 XML)"},
    {"data_output.http_post.transfert_condition", "0 to 2"},
    {"data_output.websocket.output_type", "0 to 2 (0 raw, 1 JSON, 2 XML)"},
    {"data_output.websocket_server_output_type", "0 to 2 (0 raw, 1 JSON, 2 XML)"},
    {"data_output.ftp.mode", "0 to 1 (0 FTP or FTPS, 1 SFTP)"},
    {"data_output.ftp.encryption", "0 to 2 (0 none, 1 implicit TLS, 2 explicit TLS)"},
    {"data_output.ftp.port", "1 to 65535"},
    {"data_output.ftp.transfert_condition", "0 to 2"},
    {"data_output.ftp.timeout", "10 to 3600 (seconds)"},
    {"data_output.ftp.n_tag_observations", "1 to 5000"},
    // Texts the setters drop when too long, in characters.
    {"data_output.format.prefix",
     "at most 8 characters, or 16 hexadecimal digits with data_output.format.prefix_suffix_mode 1"},
    {"data_output.format.suffix",
     "at most 8 characters, or 16 hexadecimal digits with data_output.format.prefix_suffix_mode 1"},
};

}  // namespace

std::string settingRange(const std::string& path) {
    // Goes through the table from the top; if a path were listed twice, the first entry would win.
    for (const auto& [where, range] : kRanges) {
        // `path` is a std::string, so this compares characters, not pointers. The whole path must
        // match: "data_output.ftp" finds nothing, though "data_output.ftp.port" gives "1 to
        // 65535".
        if (path == where) {
            return range;
        }
    }
    return std::string();
}
