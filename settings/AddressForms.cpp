/*
 * Decides whether network, date and time texts have an accepted form and derives a few values from
 * them. The form checks scan character by character and convert to numbers only once the digits
 * and their count are known, which keeps std::stoi from throwing. No state is kept between calls.
 * The server and broadcast functions build on the IPv4 check, while dates and times share the
 * digit helpers.
 */
#include "settings/AddressForms.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace GLOBAL {

namespace {

// Compares directly, so a negative char, such as a byte of UTF-8 text, is simply no digit;
// std::isdigit would be undefined for it.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigits(const std::string& text, std::size_t from, std::size_t count) {
    // Keeps the loop below inside the text, so callers may ask for a range past its end.
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!isDigit(text[i])) return false;
    }
    return true;
}

// Call only after isDigits has passed for the same range, because std::stoi throws when it finds
// no number.
int numberAt(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

}  // namespace

bool isIPv4Address(const std::string& text) {
    int parts = 0;
    std::size_t pos = 0;
    // Each turn reads one number and the dot behind it.
    while (true) {
        std::size_t end = pos;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        const std::size_t length = end - pos;
        // Limiting the length first means that std::stoi sees 999 at most. A single 0 passes,
        // while 01 does not.
        if (length == 0 || length > 3 || (length > 1 && text[pos] == '0')) {
            return false;
        }
        if (std::stoi(text.substr(pos, length)) > 255) {
            return false;
        }
        ++parts;
        if (end == text.size()) {
            return parts == 4;
        }
        // After the fourth number nothing may follow, so a trailing dot or a fifth number fails
        // here.
        if (text[end] != '.' || parts == 4) {
            return false;
        }
        pos = end + 1;
    }
}

bool isHostName(const std::string& text) {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::size_t labelStart = 0;
    bool lastLabelAllDigits = true;
    // Goes one step past the last character, so that the end of the text closes the last label as
    // a dot would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            const std::size_t length = i - labelStart;
            // The length test comes first because an empty label has no first or last character to
            // look at; at index 0, i - 1 would lie before the text.
            if (length == 0 || length > 63 || text[labelStart] == '-' || text[i - 1] == '-') {
                return false;
            }
            if (i == text.size()) {
                // Only the last label counts: "1.reader" passes, "reader.1" does not.
                return !lastLabelAllDigits;
            }
            labelStart = i + 1;
            lastLabelAllDigits = true;
            continue;
        }
        const char c = text[i];
        if (isDigit(c)) {
            continue;
        }
        if (!isLetter(c) && c != '-') {
            return false;
        }
        lastLabelAllDigits = false;
    }
    return false;
}

bool isServerAddress(const std::string& text) { return isIPv4Address(text) || isHostName(text); }

bool hasUserInfo(const std::string& host) { return host.find('@') != std::string::npos; }

std::string withoutUserInfo(const std::string& host) {
    // Searching from the end allows for an '@' inside the password: "user:a@b@host" gives "host".
    const std::size_t at = host.rfind('@');
    return at == std::string::npos ? host : host.substr(at + 1);
}

std::string staticAddressFault(const std::string& ip, const std::string& netmask, const std::string& gateway,
                               const std::string& broadcast) {
    if (ip.empty()) {
        return "A static network address needs a network IP address";
    }
    const std::pair<const std::string*, const char*> values[] = {
        {&netmask, "network netmask"}, {&gateway, "network gateway"}, {&broadcast, "network broadcast address"}};
    // Pairs each empty value with the first later one that is set. With a netmask and a broadcast
    // address but no gateway, the text is "A network broadcast address needs a network gateway".
    // The array therefore has to keep the order of the shell's positions.
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (!values[i].first->empty()) continue;
        for (std::size_t later = i + 1; later < std::size(values); ++later) {
            if (!values[later].first->empty()) {
                return std::string("A ") + values[later].second + " needs a " + values[i].second;
            }
        }
    }
    return std::string();
}

std::string subnetBroadcast(const std::string& ip, const std::string& netmask) {
    if (!isIPv4Address(ip) || !isIPv4Address(netmask)) return std::string();
    const auto value = [](const std::string& text) {
        std::uint32_t bits = 0;
        std::size_t pos = 0;
        for (int part = 0; part < 4; ++part) {
            const std::size_t end = text.find('.', pos);
            // The last number has no dot behind it, so end is npos and substr takes the rest of
            // the text.
            bits = bits << 8 | static_cast<std::uint32_t>(std::stoi(text.substr(pos, end - pos)));
            pos = end + 1;
        }
        return bits;
    };
    const std::uint32_t broadcast = value(ip) | ~value(netmask);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((broadcast >> shift) & 0xffu) + (shift > 0 ? "." : "");
    }
    return text;
}

// A date as year, month and day: "2025-03-03" (dots also pass).
bool isDate(const std::string& text) {
    if (text.size() != 10 || !isDigits(text, 0, 4) || !isDigits(text, 5, 2) || !isDigits(text, 8, 2)) return false;
    // Both separators have to be the same, so "2025-03.03" fails.
    if ((text[4] != '-' && text[4] != '.') || text[7] != text[4]) return false;
    const int month = numberAt(text, 5, 2);
    const int day = numberAt(text, 8, 2);
    // Tests ranges, not the calendar: day 31 is accepted in any month.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A time of day: "14:05:09" or "14:05".
bool isTime(const std::string& text) {
    if ((text.size() != 5 && text.size() != 8) || !isDigits(text, 0, 2) || text[2] != ':' || !isDigits(text, 3, 2)) {
        return false;
    }
    if (text.size() == 8 && (text[5] != ':' || !isDigits(text, 6, 2))) return false;
    // Seconds are read only from the eight-character form, as the short one ends after the
    // minutes.
    return numberAt(text, 0, 2) <= 23 && numberAt(text, 3, 2) <= 59 && (text.size() == 5 || numberAt(text, 6, 2) <= 59);
}

}  // namespace GLOBAL
