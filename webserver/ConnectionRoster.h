#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Web {

// The web server's open connections by address, in the order they were accepted, and the
// rule that keeps them within bounds: at most `capacity` in all and `perAddress` from one
// address. When the server is full, a newcomer from an address that holds fewer than the
// most crowded address is served: the most crowded addresses give up their oldest idle
// connection, or, while they hold more than one each, their oldest connection of any kind.
// A newcomer from an address as crowded as any takes the place of its own address's oldest
// idle connection. Otherwise it is refused, unless it may take an idle place anywhere (the
// logged-in user on a websocket route, where idle means without a login): then the most
// crowded address that holds an idle connection gives up its oldest one. So nobody takes
// more than the most crowded address gives up, and a crowd of addresses with one connection
// each only ever loses connections that wait for their client.
//
// `Key` names a connection (ordered, copyable). Threads: one (the server's I/O thread).
template <typename Key>
class ConnectionRoster {
public:
    ConnectionRoster(std::size_t capacity, std::size_t perAddress) : capacity(capacity), perAddressCap(perAddress) {}

    struct Admission {
        bool admitted = false;
        // Closed first, when the server is full; then the newcomer has its place.
        std::optional<Key> givingWay;
        std::string givingWayAddress;
        std::size_t givingWayHeld = 0;  // connections its address held
        bool givingWayIdle = false;
    };

    // Whether a connection from `address` may be opened, and which connection gives way for
    // it. `idle(key)` is true for a connection that may give way to it (one that only waits
    // for its client); with `idleAnywhere`, when the rule above finds none, any idle one may.
    template <typename IdleTest>
    Admission admit(const std::string& address, IdleTest idle, bool idleAnywhere = false) const {
        Admission admission;
        const std::size_t own = holds(address);
        if (own >= perAddressCap || capacity == 0) {
            return admission;
        }
        if (inOrder.size() < capacity) {
            admission.admitted = true;
            return admission;
        }
        std::size_t most = 0;
        for (const auto& entry : counts) {
            most = std::max(most, entry.second);
        }
        const bool fromOthers = own < most;
        const auto gives = [&](const std::string& holder) { return fromOthers ? holds(holder) == most : holder == address; };
        const Entry* oldest = nullptr;
        const Entry* oldestIdle = nullptr;
        for (const auto& entry : inOrder) {
            if (!gives(entry.second.address)) continue;
            if (oldest == nullptr) oldest = &entry.second;
            if (idle(entry.second.key)) {
                oldestIdle = &entry.second;
                break;
            }
        }
        const Entry* chosen = oldestIdle != nullptr ? oldestIdle : (fromOthers && most > 1 ? oldest : nullptr);
        if (chosen == nullptr && idleAnywhere) {
            // In the order of the accepts: the first idle one of the most crowded address.
            for (const auto& entry : inOrder) {
                if (!idle(entry.second.key)) continue;
                if (oldestIdle == nullptr || holds(entry.second.address) > holds(oldestIdle->address)) {
                    oldestIdle = &entry.second;
                }
            }
            chosen = oldestIdle;
        }
        if (chosen == nullptr) {
            return admission;
        }
        admission.admitted = true;
        admission.givingWay = chosen->key;
        admission.givingWayAddress = chosen->address;
        admission.givingWayHeld = holds(chosen->address);
        admission.givingWayIdle = chosen == oldestIdle;
        return admission;
    }

    // Once admitted (and what gave way removed).
    void add(const Key& key, const std::string& address) {
        const std::uint64_t serial = ++accepted;
        inOrder.emplace(serial, Entry{key, address});
        serials.emplace(key, serial);
        ++counts[address];
    }
    // A connection that closed; one not listed is ignored.
    void remove(const Key& key) {
        const auto found = serials.find(key);
        if (found == serials.end()) {
            return;
        }
        const auto entry = inOrder.find(found->second);
        const auto count = counts.find(entry->second.address);
        if (--count->second == 0) {
            counts.erase(count);
        }
        inOrder.erase(entry);
        serials.erase(found);
    }

    std::size_t size() const { return inOrder.size(); }
    bool empty() const { return inOrder.empty(); }
    std::size_t holds(const std::string& address) const {
        const auto found = counts.find(address);
        return found != counts.end() ? found->second : 0;
    }
    // Every connection, oldest first.
    std::vector<Key> keys() const {
        std::vector<Key> all;
        all.reserve(inOrder.size());
        for (const auto& entry : inOrder) {
            all.push_back(entry.second.key);
        }
        return all;
    }

private:
    struct Entry {
        Key key;
        std::string address;
    };

    const std::size_t capacity;
    const std::size_t perAddressCap;
    std::map<std::uint64_t, Entry> inOrder;  // by the order of the accepts
    std::map<Key, std::uint64_t> serials;
    std::map<std::string, std::size_t> counts;
    std::uint64_t accepted = 0;
};

}  // namespace Web
