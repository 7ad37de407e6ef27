#pragma once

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

}  // namespace GLOBAL
