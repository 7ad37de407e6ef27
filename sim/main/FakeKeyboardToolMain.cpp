// tavelin-hidkey-sim: the reader's keyboard tool as a development machine has it. Started
// as the wedge starts the real one, with its options as arguments and the tag lines on its
// standard input; see sim/FakeKeyboardTool.h.

#include <unistd.h>

#include <string>
#include <vector>

#include "sim/FakeKeyboardTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return SIM::FakeKeyboardTool::run(SIM::FakeKeyboardTool::recordFolderFor(argv[0]), arguments,
                                      static_cast<int>(::getpid()));
}
