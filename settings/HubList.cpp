/*
 * Keeps hub states in one vector and holds the mutex for the whole of each call, so a lookup sees
 * the list either before or after an append, not halfway through one.
 */
#include "settings/HubList.h"

namespace GLOBAL {

namespace {
constexpr int HUB_CONNECTED = 2;
}

void HubList::add(std::shared_ptr<INTERFACES::IHubSettings> hub) {
    std::lock_guard<std::mutex> guard(mutex);
    hubs.push_back(std::move(hub));
}

void HubList::clear() {
    std::lock_guard<std::mutex> guard(mutex);
    hubs.clear();
}

std::vector<std::shared_ptr<INTERFACES::IHubSettings>> HubList::get(bool keep) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!keep) {
        hubs.clear();
        return {};
    }
    // The returned copy is built before the guard unlocks, so a later add() cannot disturb a
    // caller's loop. The hub objects stay shared.
    return hubs;
}

bool HubList::isConnected(int hubId) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& hub : hubs) {
        // add() stores pointers unchecked, so an empty one can be listed and must be skipped
        // first.
        if (hub && hub->getHubId() == hubId && hub->getConnected() == HUB_CONNECTED) {
            return true;
        }
    }
    return false;
}

}  // namespace GLOBAL
