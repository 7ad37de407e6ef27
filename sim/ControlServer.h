#pragma once

#include <cstdint>
#include <string>

#include "core/Thread.h"

namespace SIM {

class ReaderSimulator;

// The simulator's control port: a TCP listener that reads one command per line and
// answers each with one line ("OK ..." or "ERR ..."), see docs/simulator.md. Clients are
// served one after the other on the thread "SimControl"; lines longer than 4 KiB are
// refused. Only binds to the address given (loopback by default).
class ControlServer {
public:
    explicit ControlServer(ReaderSimulator& simulator) : simulator(simulator) {}
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer() { stop(); }

    bool start(const std::string& address, std::uint16_t port, std::string& error);
    void stop();
    std::uint16_t getPort() const { return boundPort; }

private:
    void run();
    void serve(int fd);

    ReaderSimulator& simulator;
    int listenFd = -1;
    std::uint16_t boundPort = 0;
    GLOBAL::WorkerThread thread{"SimControl"};
};

}  // namespace SIM
