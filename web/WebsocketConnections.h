#pragma once

#include <mutex>
#include <string>
#include <vector>

struct mg_connection;

// The open clients of one websocket route, in the order they became ready. Records go to
// the newest one; when a client closes, only that client is dropped, so the others that are
// still open stay reachable (the newest of them takes over).
//
// Threads: civetweb's workers add and remove clients (ready and close events) while the
// route's sending thread writes. `mutex` guards `entries` and is held across a write, so
// a close event waits until a write on its connection has ended and civetweb never frees a
// connection that is being written to.
class WebsocketConnections {
public:
    // The result of a write when no client is open or the newest one is muted.
    static constexpr int kNotWritten = 0;

    // A client became ready: it is now the newest, with a clean write record.
    void add(mg_connection* connection);
    // A client closed: it is dropped; the others stay.
    void remove(const mg_connection* connection);
    bool empty() const;
    std::size_t size() const;

    // Writes `text` as one text frame to the newest open client and returns
    // mg_websocket_write's result (kNotWritten without a client). With `skipFailed`, a
    // client whose last write failed (-1) gets nothing more until it is ready again.
    int writeToNewest(const std::string& text, bool skipFailed);
    // The result of the last write on the newest client (0 before any).
    int lastWriteResult() const;
    // Sends a close frame to every open client (the clients then close, and their close
    // events follow on civetweb's workers).
    void closeAll();

private:
    struct Entry {
        mg_connection* connection;
        int lastWriteResult;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries;
};
