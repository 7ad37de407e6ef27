/*
 * Holds the configuration of one output port as plain values, so a copy or clone shares nothing
 * with its source. Only the pulse width is filtered on the way in; port and mode are stored as
 * given and judged later by the section's check.
 */
#pragma once

#include <memory>
#include <vector>

#include "settings/IGPOItem.h"

namespace GLOBAL {

// One output port of the GPOSettings section; persisted by the section as
// gpo_N_mode, gpo_N_active_level, gpo_N_pulse_width and gpo_N_antenna_selector.
class BasicGPOItem : public INTERFACES::IGPOItem {
public:
    BasicGPOItem() = default;
    explicit BasicGPOItem(int port) : port(port) {}
    BasicGPOItem(const BasicGPOItem&) = default;
    BasicGPOItem& operator=(const BasicGPOItem&) = default;
    ~BasicGPOItem() override = default;

    std::shared_ptr<INTERFACES::IGPOItem> clone() override;
    int getPort() const override { return port; }
    void setPort(int value) override { port = value; }
    int getMode() const override { return mode; }
    void setMode(int value) override { mode = value; }
    bool getActiveLevel() const override { return activeLevel; }
    void setActiveLevel(bool value) override { activeLevel = value; }
    int getPulseWidth() const override { return pulseWidth; }
    // Accepts 50 to 9999 ms; other values are ignored.
    void setPulseWidth(int value) override;
    std::vector<int> getAntennaSelector() const override { return antennaSelector; }
    // Merges into the present selection and leaves it sorted without duplicates: adding 3, 1 to 1,
    // 2 gives 1, 2, 3. To replace the selection, call clearAntennaSelector first, as the section's
    // load does.
    void addAntennaSelector(const std::vector<int>& antennas) override;
    void clearAntennaSelector() override { antennaSelector.clear(); }

private:
    int port = 1;
    int mode = 0;
    bool activeLevel = false;
    int pulseWidth = 50;
    std::vector<int> antennaSelector;
};

}  // namespace GLOBAL
