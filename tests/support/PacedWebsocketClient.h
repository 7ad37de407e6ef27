#pragma once

// A websocket client whose reading the test paces, on a thread of its own: so many bytes a
// second (a program or a link that reads slowly but steadily), none (a pause), or as fast
// as it can. It reads what the rate allows since it began, so a moment it was held up is
// made good after. Its receive buffer is small (PausedWebsocketClient), so what it does not
// read waits at the server. It keeps the text frames it got and the close frame's code and
// reason, and tells when its connection ended.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PausedWebsocketClient.h"

namespace test_support {

class PacedWebsocketClient {
public:
    static constexpr std::size_t kFull = SIZE_MAX;

    PacedWebsocketClient(int port, const std::string& route, const std::string& source,
                         std::size_t bytesPerSecond, const std::string& extraHeaders = "")
        : socket(port, route, source, extraHeaders), rate(bytesPerSecond) {
        if (socket.isOpen()) reader = std::thread([this] { read(); });
    }
    ~PacedWebsocketClient() {
        running = false;
        if (reader.joinable()) reader.join();
    }
    PacedWebsocketClient(const PacedWebsocketClient&) = delete;
    PacedWebsocketClient& operator=(const PacedWebsocketClient&) = delete;

    bool isOpen() const { return socket.isOpen(); }
    const std::string& answer() const { return socket.answer(); }

    // From now on reads `bytesPerSecond` (0: nothing, kFull: all it can).
    void pace(std::size_t bytesPerSecond) {
        std::lock_guard<std::mutex> lock(mutex);
        rate = bytesPerSecond;
        paceStart = std::chrono::steady_clock::now();
        takenSincePace = 0;
    }
    // The text frames it got, from the `from`th on.
    std::vector<std::string> texts(std::size_t from = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return from < received.size() ? std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(from),
                                                                 received.end())
                                      : std::vector<std::string>();
    }
    // Whether its connection ended (all it was sent is read), and the close frame it got:
    // code 0 without one.
    bool ended() const { return over.load(); }
    int closeCode() {
        std::lock_guard<std::mutex> lock(mutex);
        return code;
    }
    std::string closeReason() {
        std::lock_guard<std::mutex> lock(mutex);
        return reason;
    }
    std::chrono::steady_clock::time_point endedAt() {
        std::lock_guard<std::mutex> lock(mutex);
        return endTime;
    }

private:
    void read() {
        while (running.load()) {
            std::size_t allowed = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (rate == kFull) {
                    allowed = 65536;
                } else {
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count();
                    const auto due = static_cast<std::size_t>(seconds * static_cast<double>(rate));
                    allowed = due > takenSincePace ? due - takenSincePace : 0;
                }
            }
            if (allowed == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const long got = socket.readUpTo(allowed, 10);
            std::lock_guard<std::mutex> lock(mutex);
            if (got > 0) takenSincePace += static_cast<std::size_t>(got);
            int opcode = 0;
            std::string payload;
            while (socket.nextFrame(opcode, payload)) {
                if (opcode == 0x1) received.push_back(std::move(payload));
                if (opcode == 0x8) {
                    code = socket.closeCode();
                    reason = socket.closeReason();
                }
            }
            if (got < 0) {
                endTime = std::chrono::steady_clock::now();
                over = true;
                return;
            }
        }
    }

    PausedWebsocketClient socket;
    std::mutex mutex;
    std::size_t rate;
    std::chrono::steady_clock::time_point paceStart = std::chrono::steady_clock::now();
    std::size_t takenSincePace = 0;
    std::vector<std::string> received;
    int code = 0;
    std::string reason;
    std::chrono::steady_clock::time_point endTime{};
    std::atomic<bool> over{false};
    std::atomic<bool> running{true};
    std::thread reader;
};

}  // namespace test_support
