/*
 * Trims a context's antenna choices to the number of antennas the mode's view reports. That count
 * is read once and handed to two passes, first over the GPO items and then over the software
 * filters, which change the context in place. Both passes append to one list of notes, so GPO
 * notes come before filter notes. A section that is absent or already fits is left as it is and
 * adds no note.
 */
#include "modes/ModeSwitchFit.h"

#include "settings/Codemasks.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataFilterSettings.h"
#include "settings/IGPOItem.h"
#include "settings/IGPOSettings.h"

namespace GLOBAL {

namespace {

// "3", "3 and 4", "2, 3 and 4".
std::string listed(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

std::string dropped(const std::string& path, const char* what, const std::vector<int>& numbers, int low, int high) {
    return path + ": " + what + (numbers.size() == 1 ? " " : "s ") + listed(numbers) + " dropped, the mode reads with " +
           what + "s " + std::to_string(low) + " to " + std::to_string(high);
}

void fitGpoItems(INTERFACES::IContext& context, int antennas, std::vector<std::string>& notes) {
    const auto gpo = context.getGPOSettings();
    if (!gpo) return;
    for (const auto& item : gpo->getGPOItems()) {
        if (!item) continue;
        std::vector<int> kept;
        std::vector<int> outside;
        // Ports count from 1: with two antennas, a selector of 1, 3, 4 keeps 1 and reports 3 and
        // 4.
        for (int port : item->getAntennaSelector()) (port >= 1 && port <= antennas ? kept : outside).push_back(port);
        if (outside.empty()) continue;
        item->clearAntennaSelector();
        item->addAntennaSelector(kept);
        // The index comes from the item's port, not its place in the loop, so skipped null items
        // do not shift it.
        notes.push_back(dropped("gpo[" + std::to_string(item->getPort() - 1) + "].antennas", "antenna port", outside, 1,
                                antennas));
    }
}

void fitSoftwareFilters(INTERFACES::IContext& context, int antennas, std::vector<std::string>& notes) {
    const auto filter = context.getDataFilterSettings();
    if (!filter) return;
    std::vector<SwCodemask> masks = filter->getSwCodemasks();
    bool changed = false;
    for (std::size_t k = 0; k < masks.size(); ++k) {
        std::vector<int> outside;
        // Positions count from 0, so the first one outside equals the antenna count: with two
        // antennas, positions 2 and up are switched off. The list keeps its length.
        for (std::size_t position = static_cast<std::size_t>(antennas); position < masks[k].antennas.size(); ++position) {
            if (!masks[k].antennas[position]) continue;
            masks[k].antennas[position] = false;
            outside.push_back(static_cast<int>(position));
        }
        if (outside.empty()) continue;
        changed = true;
        notes.push_back(dropped("data_filtering.sw[" + std::to_string(k) + "].antenna", "antenna position", outside, 0,
                                antennas - 1));
    }
    if (!changed) return;
    // The edits were made on a copy, so the whole list is put back in its order, unchanged masks
    // included.
    filter->clearSwCodemasks();
    for (const SwCodemask& mask : masks) filter->addSwCodemask(mask);
}

}  // namespace

std::vector<std::string> fitToModeView(INTERFACES::IContext& context, const ContextCapabilities& view) {
    std::vector<std::string> notes;
    const int antennas = view.getMaxAntennas();
    // Without a positive count nothing is trimmed; a zero passed on would drop every port and
    // position.
    if (antennas <= 0) return notes;
    fitGpoItems(context, antennas, notes);
    fitSoftwareFilters(context, antennas, notes);
    return notes;
}

}  // namespace GLOBAL
