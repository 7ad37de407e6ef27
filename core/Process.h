#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace GLOBAL {

struct ProcessResult {
    bool started = false;   // the program could be started
    int exitCode = -1;      // exit status, -1 when it did not exit normally
    std::string output;     // standard output, when captured
    bool timedOut = false;  // it ran past the runner's time limit and was killed
    bool cancelled = false; // the runner's cancel: the program was killed, or not started
};

// A program started to run beside us for a long time (the keyboard tool), fed through its
// standard input; its standard output and error are ours, as with popen. One thread at a
// time uses the handle: the owner writes from its sending thread and closes and waits only
// after that thread has ended. Dropping the handle closes the input and waits.
class IChildProcess {
public:
    virtual ~IChildProcess() = default;
    // Writes all of `text`; false when the program no longer reads (it ended or closed its
    // input) or the input is closed.
    virtual bool write(const std::string& text) = 0;
    // As write, but gives up (false) once the program has taken nothing for `stall`: a
    // program that stopped reading cannot hold the writer. Part of `text` may be gone then.
    virtual bool writeWithin(const std::string& text, std::chrono::milliseconds stall) {
        (void)stall;
        return write(text);
    }
    // Waits until the program has read everything written to it (true), or false once it
    // has read nothing of it for `stall` or can read no more (it ended). A program that
    // reads its input ahead (a buffered reader) would take lines it never acts on if it
    // ended: writing the next line only once the last is taken leaves it none but that one.
    virtual bool waitTaken(std::chrono::milliseconds stall) {
        (void)stall;
        return true;
    }
    // Bytes written that the program has not read (they are lost when it ends).
    virtual std::size_t unread() const { return 0; }
    // Closes the program's standard input, so that a program reading to the end stops.
    virtual void closeInput() = 0;
    // Closes the input if still open and waits for the program to end: its exit status,
    // -1 when it did not exit normally.
    virtual int wait() = 0;
    // As wait, bounded: a program still running `grace` after its input was closed is
    // asked to end (SIGTERM), and one still running `grace` after that is killed
    // (SIGKILL). Returns when the program is gone: its exit status, -1 when it did not
    // exit normally; `killed` tells whether it had to be ended.
    virtual int stop(std::chrono::milliseconds grace, bool& killed) {
        (void)grace;
        killed = false;
        return wait();
    }
};

// Seam for every external program the system starts (logger, the reader shell, the
// keyboard tool). Programs get an argument vector and never pass through a shell, so no
// outside text can change what runs. Tests replace the runner to record calls or to
// answer with garbage.
class IProcessRunner {
public:
    virtual ~IProcessRunner() = default;
    // Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
    // `input` is written to its standard input; standard output is captured when asked.
    virtual ProcessResult run(const std::vector<std::string>& argv, const std::string& input = std::string(),
                              bool captureOutput = false) = 0;
    // Starts argv[0] (as run does) and returns at once with the program's standard input
    // open for writing; empty when it could not be started. A runner that only runs
    // programs to completion starts nothing.
    virtual std::unique_ptr<IChildProcess> start(const std::vector<std::string>& argv);
    // For a stop that must not wait out a program's time limit: what runs now and what
    // starts within `grace` may run until `grace` is over and is killed then; a run asked
    // for later returns at once. Both give `cancelled`. May be called from any thread;
    // a second call never extends the first one's grace. Runners that cannot be cancelled
    // do nothing.
    virtual void cancel(std::chrono::milliseconds grace) { (void)grace; }
};

class PosixProcessRunner : public IProcessRunner {
public:
    PosixProcessRunner() = default;
    // With a time limit, a program still running after `timeout` is killed together with
    // whatever it started (it runs in a process group of its own), and the result says
    // timedOut. Zero means no limit.
    explicit PosixProcessRunner(std::chrono::milliseconds timeout) : timeout(timeout) {}

    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = std::string(),
                      bool captureOutput = false) override;
    // The time limit does not apply: the program runs until its input is closed.
    std::unique_ptr<IChildProcess> start(const std::vector<std::string>& argv) override;
    void cancel(std::chrono::milliseconds grace) override;

private:
    // When cancel's grace ends, in steady-clock ticks; the largest value before a cancel.
    std::chrono::steady_clock::time_point cancelTime() const;

    const std::chrono::milliseconds timeout{0};
    std::atomic<std::chrono::steady_clock::rep> cancelAt{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

// The process-wide default runner (a PosixProcessRunner unless replaced).
std::shared_ptr<IProcessRunner> defaultProcessRunner();
void setDefaultProcessRunner(std::shared_ptr<IProcessRunner> runner);

}  // namespace GLOBAL
