#include "settings/BasicGPOItem.h"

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
    antennaSelector.insert(antennaSelector.end(), antennas.begin(), antennas.end());
}

}  // namespace GLOBAL
