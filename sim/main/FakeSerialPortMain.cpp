// tavelin-serial-sim <port path> <record file>: the reader's serial port as a development
// machine has it; see sim/FakeSerialPort.h. Says "serial port stand-in at <port path>" once
// the link is there, and runs until SIGTERM or SIGINT, which remove the link.

#include <signal.h>

#include <atomic>
#include <iostream>
#include <string>

#include "sim/FakeSerialPort.h"

namespace {

std::atomic<bool> stopping{false};

void stop(int) { stopping.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <port path> <record file>" << std::endl;
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = stop;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    SIM::FakeSerialPort port;
    std::string error;
    if (!port.open(argv[1], error)) {
        std::cerr << "tavelin-serial-sim: " << error << std::endl;
        return 1;
    }
    std::cout << "serial port stand-in at " << argv[1] << std::endl;
    if (!port.record(argv[2], stopping, error)) {
        std::cerr << "tavelin-serial-sim: " << error << std::endl;
        return 1;
    }
    return 0;
}
