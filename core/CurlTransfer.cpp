#include "core/CurlTransfer.h"

#include <algorithm>
#include <chrono>

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/PeerBounds.h"

namespace GLOBAL {

namespace {

// The longest one wait inside a transfer lasts before `stopRequested` is asked again.
constexpr int kPollSliceMs = 1000;
// The wait when libcurl offers nothing to wait for (see idleStepWaitMs).
constexpr int kIdleStepWaitMs = 5;

// libcurl has steps that it offers no socket and no timer for, and that go on only at its
// next perform: an FTP transfer between the passive-mode answer and the connect of its
// data connection is one. Its poll would sleep the whole slice there (a second per file on
// a busy machine, where the answer comes in a perform of its own), so such a step gets a
// short wait, as libcurl's documentation of curl_multi_fdset advises. A socket beyond
// FD_SETSIZE is not reported either, which makes only for shorter waits.
int waitMs(CURLM* multi) {
    fd_set read, write, exception;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&exception);
    int highest = -1;
    if (curl_multi_fdset(multi, &read, &write, &exception, &highest) != CURLM_OK) return kIdleStepWaitMs;
    return highest < 0 ? kIdleStepWaitMs : kPollSliceMs;
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CurlTransfer::CurlTransfer() : multi(curl_multi_init()) {}

CurlTransfer::~CurlTransfer() {
    if (multi) {
        // The clean-up closes the kept connections politely (an FTP QUIT, a TLS close): on
        // sockets already shut down, nothing of that waits for a server.
        shutDownSockets();
        curl_multi_cleanup(multi);
    }
}

void CurlTransfer::bound(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(PEER_LOOKUP_CONNECT_BOUND.count()));
    // A transfer ended during its name lookup does not wait for the lookup's thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
}

curl_socket_t CurlTransfer::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    std::lock_guard<std::mutex> lock(transfer->socketsMutex);
    if (transfer->ended.load()) {
        return CURL_SOCKET_BAD;
    }
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        transfer->sockets.insert(socket);
    }
    return socket;
}

int CurlTransfer::closeSocket(void* self, curl_socket_t socket) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    std::lock_guard<std::mutex> lock(transfer->socketsMutex);
    transfer->sockets.erase(socket);
    return ::close(socket);
}

int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (uploadTotal > 0 && uploaded >= uploadTotal) transfer->uploadedAll.store(true);
    const bool stop = transfer->ended.load() || (transfer->stopRequest && *transfer->stopRequest &&
                                                 (*transfer->stopRequest)());
    return stop ? 1 : 0;
}

void CurlTransfer::shutDownSockets() {
    std::lock_guard<std::mutex> lock(socketsMutex);
    for (const curl_socket_t socket : sockets) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

void CurlTransfer::end() {
    ended.store(true);
    shutDownSockets();
    if (multi) {
        curl_multi_wakeup(multi);
    }
}

void CurlTransfer::endUnlessAnswered(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        if (performing.load()) {
            quietMs.store(quiet.count());
            endByMs.store(steadyMs() + bound.count());
            // The owner's thread looks again at once, with the new deadline.
            if (multi) curl_multi_wakeup(multi);
            return;
        }
    }
    end();
}

bool CurlTransfer::answerEndDue(std::int64_t nowMs, int& waitMs) const {
    const std::int64_t by = endByMs.load();
    if (by == 0) {
        return false;
    }
    // A transfer that sent its upload whole waits for its answer up to the deadline alone.
    std::int64_t due = by;
    if (!uploadedAll.load()) due = std::min(due, lastActivityMs.load() + quietMs.load());
    if (nowMs >= due) {
        return true;
    }
    waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, due - nowMs));
    return false;
}

CURLcode CurlTransfer::perform(CURL* easy, const std::function<bool()>& stopRequested) {
    bound(easy);
    if (!multi) {
        return CURLE_OUT_OF_MEMORY;
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransfer::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    stopRequest = &stopRequested;
    uploadedAll.store(false);
    lastActivityMs.store(steadyMs());
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        performing.store(true);
    }
    // An end asked for while the peer answers comes as end() would.
    const auto answerEnd = [&] {
        int ignored = 0;
        if (!answerEndDue(steadyMs(), ignored)) return false;
        ended.store(true);
        shutDownSockets();
        return true;
    };
    const auto stop = [&] { return ended.load() || answerEnd() || (stopRequested && stopRequested()); };
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    const auto done = [&] {
        {
            std::lock_guard<std::mutex> lock(answerMutex);
            performing.store(false);
            endByMs.store(0);
        }
        stopRequest = nullptr;
    };
    if (stop()) {
        done();
        return result;
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        done();
        return CURLE_FAILED_INIT;
    }
    bool finished = false;
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished) {
            break;
        }
        if (stop()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // end() wakes this at once; a wake-up that came before the wait is not lost.
        int wait = waitMs(multi);
        answerEndDue(steadyMs(), wait);
        int events = 0;
        if (curl_multi_poll(multi, nullptr, 0, std::max(wait, 1), &events) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (events > 0) lastActivityMs.store(steadyMs());
        if (stop()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // A transfer cut short goes with its connection, whose close finds its sockets shut
    // down when end() came; a lookup still under way is left to its thread (the quick exit).
    curl_multi_remove_handle(multi, easy);
    // The progress callback is ours only while the handle runs here.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    done();
    return result;
}

}  // namespace GLOBAL
