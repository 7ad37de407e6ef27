/*
 * Keeps the data filter section: the lock code filter values, the Gen2 select filters and the
 * software code masks. The plain values are described once in a field table that loading, saving
 * and checking share, while the two mask lists are handled by hand because their element names
 * carry a position number. Setters drop a value they do not accept and keep the old one without
 * reporting it. Loading writes mask entries directly, past the setters, so check() has to run on a
 * loaded section before its masks are relied on.
 */
#include "settings/BasicDataFilterSettings.h"

#include <cstdint>

#include "core/Response.h"
#include "settings/ContextCapabilities.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

// Used for both writing and looking up the section, so changing it would make settings already
// stored under the old name unreadable.
const std::string BasicDataFilterSettings::SECTION_NAME = "DataFilterSettings";

namespace {

// One comparison covers both ends of a range that starts at 0: a negative value wraps to a large
// unsigned one, so -1 becomes 4294967295 and counts as above 495.
bool isAbove(int value, std::uint32_t limit) { return static_cast<std::uint32_t>(value) > limit; }

std::shared_ptr<ResponseError> failure(const char* message) { return std::make_shared<ResponseError>(message); }

// Default entries never change; the numbered getters answer from this one when the list
// is too short.
const Gen2Codemask DEFAULT_GEN2_CODEMASK{};

namespace DataFilterElements {
// Indexed elements: the name is followed by the entry's position plus one.
const std::string ENABLE_GEN2_CODEMASK = "enable_gen2_codemask_";
const std::string GEN2_CODEMASK_ENCODING = "gen2_codemask_encoding_";
const std::string GEN2_CODEMASK = "gen2_codemask_";
const std::string GEN2_CODEMASK_BIT_POINTER = "gen2_codemask_bit_pointer_";
const std::string GEN2_CODEMASK_MODE = "gen2_codemask_mode_";
const std::string ENABLE_SW_CODEMASK = "enable_sw_codemask_";
const std::string SW_CODEMASK = "sw_codemask_";
const std::string SW_CODEMASK_MODE = "sw_codemask_mode_";
const std::string SW_CODEMASK_ANTENNA = "sw_codemask_antenna_";

// Positions in element names start at 1, so "sw_codemask_" with 1 gives "sw_codemask_1".
std::string indexedName(const std::string& base, std::size_t n) { return base + std::to_string(n); }

// The value goes in unchanged, so free text must be escaped by the caller, as codemasksToXML()
// does with the masks.
std::string indexedElement(const std::string& base, std::size_t n, const std::string& value) {
    const std::string name = indexedName(base, n);
    return "<" + name + ">" + value + "</" + name + ">";
}
}  // namespace DataFilterElements

}  // namespace

// The parentheses give element counts: one software entry and two Gen2 entries, the two that the
// numbered getters and setters address.
BasicDataFilterSettings::BasicDataFilterSettings() : SwCodemasks(1), Gen2Codemasks(2) {}

// The table is built on the first call and then shared by all instances; it holds member pointers,
// not values. The setter for the lock code mode takes any number, so its 0 to 2 range is kept by
// check() through this table.
const SettingsFields<BasicDataFilterSettings>& BasicDataFilterSettings::fields() {
    using F = SettingsField<BasicDataFilterSettings>;
    using S = BasicDataFilterSettings;
    static const SettingsFields<S> list = {
        F::unsignedInt("lock_code_mode", &S::LockCodeMode, &S::setLockCodeMode).range(0, 2, "Lock code mode error"),
        F::unsignedInt("number_of_reading_windows", &S::NumberOfReadingWindows, &S::setNumberOfReadingWindows)
            .range(0, MAX_READING_WINDOWS, "Number of reading windows error"),
        F::unsignedInt("time_window_duration", &S::TimeWindowDuration, &S::setTimeWindowDuration)
            .range(1, MAX_TIME_WINDOW, "Time window duration error"),
    };
    return list;
}

std::shared_ptr<INTERFACES::IDataFilterSettings> BasicDataFilterSettings::clone() {
    // Both lists hold their entries by value, so the copy shares no entry with the original.
    return std::make_shared<BasicDataFilterSettings>(*this);
}

std::string BasicDataFilterSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(SECTION_NAME, tag, doc);
}

void BasicDataFilterSettings::setNumberOfReadingWindows(int value) {
    if (value >= 0 && value <= MAX_READING_WINDOWS) {
        NumberOfReadingWindows = value;
    }
}

