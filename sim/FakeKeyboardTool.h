#pragma once

// The stand-in for the reader's keyboard tool (/opt/ys/usb/hidkey): the program
// tavelin-hidkey-sim records how it was started and every line it reads on its standard
// input, and ends at the end of its input, as the real tool does when the wedge lets it
// go. Tests and the demo install it at the keyboard-tool path of their root prefix; its
// record folder is the tool's path with ".d" appended.
//
// The folder holds:
//   starts  one line per start: the process id, then each argument, separated by tabs
//   lines   every line read, appended as read (a last line without its line feed too)
//   ends    one line per run that reached the end of its input: the process id
//   faults  optional; "exit-after <n>" makes the tool end after reading n lines, without
//           reading on (a tool that dies while the wedge writes to it); "hang" makes it
//           read nothing and ignore SIGTERM, running until it is killed (a hung tool)

#include <string>
#include <vector>

namespace SIM {

class FakeKeyboardTool {
public:
    struct Start {
        int pid = 0;
        std::vector<std::string> arguments;  // without the program's own path
    };

    // The record folder of a tool installed at `toolPath`.
    static std::string recordFolderFor(const std::string& toolPath);

    // The tool's body: records the start, copies standard input to the lines file, records
    // the end. Returns the exit status.
    static int run(const std::string& folder, const std::vector<std::string>& arguments, int pid);

    // ---- For tests and scripts -----------------------------------------------------------
    static std::vector<Start> starts(const std::string& folder);
    // The lines read, each without its line feed (a last line without one is marked by a
    // trailing "<no line feed>").
    static std::vector<std::string> lines(const std::string& folder);
    // The bytes read, as read.
    static std::string typed(const std::string& folder);
    static std::vector<int> ends(const std::string& folder);
    static void setExitAfter(const std::string& folder, int lineCount);
    static void setHang(const std::string& folder);
    // Forgets every record and fault; creates the folder.
    static void reset(const std::string& folder);
};

}  // namespace SIM
