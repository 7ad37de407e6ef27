#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "core/NameLookup.h"

namespace GLOBAL {

// One libcurl transfer at a time, run on its owner's thread through a multi handle of its
// own so that another thread can end it at once (end()), in any step: the name lookup, the
// connect, the transfer. libcurl's own easy interface would end only at its next progress
// call and then join its lookup thread, which waits for the name server (10 s and more);
// here the lookup thread is left to end by itself (CURLOPT_QUICK_EXIT) and nobody waits
// for it.
//
// Threads: perform() and resume() on the owner's thread; end() from any thread, also while
// perform() runs. The multi handle is the owner's thread's; end() only wakes it, which
// libcurl allows from any thread.
class CurlTransfer {
public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the bounds on `easy` (CURLOPT_CONNECTTIMEOUT_MS of GLOBAL::PEER_CONNECT_BOUND, which
    // libcurl counts from the start of the name lookup, and the quick exit), runs it to its
    // end and returns its result. CURLE_ABORTED_BY_CALLBACK when end() came, or when
    // `stopRequested` (asked at least once a second) said so.
    CURLcode perform(CURL* easy, const std::function<bool()>& stopRequested = {});
    // The transfer under way ends at once, and every later one at its start, until resume().
    void end();
    // Transfers run again.
    void resume() { ended.store(false); }
    bool isEnded() const { return ended.load(); }

    // The bounds alone, for a handle run by curl_easy_perform.
    static void bound(CURL* easy);

private:
    CURLM* multi = nullptr;
    std::atomic<bool> ended{false};
};

}  // namespace GLOBAL
