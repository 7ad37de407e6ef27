#pragma once

// A websocket route of the real web server that keeps its clients as they open and counts
// their closes, for tests to wait on; suites derive from it to record what else they need.
// The server calls it on a handler thread, the test reads it on its own: `mutex` guards
// every member.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "webserver/HttpExchange.h"

namespace test_support {

class KeepingWebsocketRoute : public Web::WebsocketRoute {
public:
    void handleReadyState(const std::shared_ptr<Web::WebsocketClient>& client) override {
        std::lock_guard<std::mutex> lock(mutex);
        clients.push_back(client);
        changed.notify_all();
    }
    void handleClose(const std::shared_ptr<Web::WebsocketClient>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++closes;
        changed.notify_all();
    }

    // The first client once it is open; null when none opened within 5 s.
    std::shared_ptr<Web::WebsocketClient> firstClient() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return !clients.empty(); });
        return clients.empty() ? nullptr : clients.front();
    }
    // True once `count` clients have closed, within the time.
    bool waitForCloses(int count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closes >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Web::WebsocketClient>> clients;
    int closes = 0;
};

}  // namespace test_support
