/*
 * Cuts command lines out of a byte stream and turns a command's text into a command object.
 * TextCommandLines::take() gathers a line byte by byte and hands its text out at the line end;
 * parseTextCommand() lowers such a text and matches it whole. The two share no state, so the text
 * has to be passed from one to the other.
 */
#include "core/TextCommand.h"

#include <cctype>

#include "core/CommandsDM.h"
#include "core/CommandsRORA.h"

namespace GLOBAL {

namespace {

const std::string GPO_PREFIX = "*go";
constexpr std::size_t GPO_COMMAND_LENGTH = 5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "*go" followed by a port digit 1-4 and a state digit 0/1; anything else that starts with
// "*go" is no command.
std::shared_ptr<INTERFACES::ICommand> parseGpoCommand(const std::string& lowered) {
    // The length test comes first because it makes indexes 3 and 4 valid.
    if (lowered.size() != GPO_COMMAND_LENGTH || !isDigit(lowered[3]) || !isDigit(lowered[4])) {
        return nullptr;
    }
    const int port = lowered[3] - '0';
    const int state = lowered[4] - '0';
    // "*go31" gives port 3 and state true; "*go50" fails on the port and "*go12" on the state.
    if (port < 1 || port > 4 || state > 1) {
        return nullptr;
    }
    return std::make_shared<CommandSetupGPO>(port, state == 1);
}

std::shared_ptr<INTERFACES::ICommand> parseLowered(const std::string& lowered) {
    if (lowered == "*d") {
        return std::make_shared<CommandStartReadingEPC>();
    }
    if (lowered == "*i") {
        return std::make_shared<CommandStopReadingEPC>();
    }
    if (lowered == "*rr") {
        return std::make_shared<CommandReadConfigFile>();
    }
    if (lowered.compare(0, GPO_PREFIX.size(), GPO_PREFIX) == 0) {
        return parseGpoCommand(lowered);
    }
    if (lowered == "<ack>") {
        return std::make_shared<CommandKeepaliveAckClearance>();
    }
    return nullptr;
}

}  // namespace

std::vector<std::shared_ptr<INTERFACES::ICommand>> parseTextCommand(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        // Through unsigned char: bytes above 127 are valid input here, and passing them to
        // tolower as negative values would be undefined. Only ASCII letters change.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::vector<std::shared_ptr<INTERFACES::ICommand>> commands;
    if (auto command = parseLowered(lowered)) {
        commands.push_back(std::move(command));
    }
    return commands;
}

// Must stay the same test as `complete` in take(), or a caller would hold back the wrong byte.
bool TextCommandLines::wouldComplete(char c) const { return isLineEnd(c) && inCommand && !droppingLine; }

bool TextCommandLines::take(char c, std::string& out) {
    if (isLineEnd(c)) {
        const bool complete = inCommand && !droppingLine;
        if (complete) {
            out = std::move(command);
        }
        // Runs at every line end, so when "x*d" is followed by CR LF, the CR delivers "*d" and the
        // LF finds no command begun.
        command.clear();
        inCommand = false;
        lineBytes = 0;
        droppingLine = false;
        return complete;
    }
    if (droppingLine) {
        return false;
    }
    // Stray bytes before the start character count too: byte 128 is still taken, byte 129 drops
    // the line.
    if (++lineBytes > kMaxLineBytes) {
        droppingLine = true;
        command.clear();
        command.shrink_to_fit();
        inCommand = false;
        if (!overlongSeen) {
            // Stays set until reset(), while takeOverlongNotice() clears `noticeDue`, so later
            // overlong lines raise no second notice.
            overlongSeen = true;
            noticeDue = true;
        }
        return false;
    }
    if (inCommand || c == '*' || c == '<') {
        command += c;
        inCommand = true;
    }
    return false;
}

bool TextCommandLines::takeOverlongNotice() {
    const bool due = noticeDue;
    noticeDue = false;
    return due;
}

void TextCommandLines::reset() { *this = TextCommandLines(); }

}  // namespace GLOBAL
