#include "webserver/WebsocketConnections.h"

#include <algorithm>

#include "webserver/HttpExchange.h"

void WebsocketConnections::add(const std::shared_ptr<Web::WebsocketClient>& client) {
    if (!client) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.client == client; }),
                  entries.end());
    entries.push_back({client, 0, false});
}

void WebsocketConnections::remove(const Web::WebsocketClient* client) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.client.get() == client; }),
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
    while (true) {
        std::shared_ptr<Web::WebsocketClient> newest;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (entries.empty()) {
                return kNotWritten;
            }
            const Entry& entry = entries.back();
            if (entry.closeSent || (skipFailed && entry.lastWriteResult == -1)) {
                return kNotWritten;
            }
            newest = entry.client;
        }
        const int result = newest->send(Web::kOpcodeText, text.data(), text.size());
        const bool gone = result == -1 && !newest->isOpen();
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) {
            // Gone before its close event dropped it: the record goes to the newest of those
            // that stay instead of being lost with it.
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const Entry& e) { return e.client == newest; }),
                          entries.end());
            continue;
        }
        for (Entry& entry : entries) {
            if (entry.client == newest) {
                entry.lastWriteResult = result;
            }
        }
        return result;
    }
}

int WebsocketConnections::lastWriteResult() const {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty() ? 0 : entries.back().lastWriteResult;
}

void WebsocketConnections::closeAll(std::uint16_t code) {
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    std::vector<std::shared_ptr<Web::WebsocketClient>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& entry : entries) {
            if (!entry.closeSent) {
                entry.closeSent = true;
                closing.push_back(entry.client);
            }
        }
    }
    for (const auto& client : closing) {
        client->send(Web::kOpcodeClose, payload, sizeof payload);
    }
}

void WebsocketConnections::answerClose(const std::shared_ptr<Web::WebsocketClient>& client, const char* payload,
                                       std::size_t length) {
    char answer[2] = {static_cast<char>(kNormalClosure >> 8), static_cast<char>(kNormalClosure & 0xff)};
    if (payload != nullptr && length >= 2) {
        answer[0] = payload[0];
        answer[1] = payload[1];
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& entry : entries) {
            if (entry.client == client) {
                if (entry.closeSent) {
                    return;  // this was the answer to our own close frame
                }
                entry.closeSent = true;
            }
        }
    }
    client->send(Web::kOpcodeClose, answer, sizeof answer);
}
