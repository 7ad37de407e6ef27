#include "core/NameLookup.h"

#include <netdb.h>

#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Thread.h"

namespace GLOBAL {

const std::shared_ptr<NameLookup::Places>& NameLookup::Places::program() {
    // Made at the first lookup and never released: lookup threads left behind may still
    // hold it when the program ends.
    static const std::shared_ptr<Places> places = std::make_shared<Places>();
    return places;
}

bool NameLookup::Places::take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (askers.load() >= kMaxUnderWay || threads.load() >= kMaxThreads) {
        return false;
    }
    ++askers;
    ++threads;
    return true;
}

std::string NameLookup::Result::errorText() const {
    return error == 0 ? std::string("found") : std::string(::gai_strerror(error));
}

std::shared_ptr<NameLookup> NameLookup::start(const std::string& host, const std::string& service, Done done,
                                              std::shared_ptr<Places> places) {
    auto lookup = std::make_shared<NameLookup>();
    const auto endWithout = [&lookup](int error) {
        // No thread: the answer is here at once, and `done` is not called.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->result.error = error;
        lookup->finished = true;
        return lookup;
    };
    if (!places || !places->take()) {
        // Those under way wait for a name server that does not answer: one more would too.
        return endWithout(EAI_AGAIN);
    }
    lookup->done = std::move(done);
    lookup->places = std::move(places);
    lookup->placeHeld = true;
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
            lookup->finish(std::move(outcome));
            lookup->places->giveBackThread();
        }).detach();
    } catch (const std::system_error&) {
        lookup->giveBackPlace();
        lookup->places->giveBackThread();
        lookup->done = nullptr;
        return endWithout(EAI_SYSTEM);
    }
    return lookup;
}

void NameLookup::giveBackPlace() {
    if (places && placeHeld.exchange(false)) {
        places->giveBackAsker();
    }
}

void NameLookup::finish(Result found) {
    // Held from before `done` is taken until it has run, so a cancel() either takes `done`
    // first or waits until it has run.
    std::lock_guard<std::mutex> calling(callbackMutex);
    Done callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(found);
        finished = true;
        callback = std::move(done);
        done = nullptr;
    }
    ended.notify_all();
    giveBackPlace();
    if (callback) {
        // Outside `mutex`: the callback may ask this lookup anything but cancel(). `result`
        // no longer changes once `finished` is set.
        callback(result);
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

bool NameLookup::hasEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

void NameLookup::cancel() {
    Done dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped = std::move(done);
        done = nullptr;
    }
    giveBackPlace();
    // A callback already running ends before the asker goes on.
    std::lock_guard<std::mutex> calling(callbackMutex);
}

}  // namespace GLOBAL
