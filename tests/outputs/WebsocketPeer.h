#pragma once

// The python websocket peer (ws_peer.py, on Debian's python3-websockets) as a child
// process, and the reading of the events it prints.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace outputs_test {

class WebsocketPeer {
public:
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> argv{test_support::kPython, std::string(TAVELIN_TEST_DATA_DIR) + "/ws_peer.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // A server on `port` (0: a free one); port() is 0 when it did not start.
    static std::unique_ptr<WebsocketPeer> server(int port, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"server", std::to_string(port)};
        args.insert(args.end(), options.begin(), options.end());
        auto peer = std::make_unique<WebsocketPeer>(command(args));
        const std::string line = peer->next("port ", test_support::kHelperWaitMs);
        peer->listening = line.empty() ? 0 : std::stoi(line.substr(5));
        return peer;
    }
    // A client of `url`.
    static std::unique_ptr<WebsocketPeer> client(const std::string& url, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"client", url};
        args.insert(args.end(), options.begin(), options.end());
        return std::make_unique<WebsocketPeer>(command(args));
    }

    explicit WebsocketPeer(const std::vector<std::string>& argv) : process(argv) {}

    int port() const { return listening; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(listening) + "/"; }

    // The next printed line that starts with `prefix` (earlier other lines are skipped);
    // empty when none came within the time.
    std::string next(const std::string& prefix, int timeoutMs = test_support::kHelperWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return {};
            const std::string line = process.readLine(static_cast<int>(left));
            if (line.empty()) return {};
            seen.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
    }
    // The next line, whatever it is.
    std::string nextLine(int timeoutMs = test_support::kHelperWaitMs) { return next("", timeoutMs); }
    const std::vector<std::string>& lines() const { return seen; }
    void kill() { process.kill(); }

private:
    test_support::ChildProcess process;
    int listening = 0;
    std::vector<std::string> seen;
};

}  // namespace outputs_test
