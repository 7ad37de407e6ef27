// tavelin-rshell-sim: the reader's command shell as a development machine has it. Called
// as the program calls the real one, `rshell -c '<command>'`; see sim/FakeReaderShell.h.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/FakeReaderShell.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "-c") {
        std::fprintf(stderr, "usage: %s -c '<reader shell command>'\n", argv[0]);
        return 2;
    }
    // The state folder belongs to where the shell is installed; a variable can point
    // elsewhere when the fake is tried by hand.
    const char* override = std::getenv("TAVELIN_RSHELL_STATE");
    const std::string folder = override && *override ? override : SIM::FakeReaderShell::stateFolderFor(argv[0]);
    SIM::FakeReaderShell shell(folder);
    SIM::FakeReaderShell::Answer answer = shell.run(argv[2], static_cast<int>(::getpid()));
    if (answer.hold) {
        SIM::FakeReaderShell::waitAtGate(folder);
        answer = shell.resume(argv[2]);
    } else if (answer.delayMs > 0) {
        // A slow shell: killed before it answers, it has done nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        answer = shell.resume(argv[2]);
    }
    if (answer.hang) {
        // A shell that never answers: only a kill ends it.
        for (;;) ::pause();
    }
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    return 0;
}
