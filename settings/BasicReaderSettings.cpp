/*
 * Keeps the reader settings within their ranges, narrows the channel list to the frequencies in
 * use and checks the result against the reader's RF modes. Loading and writing both run on the
 * table in fields(), where the channel list is the special case: it is written as a text of
 * frequencies and read back as a selection from the list already held. The full channel list must
 * therefore be in place before load. Setters with a limit ignore a value beyond it, and check
 * tests most limits again before the settings are used.
 */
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

// A negative value becomes a huge unsigned number and fails the same comparison: with a limit of
// 3, -1 turns into 4294967295 and is refused, while 0 to 3 pass.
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

// The range is enforced here only; check has no rule for this value.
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

// Replaces the list and so undoes any earlier selection. Clearing first does no harm, because the
// getter hands out a copy and a caller cannot pass in this very list.
void BasicReaderSettings::setFrequencyChannel(const ChannelList& channels) {
    frequencyChannel.clear();
    frequencyChannel.insert(frequencyChannel.end(), channels.begin(), channels.end());
}

// Only narrows the list: a channel removed here returns only through setFrequencyChannel. With the
// four initial channels, "865700 866900" keeps channels 1 and 3. Frequencies that are not in the
// list are ignored, and a text without any number empties it.
void BasicReaderSettings::selectFrequencyChannels(const std::string& frequencies) {
    std::set<int> selection;
    std::istringstream in(frequencies);
    int frequency = 0;
    // Reading stops at the end or at the first item that is not a number.
    while (in >> frequency) {
        // Blanks separate the items. In "865700,866300" the comma ends the reading, so only 865700
        // is selected; a set makes repeated numbers harmless.
        selection.insert(frequency);
    }
    frequencyChannel.erase(std::remove_if(frequencyChannel.begin(), frequencyChannel.end(),
                                          [&selection](const std::pair<int, int>& channel) {
                                              // The second number of the pair is the frequency;
                                              // the first, the channel number, plays no part in
                                              // the match.
                                              return selection.count(channel.second) == 0;
                                          }),
                           frequencyChannel.end());
}

// Swaps 2 and 3 and leaves 0 and 1 as they are. It does not consult toggleSessionEnabled, so the
// caller decides whether to toggle.
void BasicReaderSettings::toggleSession() {
    if (session == 2) {
        session = 3;
    } else if (session == 3) {
        session = 2;
    }
}

const SettingsFields<BasicReaderSettings>& BasicReaderSettings::fields() {
    using F = SettingsField<BasicReaderSettings>;
    using S = BasicReaderSettings;
    static const SettingsFields<S> list = {
        F::unsignedInt("reader_mode", &S::readerMode, &S::setReaderMode),
        F::unsignedInt("search_mode", &S::searchMode, &S::setSearchMode),
        F::unsignedInt("session", &S::session, &S::setSession),
        F::unsignedInt("population_estimate", &S::populationEstimate, &S::setPopulationEstimate),
        // Configurations written before this flag existed lack the element; the reader's
        // estimation is on in them.
        F::flag("tag_population_estimation_algorithm", &S::tagPopulationEstimationAlgorithm,
                &S::setTagPopulationEstimationAlgorithm)
            .absentMeansOn(),
        F::flag("enable_low_duty", &S::enableLowDuty, &S::setEnableLowDuty),
        F::unsignedInt("empty_field_timeout", &S::emptyFieldTimeout, &S::setEmptyFieldTimeout),
        F::unsignedInt("field_ping_period", &S::fieldPingPeriod, &S::setFieldPingPeriod),
        F::unsignedInt("frequency_mode", &S::frequencyMode, &S::setFrequencyMode),
        // A stored list selects the channels in use from the reader's full list.
        F::derived("frequency_channel", &S::frequencyChannelText, &S::selectFrequencyChannels),
        F::unsignedInt("tag_report_size", &S::tagReportSize, &S::setTagReportSize),
        // Likewise older configurations: a missing element means on.
        F::flag("int_ant_mgmt", &S::intAntMgmt, &S::setIntAntMgmt).absentMeansOn(),
        F::flag("toggle_session", &S::toggleSessionEnabled, &S::setToggleSession).absentMeansOn(),
    };
    return list;
}

// Produces the form that selectFrequencyChannels reads. The initial list gives "865700 866300
// 866900 867500", and an empty list gives an empty text.
std::string BasicReaderSettings::frequencyChannelText() const {
    std::string channels;
    for (const auto& channel : frequencyChannel) {
        // Adds a blank before every frequency but the first, so the text has none at either end.
        if (!channels.empty()) {
            channels += ' ';
        }
        channels += formatUnsigned(channel.second);
    }
    return channels;
}

int BasicReaderSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string BasicReaderSettings::toXML() { return settingsFieldsToXML(*this, fields()); }

bool BasicReaderSettings::holdsSection(const tinyxml2::XMLDocument* doc) { return hasSettingsSection(RFID_SETTINGS_NAME, doc); }

std::string BasicReaderSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(RFID_SETTINGS_NAME, tag, doc);
}

std::shared_ptr<INTERFACES::IReaderSettings> BasicReaderSettings::clone() {
    return std::make_shared<BasicReaderSettings>(*this);
}

std::shared_ptr<ResponseError> BasicReaderSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    // Peers match the text's start; what follows says which mode was refused, and why.
    const std::vector<RfModeEntry> modes = capabilities ? capabilities->getRfModeTable() : std::vector<RfModeEntry>{};
    // Missing capabilities and an empty mode table end in the same error, because no mode can be
    // confirmed in either case.
    if (modes.empty()) {
        return settingsError("Reader mode error: the reader has reported no RF modes");
    }
    // The mode must equal an identifier the reader itself reported; its setter takes any number,
    // so this is where an unknown one is caught.
    const bool modeKnown = std::any_of(modes.begin(), modes.end(),
                                       [this](const RfModeEntry& entry) { return entry.modeIdentifier == readerMode; });
    if (!modeKnown) {
        return settingsError("Reader mode error: reader mode " + std::to_string(readerMode) +
                             " is not an RF mode of this reader");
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
    // The setter does not limit this value, so 3 or a negative number is refused here and not
    // earlier.
    if (!atMost(frequencyMode, MAX_FREQUENCY_MODE)) {
        return settingsError("Frequency mode error");
    }
    // Only mode 2 needs at least one channel. A selection that matched nothing in the list leaves
    // it empty and ends here.
    if (frequencyMode == 2 && frequencyChannel.empty()) {
        return settingsError("Frequency channel list error");
    }
    return nullptr;
}

}  // namespace GLOBAL