void BasicDataFilterSettings::setTimeWindowDuration(int value) {
    if (value >= 1 && value <= MAX_TIME_WINDOW) {
        TimeWindowDuration = value;
    }
}

// The result refers to the list entry itself or to the shared default. Use it at once, because
// adding or clearing entries can leave it dangling.
const Gen2Codemask& BasicDataFilterSettings::gen2(std::size_t index) const {
    return index < Gen2Codemasks.size() ? Gen2Codemasks[index] : DEFAULT_GEN2_CODEMASK;
}

// The pointer leads into the vector and is good only until the list changes; the setters use it
// immediately and do not keep it.
Gen2Codemask* BasicDataFilterSettings::gen2Entry(std::size_t index) {
    return index < Gen2Codemasks.size() ? &Gen2Codemasks[index] : nullptr;
}

void BasicDataFilterSettings::setGen2Enable(std::size_t index, bool value) {
    if (Gen2Codemask* entry = gen2Entry(index)) {
        entry->enable = value;
    }
}

// Only the encoding changes here. The mask already stored stays as it is, and check() later tests
// the two together if the entry is enabled.
void BasicDataFilterSettings::setGen2Encoding(std::size_t index, int value) {
    if (value != 0 && value != 1) {
        return;
    }
    if (Gen2Codemask* entry = gen2Entry(index)) {
        entry->encoding = value;
    }
}

// The length limit follows the entry's current encoding, so set the encoding first. A text of 126
// characters is dropped under encoding 0 (limit 124) but stored under encoding 1 (limit 128). An
// empty text is dropped too, so this setter cannot clear a mask.
void BasicDataFilterSettings::setGen2Mask(std::size_t index, const std::string& value) {
    Gen2Codemask* entry = gen2Entry(index);
    if (entry == nullptr) {
        return;
    }
    const std::size_t limit = entry->encoding == 0 ? MAX_HEX_MASK : MAX_BINARY_MASK;
    if (!value.empty() && value.size() <= limit) {
        entry->mask = value;
    }
}

void BasicDataFilterSettings::setGen2BitPointer(std::size_t index, int value) {
    // The highest pointer, 495, is the last bit position of a 496-bit mask counted from 0.
    if (value < 0 || value > MAX_BIT_POINTER) {
        return;
    }
    if (Gen2Codemask* entry = gen2Entry(index)) {
        entry->bitPointer = value;
    }
}

void BasicDataFilterSettings::setGen2Mode(std::size_t index, int value) {
    if (Gen2Codemask* entry = gen2Entry(index)) {
        entry->mode = value;
    }
}

int BasicDataFilterSettings::load(const tinyxml2::XMLDocument* doc) {
    loadSettingsFields(*this, fields(), doc);
    loadGen2Codemasks(doc);
    loadSwCodemasks(doc);
    return 0;
}

// The list keeps its length (the reader's select-filter count); the entries take the
// stored values as they are, and check() reports those that are out of range.
void BasicDataFilterSettings::loadGen2Codemasks(const tinyxml2::XMLDocument* doc) {
    using namespace DataFilterElements;
    for (std::size_t k = 0; k < Gen2Codemasks.size(); ++k) {
        const std::size_t n = k + 1;
        const int enable = getInt(indexedName(ENABLE_GEN2_CODEMASK, n), doc);
        // A missing enable element reads as -1, which keeps it apart from a stored 0 for off.
        // Reading stops here, and this entry and those after it keep their present values: with
        // two entries and only number 1 in the document, the second is untouched.
        if (enable == -1) {
            return;
        }
        Gen2Codemask& entry = Gen2Codemasks[k];
        entry.enable = enable != 0;
        entry.encoding = getInt(indexedName(GEN2_CODEMASK_ENCODING, n), doc);
        entry.mode = getInt(indexedName(GEN2_CODEMASK_MODE, n), doc);
        entry.bitPointer = getInt(indexedName(GEN2_CODEMASK_BIT_POINTER, n), doc);
        entry.mask = getText(indexedName(GEN2_CODEMASK, n), doc);
    }
}

