#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GLOBAL {

// The longest the name lookup and the connect to a peer may take together, for every
// transfer through libcurl (HTTP POST, FTP/FTPS/SFTP, the image download, the cloud's
// provisioning) and for the websocket client and the cloud's broker (each says how it
// counts): a name server or an address that does not answer ends the try after this.
constexpr std::chrono::milliseconds PEER_CONNECT_BOUND{10000};

// One name lookup (getaddrinfo) that nobody has to wait for: it runs on a thread of its own
// ("NameLookup"), which is never joined, so a name server that does not answer holds that
// thread alone, until the C library gives up by itself. Whoever asked waits as long as it
// chooses (wait(), with its own bound) or is told when it ends (the `done` callback), and
// leaves at once with cancel(); the thread then ends unseen. At most kMaxUnderWay lookups
// run at once: beyond that a lookup fails at once instead of starting one more thread.
//
// Threads: start(), wait() and cancel() from any thread; `done` runs on the lookup's thread,
// under `mutex`, so after cancel() has returned it neither runs nor will. `mutex` guards
// `finished`, `result` and `done`.
class NameLookup {
public:
    struct Address {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    struct Result {
        int error = 0;  // a getaddrinfo error (EAI_...), 0 for found
        std::vector<Address> addresses;
        // The error in words, for a log line.
        std::string errorText() const;
    };
    using Done = std::function<void(const Result&)>;

    static constexpr int kMaxUnderWay = 16;

    // Looks up `host` for `service` (a port number), addresses for TCP of any family.
    static std::shared_ptr<NameLookup> start(const std::string& host, const std::string& service, Done done = {});

    // True with `out` set once the lookup has ended; false when `timeout` passed first.
    bool wait(std::chrono::milliseconds timeout, Result& out);
    // The asker leaves: `done` is not called any more.
    void cancel();

    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;
    NameLookup() = default;

private:
    void finish(Result found);

    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    Result result;
    Done done;
};

}  // namespace GLOBAL
