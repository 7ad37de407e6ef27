#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "settings/IHubSettings.h"

namespace GLOBAL {

// The antenna-hub states of an RFID section. The reader link appends to it from its
// receive thread while the web API, the cloud connection and the reader link's other
// threads read it, so every operation takes `mutex`, which guards `hubs`. The hub objects
// are filled before they are added and only read afterwards.
//
// Hub states are run-time information: a copy of the section starts with an empty list.
class HubList {
public:
    HubList() = default;
    HubList(const HubList&) : HubList() {}
    HubList& operator=(const HubList&) = delete;

    void add(std::shared_ptr<INTERFACES::IHubSettings> hub);
    void clear();
    // keep: a copy of the list; otherwise the list is emptied and the answer is empty.
    std::vector<std::shared_ptr<INTERFACES::IHubSettings>> get(bool keep);
    // A listed hub with this id whose connection state is Connected (2).
    bool isConnected(int hubId);

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<INTERFACES::IHubSettings>> hubs;  // guarded by mutex
};

}  // namespace GLOBAL
