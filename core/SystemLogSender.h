#pragma once

#include <cstddef>
#include <string>

#include "core/LostLines.h"
#include "core/SystemLogProbe.h"

namespace GLOBAL {

// The system log's lines, sent to its socket as syslog(3) sends them ("<priority>time tag:
// text", facility user), but never waiting for the system log: syslog(3) waits while the
// daemon does not read, and a daemon that stalls (a full flash, a restart) would hold the
// logger's thread, and with it every configuration of the logger and the program's end.
//
// The socket is our own and non-blocking. A line the system log does not take at once is
// dropped and counted; once it takes again, the count comes first, "Log system log blocked:
// N line(s) lost", at the most urgent level lost and under the tag of the last line. A
// system log that takes only streams gets each line ended by a NUL, as syslog(3) sends it
// there; a line it took only part of is finished before any other is begun.
//
// Whether a system log listens at all is the SystemLogProbe's verdict: where none does,
// nothing is sent or counted, and the caller writes the line where it is seen instead.
// A socket the daemon no longer reads from (it restarted on a new file) is connected
// again at the next line, or at the next retry while a count is owed: a reconnect that
// failed (the daemon not back yet) leaves the count owed, and the retries connect once a
// system log listens again, so the count is said without waiting for another line.
//
// Not thread-safe: its one owner (the system-log sink) guards it.
class SystemLogSender {
public:
    explicit SystemLogSender(std::string path = SystemLogProbe::kSystemLogPath);
    ~SystemLogSender();
    SystemLogSender(const SystemLogSender&) = delete;
    SystemLogSender& operator=(const SystemLogSender&) = delete;

    // Sends one line (or drops and counts it); whether a system log listens.
    bool send(const std::string& tag, int level, const std::string& text);
    // Sends what is owed (the rest of a line, the count), as far as the system log takes it
    // now; without a connection, connects first where a system log listens.
    void retry();
    // Whether something is owed to a system log that was full or gone, connected or not.
    bool owes() const { return !rest.empty() || lost.any(); }

    // "<priority>Mmm dd hh:mm:ss <tag>: <text>", as syslog(3) writes a line of facility user.
    static std::string lineFor(const std::string& tag, int level, const std::string& text);

private:
    bool connect();
    void disconnect();
    // Writes what is owed; whether a new line may follow.
    bool catchUp();
    // Whether the whole of `line` went (the rest of a stream's line is kept in `rest`).
    bool put(const std::string& line);

    const std::string path;
    SystemLogProbe probe;
    int fd = -1;
    bool stream = false;
    std::string rest;  // of a line a stream took only part of
    LostLines lost;
    std::string noticeTag = "TN";
};

}  // namespace GLOBAL
