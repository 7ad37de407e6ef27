/*
 * Runs outside programs through posix_spawnp, in two ways. run() feeds a whole input, collects
 * stdout if asked and returns once the program has ended or was killed at its time limit or a
 * cancel. start() returns a child object instead: the caller writes to its stdin piece by piece
 * and ends it with wait() or stop(). Both ignore SIGPIPE before they write and use close-on-exec
 * pipes. cancel() only stores a point in time, which run() compares with the clock; the runner
 * that other code gets by default sits in one slot under `runnerMutex`.
 */
#include "core/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace GLOBAL {

namespace {

// How often a running program's wait looks whether the runner was cancelled.
constexpr int kCancelCheckMs = 50;

// Held by both callers of runnerSlot() for as long as they use the reference it returns.
std::mutex runnerMutex;
std::shared_ptr<IProcessRunner>& runnerSlot() {
    static std::shared_ptr<IProcessRunner> runner = std::make_shared<PosixProcessRunner>();
    return runner;
}

// The -1 makes a second close harmless, where the number might by then belong to another file.
// Loops here also read it as "this end is closed".
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A program that exits before reading all its input must not kill us with SIGPIPE; the
// failed write is handled by the caller instead.
void ignoreBrokenPipes() {
    // The signal setting belongs to the whole process, so it is made once and not again at each
    // start.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The pointers lead into the strings of `argv`, which must stay alive and unchanged until the
// spawn has returned. The closing null ends the list: {"ls", "-l"} gives three entries.
std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Blocks until the program ends and reaps it. Gives the exit code, or -1 when a signal ended it or
// waitpid failed.
int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `pid` has ended within `limit`; reaps it and sets `status` when it has.
bool exitedWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    // The child is looked at before the clock, so even a limit of 0 notices one that has already
    // ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) {
            status = 0;
            return true;  // not our child any more: nothing left to wait for
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(2000);
    }
}

// Owns one started program: its pid until it is reaped, and the write end of its stdin. `pid`
// becomes -1 after reaping, so that no later call waits for or signals a number the system may
// have given to another process. The destructor goes through wait(), so dropping the object blocks
// until the program ends.
class PosixChildProcess : public IChildProcess {
public:
    // The input does not block: a write waits in poll, where it can give up.
    PosixChildProcess(pid_t pid, int input) : pid(pid), input(input) {
        const int flags = ::fcntl(input, F_GETFL);
        // Applies to the write end alone; the program's stdin is the other end and still blocks as
        // programs expect.
        if (flags >= 0) ::fcntl(input, F_SETFL, flags | O_NONBLOCK);
    }
    ~PosixChildProcess() override { wait(); }

    // A negative stall becomes an endless poll, so this returns only when all is written or the
    // pipe fails.
    bool write(const std::string& text) override { return writeWithin(text, std::chrono::milliseconds(-1)); }

    // `stall` bounds each wait for room, not the whole call: with 1000 ms, a program that makes
    // room every 900 ms can keep a long text going for many seconds. On false, part of the text
    // may already be in the pipe.
    bool writeWithin(const std::string& text, std::chrono::milliseconds stall) override {
        std::size_t written = 0;
        while (input >= 0 && written < text.size()) {
            const ssize_t w = ::write(input, text.data() + written, text.size() - written);
            if (w > 0) {
                written += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;  // EPIPE: the program no longer reads
            }
            // The pipe is full: wait for the program to take some, at most `stall`.
            pollfd ready{input, POLLOUT, 0};
            const int waitMs = stall.count() < 0 ? -1 : static_cast<int>(stall.count());
            int n = 0;
            do {
                n = ::poll(&ready, 1, waitMs);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return false;  // it took nothing for that long
            }
        }
        // Reached with a closed input too, where nothing was written; an empty text on an open
        // input is a success.
        return input >= 0;
    }

