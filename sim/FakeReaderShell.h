#pragma once

// The stand-in for the reader's command shell (/usr/bin/rshell): the program
// tavelin-rshell-sim runs one command given with -c against a small reader state kept in a
// folder, prints the answer as the reader shell does (a line Status='<number>,<message>'
// and key='value' lines), and records every command it was given. Tests and the demo
// install it at the reader-shell path of their root prefix; its state folder is then
// <root>/var/lib/rshell.
//
// The folder holds three text files:
//   state   key=value lines, the reader's administration state (defaults below)
//   calls   one line per invocation: the process id, a blank, the command
//   faults  lines "<action><TAB><command prefix>" that override the answer of every
//           command starting with the prefix: "fail <status> [message]", "garbage" (text
//           without a status), "silent" (no output), "hang" (never answers), "hold"
//           (answers as without the fault once the gate is open, see closeGate) or
//           "slow <ms>" (answers as without the fault after that many milliseconds, and
//           changes nothing when it is killed before). An action that begins with "once "
//           ("once fail 1 Busy") overrides the first such command only: the line goes with
//           it, and the next matching line, or none, answers the commands after it.
// An invocation holds a lock on the folder while it reads and writes them, so concurrent
// invocations see each other's changes.

#include <map>
#include <string>
#include <vector>

namespace SIM {

class FakeReaderShell {
public:
    struct Answer {
        std::string text;   // what the shell prints
        bool hang = false;  // the shell must never answer
        bool hold = false;  // the shell waits at the gate, then answers with resume()
        int delayMs = 0;    // the shell waits this long, then answers with resume()
    };

    explicit FakeReaderShell(std::string stateFolder);

    // Records `command`, applies a matching fault or else executes it against the state.
    Answer run(const std::string& command, int pid);
    // Executes a held command against the state, as run does without a fault; it was
    // recorded already.
    Answer resume(const std::string& command);

    // The state folder that belongs to a shell installed at `shellPath`
    // (<root>/usr/bin/rshell gives <root>/var/lib/rshell).
    static std::string stateFolderFor(const std::string& shellPath);

    // ---- For tests and scripts: the files of a state folder -----------------------------
    static std::map<std::string, std::string> defaults();
    // The state, defaults included.
    static std::map<std::string, std::string> readState(const std::string& folder);
    static std::string value(const std::string& folder, const std::string& key);
    static void setValue(const std::string& folder, const std::string& key, const std::string& value);
    static void addFault(const std::string& folder, const std::string& action, const std::string& commandPrefix);
    // The gate of the "hold" fault: closed while the descriptor closeGate returns holds an
    // exclusive lock on the folder's gate file (-1 when it could not), open again after
    // openGate(descriptor) or when its process ends. A held shell waits for it without a
    // time limit: whoever runs it ends it as it ends a shell that hangs.
    static int closeGate(const std::string& folder);
    static void openGate(int descriptor);
    static void waitAtGate(const std::string& folder);
    static void clearFaults(const std::string& folder);
    struct Call {
        int pid = 0;
        std::string command;
    };
    static std::vector<Call> calls(const std::string& folder);
    // The commands only, in order.
    static std::vector<std::string> commands(const std::string& folder);
    static void clearCalls(const std::string& folder);
    // Forgets state, calls and faults.
    static void reset(const std::string& folder);

private:
    Answer execute(const std::string& command, std::map<std::string, std::string>& state);

    std::string folder;
};

}  // namespace SIM
