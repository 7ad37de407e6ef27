#include "core/CurlTransfer.h"

namespace GLOBAL {

namespace {

// The longest one wait inside a transfer lasts before `stopRequested` is asked again.
constexpr int kPollSliceMs = 1000;

}  // namespace

CurlTransfer::CurlTransfer() : multi(curl_multi_init()) {}

CurlTransfer::~CurlTransfer() {
    if (multi) {
        curl_multi_cleanup(multi);
    }
}

void CurlTransfer::bound(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(PEER_CONNECT_BOUND.count()));
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer ended during its name lookup does not wait for the lookup's thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
}

void CurlTransfer::end() {
    ended.store(true);
    if (multi) {
        curl_multi_wakeup(multi);
    }
}

CURLcode CurlTransfer::perform(CURL* easy, const std::function<bool()>& stopRequested) {
    bound(easy);
    if (!multi) {
        return CURLE_OUT_OF_MEMORY;
    }
    const auto stop = [&] { return ended.load() || (stopRequested && stopRequested()); };
    if (stop()) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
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
        if (curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (stop()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // A transfer cut short goes with its connection; a lookup still under way is left to
    // its thread (the quick exit).
    curl_multi_remove_handle(multi, easy);
    return result;
}

}  // namespace GLOBAL
