#include "settings/BasicGPOSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <tinyxml2.h>

#include "settings/BasicGPOItem.h"
#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {

constexpr int DEFAULT_ITEMS = 4;
constexpr std::uint32_t MAX_GPO_MODE = 9;

// The int at the start of `token`; false when there is none or it does not fit an int.
bool readLeadingInt(const std::string& token, int& out) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str() || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The antenna numbers listed in a selector text. Tokens are separated by white space and
// read like the other numbers of the document (sign, digits, rest of the token ignored);
// a token that does not start with a number, or whose number does not fit an int, is
// skipped, so a damaged element can neither stop the load nor store a made-up antenna.
std::vector<int> parseAntennaSelector(const std::string& text) {
    std::vector<int> antennas;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        int value = 0;
        if (readLeadingInt(token, value)) {
            antennas.push_back(value);
        }
    }
    return antennas;
}

// The highest port the section of the document names an element of (gpo_3_mode: 3); 0 when
// it names none.
int highestPortNamed(const tinyxml2::XMLDocument* doc, const std::string& section) {
    const tinyxml2::XMLElement* root = doc == nullptr ? nullptr : doc->FirstChildElement(CONFIG_ROOT_ELEMENT.c_str());
    const tinyxml2::XMLElement* gpo = root == nullptr ? nullptr : root->FirstChildElement(section.c_str());
    int highest = 0;
    for (const tinyxml2::XMLElement* e = gpo ? gpo->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
        const std::string name = e->Name();
        int port = 0;
        if (name.rfind("gpo_", 0) == 0 && readLeadingInt(name.substr(4), port)) highest = std::max(highest, port);
    }
    return highest;
}

}  // namespace

BasicGPOSettings::BasicGPOSettings() {
    for (int port = 1; port <= DEFAULT_ITEMS; ++port) {
        items.push_back(std::make_shared<BasicGPOItem>(port));
    }
}

BasicGPOSettings::BasicGPOSettings(const BasicGPOSettings& other) {
    for (const auto& item : other.items) {
        items.push_back(item ? item->clone() : nullptr);
    }
}

void BasicGPOSettings::setGPOItems(const std::vector<std::shared_ptr<INTERFACES::IGPOItem>>& list) {
    items.clear();
    items.insert(items.end(), list.begin(), list.end());
}

std::string BasicGPOSettings::itemTag(const std::string& piece, int port, const std::string& suffix) const {
    return piece + formatUnsigned(port) + suffix;
}

int BasicGPOSettings::load(const tinyxml2::XMLDocument* doc) {
    // A document that holds the section holds every item in force: those it leaves out were
    // not in force when it was written (a list that set fewer ports), and a start brings back
    // what was in force.
    if (hasSettingsSection(sectionName, doc)) {
        const auto named = static_cast<std::size_t>(highestPortNamed(doc, sectionName));
        if (named < items.size()) items.resize(named);
    }
    int port = 1;
    for (const auto& item : items) {
        if (!item) {
            ++port;
            continue;
        }
        item->setPort(port);
        int value = 0;
        const std::string modeTag = itemTag(openPiece, port, modeSuffix);
        if (readIntOrWarn(modeTag, doc, value, formatUnsigned(item->getMode()))) {
            item->setMode(value);
            if (item->getMode() != value) {
                warnNotTaken(modeTag, formatSigned(value), formatUnsigned(item->getMode()));
            }
        }
        if (readIntOrWarn(itemTag(openPiece, port, activeLevelSuffix), doc, value, formatBool(item->getActiveLevel()))) {
            item->setActiveLevel(value != 0);
        }
        const std::string widthTag = itemTag(openPiece, port, pulseWidthSuffix);
        if (readIntOrWarn(widthTag, doc, value, formatUnsigned(item->getPulseWidth()))) {
            item->setPulseWidth(value);
            if (item->getPulseWidth() != value) {
                warnNotTaken(widthTag, formatSigned(value), formatUnsigned(item->getPulseWidth()));
            }
        }
        // The element lists the whole selection: a missing or empty one means no antennas.
        const std::string selector = getText(itemTag(openPiece, port, antennaSelectorSuffix), doc);
        item->clearAntennaSelector();
        item->addAntennaSelector(parseAntennaSelector(selector));
        ++port;
    }
    return 0;
}

std::string BasicGPOSettings::toXML() {
    std::string out = sectionOpen;
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        const int port = item->getPort();
        std::string antennas;
        for (int antenna : item->getAntennaSelector()) {
            if (!antennas.empty()) {
                antennas += ' ';
            }
            antennas += formatSigned(antenna);
        }
        out += itemTag(openPiece, port, modeSuffix) + formatUnsigned(item->getMode()) +
               itemTag(closePiece, port, modeSuffix);
        out += itemTag(openPiece, port, activeLevelSuffix) + formatBool(item->getActiveLevel()) +
               itemTag(closePiece, port, activeLevelSuffix);
        out += itemTag(openPiece, port, pulseWidthSuffix) + formatUnsigned(item->getPulseWidth()) +
               itemTag(closePiece, port, pulseWidthSuffix);
        out += itemTag(openPiece, port, antennaSelectorSuffix) + antennas +
               itemTag(closePiece, port, antennaSelectorSuffix);
    }
    return out + sectionClose;
}

std::string BasicGPOSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

std::shared_ptr<INTERFACES::IGPOSettings> BasicGPOSettings::clone() { return std::make_shared<BasicGPOSettings>(*this); }

std::shared_ptr<ResponseError> BasicGPOSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // The other applications drive the outputs themselves; only free set-ups and the
    // arch configure them item by item.
    if (!capabilities || !(capabilities->isBasic() || capabilities->isArch())) {
        return nullptr;
    }
    const auto outputs = static_cast<std::uint32_t>(capabilities->getNumGpos());
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        if (static_cast<std::uint32_t>(item->getPort()) > outputs) {
            return settingsError("GPO error");
        }
        if (static_cast<std::uint32_t>(item->getMode()) > MAX_GPO_MODE) {
            return settingsError("GPO type error");
        }
        const int width = item->getPulseWidth();
        if (width < 50 || width > 9999) {
            return settingsError("GPO pulse width error");
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
