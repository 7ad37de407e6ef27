#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/CommandString.h"
#include "core/Dispatcher.h"
#include "core/Logger.h"

namespace CIM_Subsystem {

// Hands the commands of a way in that cannot answer its client (a serial line, a websocket
// text) to the hub's line of commands. One the full line refuses is dropped and said in the
// log: the first of a run at once, how many once a command is taken again, so that a flood
// costs two log lines. Threads: any (the count is atomic).
class CommandRefusals {
public:
    // `prefix` names the way in in the log ("SO", "WS").
    explicit CommandRefusals(std::string prefix) : prefix(std::move(prefix)) {}

    // Offers `command` to `from`'s receivers; whether it was taken.
    bool hand(INTERFACES::Dispatcher& from, const std::shared_ptr<GLOBAL::Object>& command) {
        if (!from.sendIfTaken(command, 0, true)) {
            if (refused.fetch_add(1) == 0) {
                GLOBAL::log(prefix + ": the hub's line of commands is full: a command was not taken", GLOBAL::WARNING);
            }
            return false;
        }
        if (refused.load(std::memory_order_relaxed) != 0) {
            if (const unsigned dropped = refused.exchange(0)) {
                GLOBAL::log(prefix + ": " + std::to_string(dropped) +
                                " command(s) were not taken while the hub's line of commands was full",
                            GLOBAL::WARNING);
            }
        }
        return true;
    }

    // Offers each line of `text` as a text command: a message of a websocket may hold one
    // command or several lines, each ended by CR, LF or both (or by the message's end), as
    // on the raw TCP port and the serial port.
    void handLines(INTERFACES::Dispatcher& from, const std::string& text) {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find_first_of("\r\n", begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end > begin) {
                hand(from, std::make_shared<GLOBAL::CommandString>(text.substr(begin, end - begin)));
            }
            begin = end + 1;
        }
    }

private:
    const std::string prefix;
    std::atomic<unsigned> refused{0};
};

}  // namespace CIM_Subsystem
