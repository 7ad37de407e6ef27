#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/ICommand.h"

namespace GLOBAL {

// Turns a text command into the command it stands for. The vocabulary, matched
// case-insensitively and on the whole text (no blanks or line ends around it):
//   "*d"    start reading                      -> CommandStartReadingEPC
//   "*i"    stop reading                       -> CommandStopReadingEPC
//   "*rr"   read the configuration file again  -> CommandReadConfigFile
//   "*goPS" set GPO port P (1-4) to state S (0/1) -> CommandSetupGPO(P, S == 1)
//   "<ack>" keep-alive acknowledged            -> CommandKeepaliveAckClearance
// The result holds that one command, or nothing for any other text. Keeps no state; safe
// on any thread.
std::vector<std::shared_ptr<INTERFACES::ICommand>> parseTextCommand(const std::string& text);

// Finds the command lines in the bytes one client types. A line ends at CR or LF, wherever
// that falls in the stream; its command runs from the first start character ('*' or '<')
// to the line end, so stray bytes typed before it on the same line (a client's banner, a
// half line left over) do not hide it. Lines without a start character, and empty ones,
// are no commands. A line longer than kMaxLineBytes is dropped whole, and only that line:
// the command on the next one is found as usual. The text is kept only from the start
// character on, so memory stays bounded whatever a client types.
//
// One instance per client; not thread-safe (the thread reading that client owns it).
class TextCommandLines {
public:
    static constexpr std::size_t kMaxLineBytes = 128;

    // True when taking `c` would complete a command line, so a caller that must first make
    // room for the command can leave the byte for later.
    bool wouldComplete(char c) const;
    // Takes one byte; true when it completed a command line, whose text (from its start
    // character, without the line end) is then moved into `command`.
    bool take(char c, std::string& command);
    // True once per instance, after the first line that was too long: the caller says so
    // once per client, not once per line.
    bool takeOverlongNotice();
    // Forgets the line being typed (a new client, a port opened again); the notice is
    // given again for the next client.
    void reset();

private:
    static bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

    std::string command;
    bool inCommand = false;
    std::size_t lineBytes = 0;
    bool droppingLine = false;
    bool overlongSeen = false;
    bool noticeDue = false;
};

}  // namespace GLOBAL
