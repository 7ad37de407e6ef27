#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

// The program needs a libcurl that lets a transfer ended in its name lookup go without
// waiting for the lookup's thread (CURLOPT_QUICK_EXIT) and that names protocols by text.
#if LIBCURL_VERSION_NUM < 0x075700
#error "libcurl 7.87.0 or later is required (CURLOPT_QUICK_EXIT)"
#endif

namespace GLOBAL {

// One libcurl transfer at a time, run on its owner's thread through a multi handle of its
// own so that another thread can end it at once (end()), in any step: the name lookup, the
// connect, the transfer, and every wait libcurl runs on its own inside a call (the answer
// after an FTP upload's data, an SFTP close, a kept connection's QUIT, a TLS shutdown).
// libcurl's own easy interface would end only at its next progress call and then join its
// lookup thread, which waits for the name server (10 s and more); here the lookup thread is
// left to end by itself (CURLOPT_QUICK_EXIT) and nobody waits for it.
//
// libcurl asks only its progress callback inside those waits, and only about once a
// second, and not at all while it closes a connection kept in its cache. So every socket
// libcurl opens for this transfer is opened and closed through us
// (CURLOPT_OPENSOCKETFUNCTION, CURLOPT_CLOSESOCKETFUNCTION), and end() shuts each one
// down: whatever libcurl waits for then fails at once. The progress callback ends the
// transfer too (end() or `stopRequested`). The destructor shuts the kept connections down
// before the multi handle's clean-up, which would otherwise wait for their servers.
//
// Threads: perform() and resume() on the owner's thread; end() and endUnlessAnswered()
// from any thread, also while perform() runs. The multi handle is the owner's thread's; end() only wakes it, which
// libcurl allows from any thread, and shuts sockets down, which never blocks. `socketsMutex`
// guards `sockets`, and a socket is closed under it, so end() never touches a descriptor
// number that something else has taken since.
class CurlTransfer {
public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the bounds on `easy` (see bound()), the sockets and the progress callback, runs
    // it to its end and returns its result. CURLE_ABORTED_BY_CALLBACK when end() came, or
    // when `stopRequested` (asked at least once a second) said so.
    CURLcode perform(CURL* easy, const std::function<bool()>& stopRequested = {});
    // The transfer under way ends at once, and every later one at its start, until resume().
    // Connections kept for the next transfer are cut as well.
    void end();
    // As end(), but a transfer under way that its peer is answering may finish: it ends as
    // end() would once it has been quiet (no socket event) for `quiet`, unless it has sent
    // its whole upload and waits for the answer, and at the latest `bound` from now. With no
    // transfer under way, end() itself.
    void endUnlessAnswered(std::chrono::milliseconds quiet, std::chrono::milliseconds bound);
    // Transfers run again.
    void resume() { ended.store(false); }
    bool isEnded() const { return ended.load(); }
    // Whether the last transfer sent all it had to upload (the server had it whole, whatever
    // its answer); the owner's thread, after perform().
    bool sentWhole() const { return uploadedAll.load(); }

    // The bounds alone, for a handle run by curl_easy_perform: the name lookup and the
    // connect together within GLOBAL::PEER_LOOKUP_CONNECT_BOUND, and the quick exit.
    static void bound(CURL* easy);

private:
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t socket);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void shutDownSockets();
    // Whether an end asked for by endUnlessAnswered is due at `nowMs`; when not, how long it
    // may still wait (`waitMs`, left as it is when none is asked for).
    bool answerEndDue(std::int64_t nowMs, int& waitMs) const;

    CURLM* multi = nullptr;
    std::atomic<bool> ended{false};
    std::atomic<bool> uploadedAll{false};
    // endUnlessAnswered's: whether perform() runs, when its sockets last moved, and the
    // deadline and quiet time of an end asked for (0: none); steady-clock milliseconds.
    // `answerMutex` makes the start and end of perform() and an end asked for one step
    // each, so an end never outlives the transfer it was asked for.
    std::mutex answerMutex;
    std::atomic<bool> performing{false};
    std::atomic<std::int64_t> lastActivityMs{0};
    std::atomic<std::int64_t> endByMs{0};
    std::atomic<std::int64_t> quietMs{0};
    // What the transfer under way asks besides `ended`; the owner's thread's alone.
    const std::function<bool()>* stopRequest = nullptr;
    std::mutex socketsMutex;
    std::set<curl_socket_t> sockets;
};

}  // namespace GLOBAL
