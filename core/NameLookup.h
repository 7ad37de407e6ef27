#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GLOBAL {

// One name lookup (getaddrinfo) that nobody has to wait for: it runs on a thread of its own
// ("NameLookup"), which is never joined, so a name server that does not answer holds that
// thread alone, until the C library gives up by itself. Whoever asked waits as long as it
// chooses (wait(), with its own bound; GLOBAL::PEER_LOOKUP_BOUND is the program's) or is told
// when it ends (the `done` callback), and leaves at once with cancel(); the thread then ends
// unseen.
//
// Lookups take a place of a NameLookup::Places, which the program owns (Places::program());
// without one free a lookup fails at once (EAI_AGAIN) instead of starting one more thread.
// A place is given back when the asker has its answer or leaves (cancel()), so one asker
// that gave up never stands in the way of another; the threads of lookups left behind are
// bounded too (Places::kMaxThreads), as each holds a thread until its name server gives up.
//
// Threads: start(), wait(), hasEnded() and cancel() from any thread. `done` runs on the
// lookup's thread only, outside `mutex`, and never after cancel() has returned; a lookup that
// ends without a thread (no place, no thread to be had) never calls it: start() returns it
// ended (hasEnded(), and wait() answers at once). `mutex` guards `finished`, `result` and
// `done`; `callbackMutex` is held while `done` runs, so that cancel() can wait it out.
class NameLookup {
public:
    struct Address {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    struct Result {
        int error = 0;  // a getaddrinfo error (EAI_...), 0 for found
        std::vector<Address> addresses;
        // The error in words, for a log line.
        std::string errorText() const;
    };
    using Done = std::function<void(const Result&)>;

    // The places lookups take: at most kMaxUnderWay askers waiting at once, and at most
    // kMaxThreads lookup threads, those whose askers left included. Shared by every lookup of
    // the program; each lookup thread holds it, so it outlives them.
    class Places {
    public:
        static constexpr int kMaxUnderWay = 16;
        static constexpr int kMaxThreads = 2 * kMaxUnderWay;
        // The program's places, which every client's lookup takes.
        static const std::shared_ptr<Places>& program();

        int askersUnderWay() const { return askers.load(); }
        int threadsUnderWay() const { return threads.load(); }

    private:
        friend class NameLookup;
        // One asker's place and one thread's, both or neither.
        bool take();
        void giveBackAsker() { --askers; }
        void giveBackThread() { --threads; }

        std::mutex mutex;
        std::atomic<int> askers{0};
        std::atomic<int> threads{0};
    };

    static constexpr int kMaxUnderWay = Places::kMaxUnderWay;

    // Looks up `host` for `service` (a port number), addresses for TCP of any family, in a
    // place of `places`.
    static std::shared_ptr<NameLookup> start(const std::string& host, const std::string& service, Done done = {},
                                             std::shared_ptr<Places> places = Places::program());

    // True with `out` set once the lookup has ended; false when `timeout` passed first.
    bool wait(std::chrono::milliseconds timeout, Result& out);
    // True once the lookup has ended.
    bool hasEnded();
    // The asker leaves: `done` is not called any more (one running is waited out), and its
    // place is given back.
    void cancel();

    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;
    NameLookup() = default;

private:
    // The end of the lookup on its thread; the asker's place goes back unless cancel() gave
    // it already.
    void finish(Result found);
    void giveBackPlace();

    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    Result result;
    Done done;
    std::mutex callbackMutex;
    std::shared_ptr<Places> places;
    std::atomic<bool> placeHeld{false};
};

}  // namespace GLOBAL
