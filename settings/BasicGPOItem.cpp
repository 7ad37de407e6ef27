#include "settings/BasicGPOItem.h"

#include <algorithm>
#include <cstdint>

namespace GLOBAL {

std::shared_ptr<INTERFACES::IGPOItem> BasicGPOItem::clone() { return std::make_shared<BasicGPOItem>(*this); }

void BasicGPOItem::setPulseWidth(int value) {
    const auto width = static_cast<std::uint32_t>(value);
    if (width >= 50 && width <= 9999) {
        pulseWidth = value;
    }
}

void BasicGPOItem::addAntennaSelector(const std::vector<int>& antennas) {
    // The selection is a set of ports: kept in ascending order, each port once, however it
    // was given (a stored file, a document).
    antennaSelector.insert(antennaSelector.end(), antennas.begin(), antennas.end());
    std::sort(antennaSelector.begin(), antennaSelector.end());
    antennaSelector.erase(std::unique(antennaSelector.begin(), antennaSelector.end()), antennaSelector.end());
}

}  // namespace GLOBAL
