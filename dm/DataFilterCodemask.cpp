/*
 * Decides for each tag read whether it goes on to the next worker, by holding its EPC text against
 * an ordered list of rules. setContext builds that list from the filter settings, with the masks
 * in lower case and a closing rule where one is needed; push asks passes about each read and
 * simply returns on the ones it refuses. The list has no lock, so setContext must be done before
 * reads arrive.
 */
#include "dm/DataFilterCodemask.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IDataFilterSettings.h"

namespace DM_Subsystem {

namespace {

// Antenna numbers start at 1 and the flags at index 0, so antenna 3 reads flag 2. Zero, negative
// numbers and numbers past the last flag select nothing.
bool selects(const GLOBAL::SwCodemask& rule, int antenna) {
    return antenna >= 1 && static_cast<std::size_t>(antenna) <= rule.antennas.size() &&
           rule.antennas[static_cast<std::size_t>(antenna) - 1];
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
// which a plain char can hold.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Over the length of the shorter text; an empty mask or EPC matches. The mask is in lower
// case already (setContext); hex digits of either case match.
bool matches(const std::string& mask, std::string_view epc) {
    const std::size_t n = std::min(mask.size(), epc.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i] != '?' && mask[i] != lower(epc[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void DataFilterCodemask::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    context = value;
    // Emptied first, so that with no context, no filter section or no enabled rule the list stays
    // empty and every read passes.
    rules.clear();
    const std::shared_ptr<INTERFACES::IDataFilterSettings> filter = context ? context->getDataFilterSettings() : nullptr;
    if (filter) {
        const std::vector<GLOBAL::SwCodemask> section = filter->getSwCodemasks();
        const bool anyEnabled =
            std::any_of(section.begin(), section.end(), [](const GLOBAL::SwCodemask& rule) { return rule.enable; });
        if (anyEnabled) {
            rules = section;
            // Masks are kept as typed; they are compared on their hex digits, whatever the case.
            for (GLOBAL::SwCodemask& rule : rules) {
                std::transform(rule.mask.begin(), rule.mask.end(), rule.mask.begin(), lower);
            }
            // Include rules mean "only these" on their antennas: what matches none of them
            // there is dropped by a last rule that matches everything.
            GLOBAL::SwCodemask closing;
            closing.enable = true;
            closing.mode = 0;
            closing.mask = "?";
            closing.antennas.clear();
            bool anyInclude = false;
            for (const GLOBAL::SwCodemask& rule : section) {
                if (!rule.enable || rule.mode != 1) {
                    continue;
                }
                anyInclude = true;
                // Grows to the longest include rule. Flags {1,0} and {0,0,1} give {1,0,1}, so the
                // closing rule leaves antenna 2 alone.
                if (closing.antennas.size() < rule.antennas.size()) {
                    closing.antennas.resize(rule.antennas.size(), false);
                }
                for (std::size_t k = 0; k < rule.antennas.size(); ++k) {
                    if (rule.antennas[k]) {
                        closing.antennas[k] = true;
                    }
                }
            }
            if (anyInclude) {
                // Must stay last: the first match decides, so further forward it would drop reads
                // that a later include rule passes.
                rules.push_back(std::move(closing));
            }
        }
    }
    FilteredDMWorker::setContext(std::move(value));
}

bool DataFilterCodemask::passes(const std::shared_ptr<INTERFACES::IEPC>& read) const {
    if (!read) {
        return true;
    }
    // Declared out here because the view below may point into it for the whole loop.
    std::string copy;
    const auto* own = dynamic_cast<const GLOBAL::ResponseEPC*>(read.get());
    if (own == nullptr) {
        copy = read->getEpc();
    }
    const std::string_view epc = own != nullptr ? own->epcRef() : std::string_view(copy);
    const int antenna = read->getAntenna();
    // With an exclude rule "30?4" ahead of an include rule "30", EPC "3014" is dropped and "3025"
    // passes; in the other order both would pass.
    for (const GLOBAL::SwCodemask& rule : rules) {
        if (!rule.enable || !selects(rule, antenna)) {
            continue;
        }
        if (matches(rule.mask, epc)) {
            return rule.mode == 1;
        }
    }
    return true;
}

void DataFilterCodemask::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (message && message->getType() == GLOBAL::RESPONSE_EPC) {
        const auto read = std::dynamic_pointer_cast<INTERFACES::IEPC>(message);
        if (read && !passes(read)) {
            return;
        }
    }
    FilteredDMWorker::push(message);
}

}  // namespace DM_Subsystem
