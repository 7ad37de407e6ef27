// tavelin-reader-sim: a simulated reader LLRP server for the demo and end-to-end tests.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "sim/ControlServer.h"
#include "sim/ReaderSimulator.h"
#include "sim/TagSchedule.h"

namespace {

// Written by the signal handler and read by the loop in main(). A volatile sig_atomic_t is a type
// that a handler may portably set.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

void usage() {
    std::cerr << "usage: tavelin-reader-sim [--address A] [--port P] [--reader NAME] [--profile FILE]\n"
                 "                          [--tags FILE] [--schedule FILE] [--control-port P]\n"
                 "  --address       IPv4 address to listen on (127.0.0.1)\n"
                 "  --port          LLRP port (5084)\n"
                 "  --reader        built-in reader profile: etsi (default), fcc, etsi-upper, region13,\n"
                 "                  2port, no-auto-modes (see docs/simulator.md)\n"
                 "  --profile       reader profile file, key = value lines over the built-in one\n"
                 "  --tags          tag population, one tag per line as in the 'tag' command\n"
                 "  --schedule      scripted tag schedule, played from the start (see docs/simulator.md)\n"
                 "  --control-port  line-based control port on the same address (off)\n";
}

// Takes 0 to 65535 with nothing after the digits, and leaves `port` as it was on failure.
bool toPort(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol returns the largest or smallest long for a number it can't hold, so the range test
    // catches overflow without a look at errno.
    if (!end || *end != '\0' || v < 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SIM::SimulatorOptions options;
    std::string tagsFile;
    std::string scheduleFile;
    std::string profileFile;
    std::uint16_t controlPort = 0;
    // Kept apart from the number because 0 is an accepted port and can't stand for "no control
    // port".
    bool control = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Null for the last argument. An option that needs a value then matches none of the
        // branches and ends in the usage text with exit code 2.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--address" && value) {
            options.address = value;
        } else if (arg == "--port" && value) {
            if (!toPort(value, options.port)) { usage(); return 2; }
        } else if (arg == "--reader" && value) {
            // Both options write to options.profile, and the file's lines go over the built-in
            // profile already there. A --reader after --profile would replace what the file had
            // set, so that order is refused.
            if (!profileFile.empty()) {
                std::cerr << "--reader comes before --profile\n";
                return 2;
            }
            if (!SIM::namedProfile(value, options.profile)) {
                std::cerr << "reader: no built-in profile '" << value << "'\n";
                usage();
                return 2;
            }
        } else if (arg == "--profile" && value) {
            profileFile = value;
            if (!SIM::loadProfile(value, options.profile, error)) {
                std::cerr << "profile: " << error << "\n";
                return 2;
            }
        } else if (arg == "--tags" && value) {
            // Only the name is kept here: the tags need the simulator, which is built once all
            // options are known.
            tagsFile = value;
        } else if (arg == "--schedule" && value) {
            scheduleFile = value;
        } else if (arg == "--control-port" && value) {
            if (!toPort(value, controlPort)) { usage(); return 2; }
            control = true;
        } else {
            usage();
            return 2;
        }
        // Steps over the value just used. The branches that take none have returned by now, so for
        // "--port 5084 --tags t.txt" i goes 1, 3, 5.
        ++i;
    }

    SIM::ReaderSimulator simulator(options);
    // Tags and schedule are loaded before start(), so the field is complete when the first client
    // connects. Bad arguments and input files end with exit code 2, a port that can't be opened
    // with 1.
    if (!tagsFile.empty()) {
        std::ifstream in(tagsFile);
        if (!in) {
            std::cerr << "tags: cannot open " << tagsFile << "\n";
            return 2;
        }
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            // Counted before blank and comment lines are skipped, so the number in an error is the
            // line's place in the file.
            ++number;
            if (line.empty() || line[0] == '#') continue;
            SIM::SimTag tag;
            std::string error;
            if (!SIM::parseTag(line, tag, error)) {
                std::cerr << "tags: line " << number << ": " << error << "\n";
                return 2;
            }
            simulator.addTag(tag);
        }
    }
    std::string error;
    if (!scheduleFile.empty()) {
        SIM::TagSchedule schedule;
        // setSchedule() runs only if loading worked; both report through the same `error`, so one
        // message serves either failure.
        if (!SIM::loadSchedule(scheduleFile, schedule, error) || !simulator.setSchedule(schedule, error)) {
            std::cerr << "schedule: " << error << "\n";
            return 2;
        }
    }
    if (!simulator.start(error)) {
        std::cerr << "cannot listen on " << options.address << ":" << options.port << ": " << error << "\n";
        return 1;
    }
    SIM::ControlServer server(simulator);
    // The control server is started only on request, after the simulator is already listening, and
    // on the same address.
    if (control && !server.start(options.address, controlPort, error)) {
        std::cerr << "cannot open the control port: " << error << "\n";
        return 1;
    }
    // Asks the running servers for their ports instead of repeating the options, so the line tells
    // what they report as in use.
    std::cout << "reader simulator on " << options.address << ":" << simulator.getPort();
    if (control) std::cout << ", control port " << server.getPort();
    // endl also flushes, so a test that reads this line through a pipe gets it before the process
    // goes to sleep below.
    std::cout << std::endl;

    // Up to here either signal ends the process by its default action; from now on it only sets
    // the flag, and the stops below get their turn.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested) {
        ::pause();
    }
    // The reverse of the start order: the control server was given the simulator to work on, so it
    // ends first.
    server.stop();
    simulator.stop();
    return 0;
}
