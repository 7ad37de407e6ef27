#include "settings/AddressForms.h"

#include <iterator>
#include <string>
#include <utility>

namespace GLOBAL {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool isIPv4Address(const std::string& text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = pos;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        const std::size_t length = end - pos;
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
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63 || text[labelStart] == '-' || text[i - 1] == '-') {
                return false;
            }
            if (i == text.size()) {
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

std::string staticAddressFault(const std::string& ip, const std::string& netmask, const std::string& gateway,
                               const std::string& broadcast) {
    if (ip.empty()) {
        return "A static network address needs a network IP address";
    }
    const std::pair<const std::string*, const char*> values[] = {
        {&netmask, "network netmask"}, {&gateway, "network gateway"}, {&broadcast, "network broadcast address"}};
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

}  // namespace GLOBAL
