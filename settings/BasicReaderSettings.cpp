#include "settings/BasicReaderSettings.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>

#include "settings/CapabilityRules.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

namespace {

// Limits of the 16-bit LLRP fields these values fill.
constexpr std::uint32_t MAX_16BIT = 65535;
constexpr std::uint32_t MAX_SESSION = 3;
constexpr std::uint32_t MAX_FREQUENCY_MODE = 2;

bool atMost(int value, std::uint32_t limit) { return static_cast<std::uint32_t>(value) <= limit; }

}  // namespace

BasicReaderSettings::BasicReaderSettings()
    : frequencyChannel{{1, 865700}, {2, 866300}, {3, 866900}, {4, 867500}} {}

void BasicReaderSettings::setTagReportSize(int value) {
    if (atMost(value, MAX_16BIT)) {
        tagReportSize = value;
    }
}

void BasicReaderSettings::setSession(int value) {
    if (atMost(value, MAX_SESSION)) {
        session = value;
    }
}

void BasicReaderSettings::setPopulationEstimate(int value) {
    if (atMost(value, MAX_16BIT)) {
        populationEstimate = value;
    }
}

void BasicReaderSettings::setEmptyFieldTimeout(int value) {
    if (atMost(value, MAX_16BIT)) {
        emptyFieldTimeout = value;
    }
}

void BasicReaderSettings::setFieldPingPeriod(int value) {
    if (atMost(value, MAX_16BIT)) {
        fieldPingPeriod = value;
    }
}

void BasicReaderSettings::setFrequencyChannel(const ChannelList& channels) {
    frequencyChannel.clear();
    frequencyChannel.insert(frequencyChannel.end(), channels.begin(), channels.end());
}

void BasicReaderSettings::selectFrequencyChannels(const std::string& frequencies) {
    std::set<int> selection;
    std::istringstream in(frequencies);
    int frequency = 0;
    // Reading stops at the end or at the first item that is not a number.
    while (in >> frequency) {
        selection.insert(frequency);
    }
    frequencyChannel.erase(std::remove_if(frequencyChannel.begin(), frequencyChannel.end(),
                                          [&selection](const std::pair<int, int>& channel) {
                                              return selection.count(channel.second) == 0;
                                          }),
                           frequencyChannel.end());
}

void BasicReaderSettings::toggleSession() {
    if (session == 2) {
        session = 3;
    } else if (session == 3) {
        session = 2;
    }
}

int BasicReaderSettings::load(const tinyxml2::XMLDocument* doc) {
    int value = getInt(readerModeTag.open, doc);
    if (value != -1) {
        setReaderMode(value);
    }
    value = getInt(searchModeTag.open, doc);
    if (value != -1) {
        setSearchMode(value);
    }
    value = getInt(sessionTag.open, doc);
    if (value != -1) {
        setSession(value);
    }
    value = getInt(populationEstimateTag.open, doc);
    if (value != -1) {
        setPopulationEstimate(value);
    }
    // Configurations written before this flag existed lack the element; the reader's
    // estimation is on in them, so a missing element means on.
    setTagPopulationEstimationAlgorithm(getInt(tagPopulationEstimationAlgorithmTag.open, doc) != 0);
    value = getInt(enableLowDutyTag.open, doc);
    if (value != -1) {
        setEnableLowDuty(value != 0);
    }
    value = getInt(emptyFieldTimeoutTag.open, doc);
    if (value != -1) {
        setEmptyFieldTimeout(value);
    }
    value = getInt(fieldPingPeriodTag.open, doc);
    if (value != -1) {
        setFieldPingPeriod(value);
    }
    value = getInt(frequencyModeTag.open, doc);
    if (value != -1) {
        setFrequencyMode(value);
    }
    const std::string channels = getText(frequencyChannelTag.open, doc);
    if (!channels.empty()) {
        selectFrequencyChannels(channels);
    }
    value = getInt(tagReportSizeTag.open, doc);
    if (value != -1) {
        setTagReportSize(value);
    }
    // Likewise older configurations: a missing element means on.
    setIntAntMgmt(getInt(intAntMgmtTag.open, doc) != 0);
    setToggleSession(getInt(toggleSessionTag.open, doc) != 0);
    return 0;
}

std::string BasicReaderSettings::toXML() {
    std::string channels;
    for (const auto& channel : frequencyChannel) {
        if (!channels.empty()) {
            channels += ' ';
        }
        channels += formatUnsigned(channel.second);
    }
    return readerModeTag.wrap(formatUnsigned(readerMode)) + searchModeTag.wrap(formatUnsigned(searchMode)) +
           sessionTag.wrap(formatUnsigned(session)) + populationEstimateTag.wrap(formatUnsigned(populationEstimate)) +
           tagPopulationEstimationAlgorithmTag.wrap(formatBool(tagPopulationEstimationAlgorithm)) +
           enableLowDutyTag.wrap(formatBool(enableLowDuty)) +
           emptyFieldTimeoutTag.wrap(formatUnsigned(emptyFieldTimeout)) +
           fieldPingPeriodTag.wrap(formatUnsigned(fieldPingPeriod)) +
           frequencyModeTag.wrap(formatUnsigned(frequencyMode)) + frequencyChannelTag.wrap(channels) +
           tagReportSizeTag.wrap(formatUnsigned(tagReportSize)) + intAntMgmtTag.wrap(formatBool(intAntMgmt)) +
           toggleSessionTag.wrap(formatBool(toggleSessionEnabled));
}

std::string BasicReaderSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IReaderSettings> BasicReaderSettings::clone() {
    return std::make_shared<BasicReaderSettings>(*this);
}

std::shared_ptr<ResponseError> BasicReaderSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    bool modeKnown = false;
    if (capabilities) {
        for (const RfModeEntry& entry : capabilities->getRfModeTable()) {
            if (entry.modeIdentifier == readerMode) {
                modeKnown = true;
                break;
            }
        }
    }
    if (!modeKnown) {
        return settingsError("Reader mode error");
    }
    if (!atMost(session, MAX_SESSION)) {
        return settingsError("Session error");
    }
    if (!atMost(populationEstimate, MAX_16BIT)) {
        return settingsError("Population error");
    }
    if (!atMost(fieldPingPeriod, MAX_16BIT)) {
        return settingsError("Field ping period error");
    }
    if (!atMost(tagReportSize, MAX_16BIT)) {
        return settingsError("Report size error");
    }
    if (!atMost(frequencyMode, MAX_FREQUENCY_MODE)) {
        return settingsError("Frequency mode error");
    }
    if (frequencyMode == 2 && frequencyChannel.empty()) {
        return settingsError("Frequency channel list error");
    }
    return nullptr;
}

}  // namespace GLOBAL
