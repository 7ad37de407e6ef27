#include "web/WebsocketConnections.h"

#include <civetweb.h>

#include <algorithm>

void WebsocketConnections::add(mg_connection* connection) {
    if (connection == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.connection == connection; }),
                  entries.end());
    entries.push_back({connection, 0});
}

void WebsocketConnections::remove(const mg_connection* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.connection == connection; }),
                  entries.end());
}

bool WebsocketConnections::empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty();
}

std::size_t WebsocketConnections::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

int WebsocketConnections::writeToNewest(const std::string& text, bool skipFailed) {
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty()) {
        return kNotWritten;
    }
    Entry& newest = entries.back();
    if (skipFailed && newest.lastWriteResult == -1) {
        return kNotWritten;
    }
    newest.lastWriteResult =
        mg_websocket_write(newest.connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    return newest.lastWriteResult;
}

int WebsocketConnections::lastWriteResult() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty() ? 0 : entries.back().lastWriteResult;
}

void WebsocketConnections::closeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& entry : entries) {
        // Code 1001, going away.
        const char payload[2] = {'\x03', '\xe9'};
        mg_websocket_write(entry.connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof payload);
    }
}
