#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "core/LostLines.h"

namespace GLOBAL {

// The log's lines on standard error, where no system log hears them (SyslogLogger), written
// without ever waiting for standard error: a paused terminal or a pipe that nobody reads
// would otherwise hold the logger's thread, and with it every configuration change
// (Logger::configure) and the program's end.
//
// A line standard error does not take at once is dropped and counted. Once it takes again,
// the count comes first, "Log standard error blocked: N line(s) lost", at the most urgent
// level lost. A line it took only part of is finished before any other line is begun (the
// lines that come meanwhile are dropped and counted), so no line is cut into by another.
//
// Standard error's own file description is shared with whoever started the program (the
// shell's terminal, a pipeline): making it non-blocking would change it for them too. So a
// pipe, FIFO or terminal is opened again through /proc/self/fd/2, a description of this
// process's own that never blocks; a socket gets MSG_DONTWAIT, which asks per call; a regular
// file is written as it is (it has no reader to wait for, and a description of its own
// would write from an offset of its own). Where /proc cannot be opened, a line goes only when
// poll(2) finds room, and one longer than that room can still wait. What descriptor 2 is
// gets checked at every line (fstat), so a standard error replaced meanwhile is followed; what was
// owed to the one before is not written to the new one, except the count.
//
// One per process (instance()); safe on any thread: the logger's writes and retries, and
// what components say (say). `mutex` guards every member.
class StandardErrorLog {
public:
    // While something is owed to a standard error that did not take it, the logger's thread
    // tries again this often, so the count is told even when no line follows.
    static constexpr std::chrono::milliseconds kRetryInterval{100};

    static StandardErrorLog& instance();

    // "<tag>: <level>: <text>\n", the level by name ("error", "warning", ...).
    static std::string lineFor(const std::string& tag, int level, const std::string& text);

    void write(const std::string& tag, int level, const std::string& text);
    // What the program says on standard error itself, as it is (no tag, no level), with
    // the same care: dropped and counted, never waited for. For what a component tells
    // whoever started the program from a thread others wait on (a configuration's).
    void say(const std::string& text, int level);
    // Writes what is owed (the rest of a line, the count), as far as standard error takes it now.
    void retry();
    // Whether something is owed to a standard error that would have blocked.
    bool owes() const;

    StandardErrorLog(const StandardErrorLog&) = delete;
    StandardErrorLog& operator=(const StandardErrorLog&) = delete;

private:
    enum class Kind { None, File, Socket, Own, Polled };
    struct Target {
        int fd;
        Kind kind;
    };

    StandardErrorLog() = default;
    // What descriptor 2 is now, and the descriptor to write it through.
    Target target();
    // Writes what is owed; whether a new line may follow.
    bool catchUp(const Target& to);
    void writeLine(int level, const std::string& line);
    // How much of `data` standard error took without waiting.
    std::size_t put(const Target& to, const char* data, std::size_t size);

    mutable std::mutex mutex;
    bool known = false;  // whether device and inode below are descriptor 2's last seen
    dev_t device = 0;
    ino_t inode = 0;
    Kind kind = Kind::None;
    int own = -1;          // the description of our own (Kind::Own)
    bool blocked = false;  // the last write stopped because standard error would have blocked
    std::string rest;      // of a line cut short
    LostLines lost;
    std::string noticeTag = "TN";  // the tag the count is told under: the last line's
};

}  // namespace GLOBAL
