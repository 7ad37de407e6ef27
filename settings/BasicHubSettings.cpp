/*
 * Guards changes to a hub's id and connection state, and turns the stored state and fault codes
 * into text. A refused value leaves the old one in place without any report.
 */
#include "settings/BasicHubSettings.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::IHubSettings> BasicHubSettings::clone() { return std::make_shared<BasicHubSettings>(*this); }

void BasicHubSettings::setHubId(int value) {
    if (value != 0) {
        hubId = value;
    }
}

// Relies on Unknown being the lowest and Connected the highest state; one added outside them would
// be refused here.
void BasicHubSettings::setConnected(int value) {
    if (value >= static_cast<int>(HubConnectedState::Unknown) && value <= static_cast<int>(HubConnectedState::Connected)) {
        connected = value;
    }
}

std::string BasicHubSettings::getConnectedText() {
    switch (static_cast<HubConnectedState>(connected)) {
        case HubConnectedState::Unknown:
            return "Unknown";
        case HubConnectedState::Connected:
            return "Connected";
        default:
            return "Disconnected";
    }
}

std::string BasicHubSettings::getFaultText() {
    // Texts as the web page and the cloud show them; "Disconected" is what they expect.
    static const char* const texts[] = {
        "No_Fault",          "RF_Power",          "RF_Power_On_Hub_1", "RF_Power_On_Hub_2", "RF_Power_On_Hub_3",
        "RF_Power_On_Hub_4", "No_Init",           "Serial_Overflow",   "Disconected",
    };
    // The code indexes the table directly, so the texts must keep their order: 2 gives
    // RF_Power_On_Hub_1, while -1 or 9 gives an empty string.
    if (fault < 0 || fault >= static_cast<int>(sizeof(texts) / sizeof(texts[0]))) {
        return std::string();
    }
    return texts[fault];
}

}  // namespace GLOBAL