// The stored list replaces the current one; it ends at the first index without an
// enable element.
void BasicDataFilterSettings::loadSwCodemasks(const tinyxml2::XMLDocument* doc) {
    using namespace DataFilterElements;
    // Cleared before the first lookup, so a document without software masks leaves an empty list,
    // not the default entry from the constructor.
    SwCodemasks.clear();
    for (std::size_t n = 1;; ++n) {
        const int enable = getInt(indexedName(ENABLE_SW_CODEMASK, n), doc);
        if (enable == -1) {
            return;
        }
        SwCodemask record;
        record.enable = enable != 0;
        record.mask = getText(indexedName(SW_CODEMASK, n), doc);
        record.mode = getInt(indexedName(SW_CODEMASK_MODE, n), doc);
        record.antennas = parseFlagDigits(getText(indexedName(SW_CODEMASK_ANTENNA, n), doc));
        SwCodemasks.push_back(std::move(record));
    }
}

std::string BasicDataFilterSettings::toXML() {
    return "<" + SECTION_NAME + ">" + settingsFieldsToXML(*this, fields()) + codemasksToXML() + "</" + SECTION_NAME +
           ">";
}

// Disabled entries are written as well, which keeps the numbering free of gaps. Both loaders stop
// at the first missing number, so skipping an entry would lose those behind it.
std::string BasicDataFilterSettings::codemasksToXML() const {
    using namespace DataFilterElements;
    std::string xml;
    for (std::size_t k = 0; k < Gen2Codemasks.size(); ++k) {
        const std::size_t n = k + 1;
        const Gen2Codemask& entry = Gen2Codemasks[k];
        xml += indexedElement(ENABLE_GEN2_CODEMASK, n, formatBool(entry.enable));
        xml += indexedElement(GEN2_CODEMASK_ENCODING, n, formatUnsigned(entry.encoding));
        xml += indexedElement(GEN2_CODEMASK, n, escapeXml(entry.mask));
        xml += indexedElement(GEN2_CODEMASK_BIT_POINTER, n, formatUnsigned(entry.bitPointer));
        xml += indexedElement(GEN2_CODEMASK_MODE, n, formatUnsigned(entry.mode));
    }
    for (std::size_t k = 0; k < SwCodemasks.size(); ++k) {
        const std::size_t n = k + 1;
        const SwCodemask& record = SwCodemasks[k];
        xml += indexedElement(ENABLE_SW_CODEMASK, n, formatBool(record.enable));
        xml += indexedElement(SW_CODEMASK, n, escapeXml(record.mask));
        xml += indexedElement(SW_CODEMASK_MODE, n, formatUnsigned(record.mode));
        xml += indexedElement(SW_CODEMASK_ANTENNA, n, formatFlagDigits(record.antennas));
    }
    return xml;
}

// Returns the first error found, or null when all rules hold: the table's ranges, then software
// masks, then Gen2 entries, then the reader's filter count. Null capabilities are accepted.
std::shared_ptr<ResponseError> BasicDataFilterSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (auto error = checkSettingsFields(*this, fields())) {
        return error;
    }
    for (const SwCodemask& record : SwCodemasks) {
        if (record.enable && record.mask.size() > MAX_HEX_MASK) {
            return failure("Software codemask error");
        }
    }
    for (const Gen2Codemask& entry : Gen2Codemasks) {
        // A disabled entry may hold any mask or pointer without blocking the section.
        if (!entry.enable) {
            continue;
        }
        if (entry.mask.size() > MAX_HEX_MASK || !isCodemaskText(entry.encoding, entry.mask)) {
            return failure("Gen2 codemask error");
        }
        // This also catches the -1 that loading stores when the pointer element is missing.
        if (isAbove(entry.bitPointer, MAX_BIT_POINTER)) {
            return failure("Gen2 codemask bit pointer error");
        }
    }
    // An enabled filter past the reader's select filters would never run. Capabilities
    // without the figure (no reader has answered yet) leave the rule out.
    const int supported = capabilities ? capabilities->getMaxSelectFiltersPerQuery() : 0;
    // Starts at the first entry beyond the reader's count: with 1 supported and 2 entries, only
    // index 1 is tested. With an unknown count it starts at the list's end, so the loop does not
    // run.
    for (std::size_t k = supported > 0 ? static_cast<std::size_t>(supported) : Gen2Codemasks.size();
         k < Gen2Codemasks.size(); ++k) {
        if (Gen2Codemasks[k].enable) {
            return failure("Gen2 codemask error");
        }
    }
    return nullptr;
}

}  // namespace GLOBAL