    bool waitTaken(std::chrono::milliseconds stall) override {
        // The pipe tells how much of it waits unread; nothing signals when it empties, so
        // it is looked at every millisecond, and the wait ends once the program has read
        // nothing for `stall` or closed its end.
        auto deadline = std::chrono::steady_clock::now() + stall;
        // The deadline moves whenever the number changes. With a stall of 200 ms, a fall from 5000
        // to 4096 bytes after 150 ms moves the end of the wait to about 350 ms.
        std::size_t last = unread();
        for (;;) {
            if (input < 0) return false;
            const std::size_t waiting = unread();
            // Tested before the poll, so a program that read everything and then closed its end
            // still counts as having taken it.
            if (waiting == 0) return true;
            pollfd ready{input, POLLOUT, 0};
            // A poll of 0 ms only asks for the state: the write end reports an error once nobody
            // holds the read end.
            if (::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLERR | POLLHUP)) != 0) return false;
            const auto now = std::chrono::steady_clock::now();
            if (waiting != last) {
                last = waiting;
                deadline = now + stall;
            } else if (now >= deadline) {
                return false;
            }
            ::usleep(1000);
        }
    }

    std::size_t unread() const override {
        int waiting = 0;
        // Closed input and a failed query both give 0, the same as an emptied pipe.
        if (input < 0 || ::ioctl(input, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
        return static_cast<std::size_t>(waiting);
    }

    void closeInput() override { closeFd(input); }

    int wait() override {
        // The program must see the end of its input first; one that reads until then would
        // otherwise never exit, and the wait would not return.
        closeInput();
        if (pid > 0) {
            exitCode = waitForExit(pid);
            pid = -1;
        }
        return exitCode;
    }

    // Closing the input asks the program to end by itself, then come SIGTERM and SIGKILL, each
    // after `grace`. With 500 ms, SIGTERM goes out at about 500 ms and SIGKILL at about 1000 ms.
    // `killed` is set from SIGTERM on, even if the program then exits with a code of its own.
    int stop(std::chrono::milliseconds grace, bool& killed) override {
        killed = false;
        closeInput();
        if (pid <= 0) {
            return exitCode;
        }
        int status = 0;
        if (!exitedWithin(pid, grace, status)) {
            killed = true;
            ::kill(pid, SIGTERM);
            if (!exitedWithin(pid, grace, status)) {
                ::kill(pid, SIGKILL);
                // SIGKILL cannot be caught or ignored, so this wait has no limit; only an
                // interrupted call is repeated.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid = -1;
        return exitCode;
    }

private:
    pid_t pid;
    int input;
    int exitCode = -1;
};

}  // namespace

// For runners that only offer run(): null tells the caller that no program was started.
std::unique_ptr<IChildProcess> IProcessRunner::start(const std::vector<std::string>&) { return nullptr; }

std::unique_ptr<IChildProcess> PosixProcessRunner::start(const std::vector<std::string>& argv) {
    ignoreBrokenPipes();
    if (argv.empty() || argv[0].empty()) {
        return nullptr;
    }
    // Close-on-exec: other programs started later must not hold the input open, or this
    // one would never see its end.
    int inPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on stdin does not inherit close-on-exec, so it survives the exec while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    std::vector<char*> args = argumentVector(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the read end still open here, a write after the program's death would fill the pipe
    // instead of failing with EPIPE.
    closeFd(inPipe[0]);
    if (rc != 0) {
        closeFd(inPipe[1]);
        return nullptr;
    }
    return std::make_unique<PosixChildProcess>(pid, inPipe[1]);
}

// Returns a shared pointer, so a runner in use stays alive when another one takes its place.
std::shared_ptr<IProcessRunner> defaultProcessRunner() {
    std::lock_guard<std::mutex> lock(runnerMutex);
    return runnerSlot();
}

void setDefaultProcessRunner(std::shared_ptr<IProcessRunner> runner) {
    std::lock_guard<std::mutex> lock(runnerMutex);
    // A null runner puts a new PosixProcessRunner back.
    runnerSlot() = runner ? std::move(runner) : std::make_shared<PosixProcessRunner>();
}

void PosixProcessRunner::cancel(std::chrono::milliseconds grace) {
    const auto at = (std::chrono::steady_clock::now() + grace).time_since_epoch().count();
    auto current = cancelAt.load();
    // Only ever moves the time forward to an earlier one: after cancel(5 s), a cancel(10 s)
    // changes nothing and a cancel(1 s) wins. A failed exchange reloads `current`, so the
    // comparison is made again against what another thread stored.
    while (at < current && !cancelAt.compare_exchange_weak(current, at)) {
    }
}

std::chrono::steady_clock::time_point PosixProcessRunner::cancelTime() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(cancelAt.load()));
}

// `started` stays false when nothing was launched: no program name, a cancel already due, no pipe
// or a failed spawn. Once started, an exit code of -1 stands for an end by signal, time-out or
// cancel, and the flags tell the last two apart.
ProcessResult PosixProcessRunner::run(const std::vector<std::string>& argv, const std::string& input,
                                      bool captureOutput) {
    ignoreBrokenPipes();
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        return result;
    }
    if (std::chrono::steady_clock::now() >= cancelTime()) {
        result.cancelled = true;
        return result;
    }
    int inPipe[2] = {-1, -1};
    // Stays at -1 without capture, so the loop and the closing calls below skip it.
    int outPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) {
        closeFd(inPipe[0]);
        closeFd(inPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    if (captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }

    std::vector<char*> args = argumentVector(argv);

    const bool limited = timeout.count() > 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (limited) {
        // Its own process group, so that a time-out also ends what the program started.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's pid the number of its new group, which the kill of -pid below
        // relies on.
        posix_spawnattr_setpgroup(&attributes, 0);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(inPipe[0]);
    // The read below sees the end of the output only when no write end is left, this one included.
    closeFd(outPipe[1]);
    if (rc != 0) {
        closeFd(inPipe[1]);
        closeFd(outPipe[0]);
        return result;
    }
    result.started = true;

    // Feed stdin and drain stdout together so neither side can block the other.
    std::size_t written = 0;
    if (input.empty()) {
        // Gives a program that reads stdin its end at once; the loop then only drains the output.
        closeFd(inPipe[1]);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    // Runs until both pipes are closed, or until a cancel, the time limit or a failed poll breaks
    // off.
    while (inPipe[1] >= 0 || outPipe[0] >= 0) {
        pollfd fds[2];
        int n = 0;
        int inIndex = -1, outIndex = -1;
        if (inPipe[1] >= 0) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIndex = n++;
        }
        if (outPipe[0] >= 0) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIndex = n++;
        }
        if (std::chrono::steady_clock::now() >= cancelTime()) {
            result.cancelled = true;
            break;
        }
        // In slices, so that a cancel is seen soon.
        int waitMs = kCancelCheckMs;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                break;
            }
            // The cast cuts fractions off, so 12.7 ms left reads as 12; the added one makes it 13
            // and keeps poll from waking just short of the deadline. With 200 ms left the slice of
            // 50 applies.
            waitMs = std::min(waitMs, static_cast<int>(left.count()) + 1);
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        // Tests for any event, as an error or hang-up has to reach the write too, where it shows
        // as a failure.
        if (inIndex >= 0 && fds[inIndex].revents) {
            const ssize_t w = ::write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A program that no longer reads is no error here: the rest of the input is given up,
            // the next line closes the pipe, and its output is still collected.
            if (w < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written >= input.size()) closeFd(inPipe[1]);
        }
        if (outIndex >= 0 && fds[outIndex].revents) {
            const ssize_t r = ::read(outPipe[0], buffer, sizeof buffer);
            if (r > 0) {
                result.output.append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A read of 0 means every write end is closed, including those of programs the
                // child started with the same stdout.
                closeFd(outPipe[0]);
            }
        }
    }
    closeFd(inPipe[1]);
    closeFd(outPipe[0]);

    int status = 0;
    if (limited) {
        // The pipes may close before the program ends (it closed its output and went on
        // running): the limit holds for the exit as well.
        while (!result.timedOut && !result.cancelled) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= cancelTime()) {
                result.cancelled = true;
                break;
            }
            ::usleep(2000);
        }
        // The negative pid reaches the whole group made at the spawn. The program is still reaped
        // afterwards so that no zombie stays, and the output read so far remains in the result.
        if (result.timedOut || result.cancelled) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.exitCode = -1;
            return result;
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    // Without a time limit the program has no group of its own, so only the program itself is
    // killed.
    if (result.cancelled) {
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = !result.cancelled && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace GLOBAL
