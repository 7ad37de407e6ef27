/*
 * Plays a command-line tool that takes lines on standard input, and keeps a record of each run in
 * the files of one folder. run() appends its pid and arguments, then every line it reads, then its
 * pid again when the input ends. The query functions parse those files back, so a test in another
 * process can see what happened. Faults travel the other way: a setter writes the faults file and
 * run() looks at it when it starts.
 */
#include "sim/FakeKeyboardTool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace SIM {

namespace {

const char STARTS_FILE[] = "/starts";
const char LINES_FILE[] = "/lines";
const char ENDS_FILE[] = "/ends";
const char FAULTS_FILE[] = "/faults";

// One write per record, on a file opened for appending, so that records of tools running
// at the same time never interleave within a line.
void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t written = 0;
    // A short write goes on where it stopped; after an error the rest of the record is dropped
    // without a word.
    while (written < text.size()) {
        const ssize_t w = ::write(fd, text.data() + written, text.size() - written);
        if (w <= 0) break;
        written += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// A file that does not exist reads as empty text, so the queries return nothing before the first
// run.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number of lines to take before giving up, or -1 for no limit, which also covers a missing
// file, another fault or an unreadable count. 0 ends the run before any input is read.
int exitAfter(const std::string& folder) {
    std::ifstream in(folder + FAULTS_FILE);
    std::string word;
    int count = -1;
    if (in >> word && word == "exit-after" && (in >> count)) return count;
    return -1;
}

bool hangs(const std::string& folder) {
    std::ifstream in(folder + FAULTS_FILE);
    std::string word;
    return in >> word && word == "hang";
}

}  // namespace

std::string FakeKeyboardTool::recordFolderFor(const std::string& toolPath) { return toolPath + ".d"; }

int FakeKeyboardTool::run(const std::string& folder, const std::vector<std::string>& arguments, int pid) {
    std::string start = std::to_string(pid);
    for (const auto& argument : arguments) start += "\t" + argument;
    if (hangs(folder)) {
        // Set before the start is recorded: a test that sees the start may send SIGTERM.
        std::signal(SIGTERM, SIG_IGN);
        append(folder + STARTS_FILE, start + "\n");
        // pause() returns after a handled signal, hence the loop. Standard input is never read
        // here, and only a signal that is not ignored, such as SIGKILL, ends the process.
        for (;;) ::pause();
    }
    append(folder + STARTS_FILE, start + "\n");

    // Read once, so a change to the faults file affects later runs, not this one.
    const int limit = exitAfter(folder);
    int count = 0;
    std::string line;
    char c = 0;
    while (limit < 0 || count < limit) {
        // One unbuffered byte at a time: each line is recorded as soon as it is complete, and with
        // a limit nothing past the last counted line is taken from the input.
        const ssize_t r = ::read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // An unfinished last line is stored without a line feed, which is how lines() can tell
            // it apart.
            if (!line.empty()) append(folder + LINES_FILE, line);
            append(folder + ENDS_FILE, std::to_string(pid) + "\n");
            return 0;
        }
        line += c;
        if (c == '\n') {
            append(folder + LINES_FILE, line);
            line.clear();
            ++count;
        }
    }
    // No end is recorded on this path, so the pid is in starts() but not added to ends().
    return 0;  // given up early: the input is not read to its end
}

std::vector<FakeKeyboardTool::Start> FakeKeyboardTool::starts(const std::string& folder) {
    std::vector<Start> out;
    std::istringstream in(readFile(folder + STARTS_FILE));
    std::string line;
    while (std::getline(in, line)) {
        Start start;
        // Tab-separated: "12", "-d", "x" give pid 12 and the arguments -d and x.
        std::istringstream fields(line);
        std::string field;
        if (!std::getline(fields, field, '\t')) continue;
        start.pid = std::atoi(field.c_str());
        while (std::getline(fields, field, '\t')) start.arguments.push_back(field);
        out.push_back(start);
    }
    return out;
}

std::string FakeKeyboardTool::typed(const std::string& folder) { return readFile(folder + LINES_FILE); }

std::vector<std::string> FakeKeyboardTool::lines(const std::string& folder) {
    std::vector<std::string> out;
    const std::string text = typed(folder);
    std::size_t from = 0;
    // "ab\ncd" gives "ab" and "cd<no line feed>"; a text ending in a line feed adds no empty
    // entry.
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            out.push_back(text.substr(from) + "<no line feed>");
            break;
        }
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

std::vector<int> FakeKeyboardTool::ends(const std::string& folder) {
    std::vector<int> out;
    std::istringstream in(readFile(folder + ENDS_FILE));
    int pid = 0;
    while (in >> pid) out.push_back(pid);
    return out;
}

// Truncates the file, so this replaces a hang set before: one fault holds at a time.
void FakeKeyboardTool::setExitAfter(const std::string& folder, int lineCount) {
    std::ofstream(folder + FAULTS_FILE, std::ios::trunc) << "exit-after " << lineCount << "\n";
}

void FakeKeyboardTool::setHang(const std::string& folder) {
    std::ofstream(folder + FAULTS_FILE, std::ios::trunc) << "hang\n";
}

// Creates the folder too, which append() needs, as opening with O_CREAT makes the file but not its
// directory. Errors are ignored because the files may not exist yet.
void FakeKeyboardTool::reset(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (const char* file : {STARTS_FILE, LINES_FILE, ENDS_FILE, FAULTS_FILE}) {
        std::filesystem::remove(folder + file, ignored);
    }
}

}  // namespace SIM
