#pragma once

// A helper program (curl, a test script) run as a child process with an argument vector,
// never through a shell. Its standard output comes back through a pipe; its standard error
// goes where the test's own goes, so a failing tool explains itself in the test log.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// How long a test waits for a line that a helper process (a python peer, a script that opens
// its clients) is expected to print: that it is ready, or what it got. The bound only ends a
// hang: on a machine loaded far beyond its cores, starting an interpreter and its imports alone
// has taken seconds, and no test checks how fast a helper starts or reads.
constexpr int kHelperWaitMs = 60000;

// The interpreter the python helpers run on: Debian's, which has the python3-* packages that
// scripts/install-deps.sh installs (a python3 earlier on the PATH, such as a pyenv shim, may
// lack them and costs a chain of processes to start).
inline const char* const kPython = "/usr/bin/python3";

class ChildProcess {
public:
    // Which process group the child is in.
    enum class Group {
        // The test's own: Ctrl-C on the test run reaches the child as well.
        Shared,
        // One of its own, for a child that the test stops and resumes (SIGSTOP, SIGCONT): a
        // shell's job control resumes the whole group of a job that ends or is put in the
        // background, and would resume the child behind the test's back. Since Ctrl-C no
        // longer reaches it, it is killed when the thread that started it ends.
        Own
    };

    // `argv[0]` is looked up on the PATH.
    explicit ChildProcess(const std::vector<std::string>& argv, Group group = Group::Shared) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        if (group == Group::Own) {
            startInOwnGroup(argv, fds[1]);
            ::close(fds[1]);
            output = fds[0];
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output = fds[0];
    }
    ~ChildProcess() {
        kill();
        if (output >= 0) ::close(output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool isStarted() const { return pid > 0; }
    // Sends `signalNumber` to the running child; false when it does not run.
    bool signal(int signalNumber) const { return pid > 0 && ::kill(pid, signalNumber) == 0; }

    // The next line of its output (without the line end); empty when none came in time or
    // the output ended.
    std::string readLine(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || !fill(static_cast<int>(left))) return {};
        }
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }

    // Its whole output once it has ended, and its exit status (-1 when it was killed or
    // could not start).
    int finish(std::string& all) {
        while (fill(-1)) {
        }
        all.swap(pending);
        pending.clear();
        if (pid <= 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    // fork and exec: posix_spawn can make the group but cannot set the parent-death signal.
    // Between the two, the child calls only what is safe after fork in a threaded process.
    void startInOwnGroup(const std::vector<std::string>& argv, int outputFd) {
        const std::string program = onPath(argv[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid != 0) {
            if (pid > 0) ::setpgid(pid, pid);
            return;
        }
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
        ::dup2(outputFd, STDOUT_FILENO);
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0 && nothing != STDIN_FILENO) {
            ::dup2(nothing, STDIN_FILENO);
            ::close(nothing);
        }
        ::execve(program.c_str(), args.data(), environ);
        ::_exit(127);
    }

    // The program's path as execvp would find it (looked up before fork, since the search
    // allocates).
    static std::string onPath(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= folders.size()) {
            std::size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            const std::string folder = end > start ? folders.substr(start, end - start) : ".";
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return name;
    }

    bool fill(int timeoutMs) {
        if (output < 0) return false;
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(output, chunk, sizeof chunk);
        if (n <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid = -1;
    int output = -1;
    std::string pending;
};

}  // namespace test_support
