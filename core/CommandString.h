#pragma once

#include <string>
#include <utility>

#include "core/Object.h"

namespace GLOBAL {

// A text received on one of the text inputs (raw TCP, serial, websocket), held exactly as
// it arrived. It is not a command itself: the output hub turns it into commands with
// parseTextCommand. Never changed after construction.
class CommandString : public Object {
public:
    // Takes the sender's text; the sender's string is left empty.
    explicit CommandString(std::string&& received) : text(std::move(received)) { received.clear(); }

    int getType() const override { return COMMAND_STRING; }
    std::string getString() const { return text; }

private:
    const std::string text;
};

}  // namespace GLOBAL
