#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Web {
class WebsocketClient;
}

// The open clients of one websocket route, in the order they became ready. Records go to
// the newest one; when a client closes, only that client is dropped, so the others that are
// still open stay reachable (the newest of them takes over).
//
// Threads: the server's handler threads add and remove clients (ready and close events)
// while the route's sending thread writes. `mutex` guards `entries`; it is not held across
// a write, which may wait for a slow client (the entry keeps its client alive meanwhile).
class WebsocketConnections {
public:
    // The result of a write when no client is open or the newest one is muted.
    static constexpr int kNotWritten = 0;

    // A client became ready: it is now the newest, with a clean write record.
    void add(const std::shared_ptr<Web::WebsocketClient>& client);
    // A client closed: it is dropped; the others stay.
    void remove(const Web::WebsocketClient* client);
    bool empty() const;
    std::size_t size() const;

    // Writes `text` as one text frame to the newest open client and returns the client's
    // send result (kNotWritten without a client, -1 when it failed). With `skipFailed`, a
    // client whose last write failed (-1) gets nothing more until it is ready again. A client
    // found gone (its connection ended before its close event) is dropped and the text goes
    // to the newest of the others.
    int writeToNewest(const std::string& text, bool skipFailed);
    // The result of the last write on the newest client (0 before any).
    int lastWriteResult() const;
    // Sends a close frame with `code` to every open client (the clients answer it and
    // close, and their close events follow). 1000 when an output is switched off, 1001
    // when the program goes away.
    void closeAll(std::uint16_t code = kGoingAway);

    // A client sent a close frame (`payload` its body: status code and reason): it is
    // answered with the same status code (1000 when it gave none), unless a close frame
    // already went to it from this side. The caller then returns false from its data
    // callback, which ends the connection once the answer is sent.
    void answerClose(const std::shared_ptr<Web::WebsocketClient>& client, const char* payload, std::size_t length);

    static constexpr std::uint16_t kNormalClosure = 1000;
    static constexpr std::uint16_t kGoingAway = 1001;

private:
    struct Entry {
        std::shared_ptr<Web::WebsocketClient> client;
        int lastWriteResult;
        bool closeSent;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries;
};
