#pragma once

#include <memory>
#include <string>

#include "settings/IHubSettings.h"

namespace GLOBAL {

// Connection states and faults as the reader's hub configuration numbers them.
enum class HubConnectedState : int {
    Unknown = 0,
    Disconnected = 1,
    Connected = 2,
};

enum class HubFault : int {
    No_Fault = 0,
    RF_Power = 1,
    RF_Power_On_Hub_1 = 2,
    RF_Power_On_Hub_2 = 3,
    RF_Power_On_Hub_3 = 4,
    RF_Power_On_Hub_4 = 5,
    No_Init = 6,
    Serial_Overflow = 7,
    Disconnected = 8,
};

class BasicHubSettings : public INTERFACES::IHubSettings {
public:
    BasicHubSettings() = default;
    BasicHubSettings(const BasicHubSettings&) = default;
    BasicHubSettings& operator=(const BasicHubSettings&) = default;

    std::shared_ptr<INTERFACES::IHubSettings> clone() override;
    int getHubId() override { return hubId; }
    // 0 is no id: the id keeps its value.
    void setHubId(int value) override;
    int getConnected() override { return connected; }
    // Only the three known states are stored.
    void setConnected(int value) override;
    std::string getConnectedText() override;
    int getFault() override { return fault; }
    void setFault(int value) override { fault = value; }
    // Empty for a fault number the reader does not define.
    std::string getFaultText() override;

private:
    int hubId = 0;
    int connected = static_cast<int>(HubConnectedState::Connected);
    int fault = static_cast<int>(HubFault::Disconnected);
};

}  // namespace GLOBAL
