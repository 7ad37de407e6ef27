#include "core/NameLookup.h"

#include <netdb.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Thread.h"

namespace GLOBAL {

namespace {

std::atomic<int> lookupsUnderWay{0};

}  // namespace

std::string NameLookup::Result::errorText() const {
    return error == 0 ? std::string("found") : std::string(::gai_strerror(error));
}

std::shared_ptr<NameLookup> NameLookup::start(const std::string& host, const std::string& service, Done done) {
    auto lookup = std::make_shared<NameLookup>();
    lookup->done = std::move(done);
    if (lookupsUnderWay.fetch_add(1) >= kMaxUnderWay) {
        // Those under way wait for a name server that does not answer: one more would too.
        --lookupsUnderWay;
        Result busy;
        busy.error = EAI_AGAIN;
        lookup->finish(std::move(busy));
        return lookup;
    }
    try {
        // The thread holds the lookup, never its asker.
        std::thread([lookup, host, service] {
            setCurrentThreadName("NameLookup");
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo* found = nullptr;
            Result outcome;
            outcome.error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
            for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
                if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
                Address address;
                std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
                address.length = entry->ai_addrlen;
                outcome.addresses.push_back(address);
            }
            if (found) ::freeaddrinfo(found);
            if (outcome.error == 0 && outcome.addresses.empty()) outcome.error = EAI_NONAME;
            --lookupsUnderWay;
            lookup->finish(std::move(outcome));
        }).detach();
    } catch (const std::system_error&) {
        --lookupsUnderWay;
        Result failed;
        failed.error = EAI_SYSTEM;
        lookup->finish(std::move(failed));
    }
    return lookup;
}

void NameLookup::finish(Result found) {
    std::lock_guard<std::mutex> lock(mutex);
    result = std::move(found);
    finished = true;
    ended.notify_all();
    if (done) {
        done(result);
        done = nullptr;
    }
}

bool NameLookup::wait(std::chrono::milliseconds timeout, Result& out) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, timeout, [this] { return finished; })) {
        return false;
    }
    out = result;
    return true;
}

void NameLookup::cancel() {
    Done dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped = std::move(done);
        done = nullptr;
    }
}

}  // namespace GLOBAL
