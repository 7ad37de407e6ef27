#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "core/Object.h"

namespace INTERFACES {

class IObserver {
public:
    virtual ~IObserver() = default;
    // Runs on the sender's thread; may be called from several threads at once.
    virtual void update(const std::shared_ptr<GLOBAL::Object>& message) = 0;
    // Takes `message` from a way in that can be refused (a client's command), if there is
    // room for it now, and says whether it did: the test of the room and the take are one
    // step, so a sender told "taken" can answer its client so, and what was taken is never
    // dropped further on. A receiver without a bound of its own takes it as update does.
    // Runs on the sender's thread, as update.
    virtual bool offer(const std::shared_ptr<GLOBAL::Object>& message) {
        update(message);
        return true;
    }
    // Whether offer may refuse (a receiver with a bounded queue of its own). A sender's
    // offer reaches such receivers first, and the others only once they took it.
    virtual bool bounded() const { return false; }
    // A batch of messages from one sender, in order: what a receiver sees is the same as
    // one update per item, in that order. A receiver that queues its items overrides this
    // to queue them all under one lock and with at most one wake-up; a class derived from
    // such a receiver that overrides update to see every message overrides this as well.
    virtual void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) {
        for (const auto& message : batch) {
            update(message);
        }
    }
};

// The subject side of every component.
//
// Delivery rule of notify(message, hash, directed):
//   undirected          -> every observer whose most-derived class hash != hash
//   directed, hash == 0 -> every observer
//   directed, hash != 0 -> only the first observer (attach order) whose class hash == hash
//
// `mutex` guards `observers`. The list is copy-on-write: attach/detach build a new list
// under the mutex; notify takes a reference to the current one under the mutex and
// delivers with the mutex released. So an update may send/attach/detach on any
// dispatcher (its own included) without deadlock, changes apply from the next notify,
// and the tag path pays no allocation per message.
class Dispatcher {
public:
    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    virtual ~Dispatcher() = default;

    virtual void attach(IObserver* observer);
    virtual void detach(IObserver* observer);
    virtual void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                        bool directed);

    // Delivers `batch` by the same rule as notify delivers each of its items, each receiver
    // getting the whole batch in one updateAll: the hot path's hand-off, one call (and at
    // most one wake-up downstream) for a whole report's reads. A subclass that overrides
    // notify to see every message overrides this as well.
    virtual void notifyAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t targetTypeHash,
                           bool directed);
    // Offers `message` by the same rule to each receiver (IObserver::offer): first to the
    // bounded ones, then, only when they all took it, to the others; whether it was taken.
    // A subclass that overrides notify to see every message overrides this as well.
    virtual bool notifyIfTaken(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                               bool directed);

    void send(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash, bool directed) {
        notify(message, targetTypeHash, directed);
    }
    // Offers `message` (IObserver::offer) to the receivers send would reach: whether every
    // one of them took it. A sender that can answer its client tells it so at once; what was
    // taken is carried out.
    bool sendIfTaken(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash, bool directed) {
        return notifyIfTaken(message, targetTypeHash, directed);
    }
    void sendAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t targetTypeHash,
                 bool directed) {
        if (!batch.empty()) notifyAll(batch, targetTypeHash, directed);
    }

    // Snapshot of the observer list, in attach order.
    std::vector<IObserver*> getObservers() const;

protected:
    using ObserverList = std::vector<IObserver*>;
    std::shared_ptr<const ObserverList> observers = std::make_shared<const ObserverList>();
    mutable std::mutex mutex;

private:
    // The one routing rule of notify and notifyAll: undirected, every observer but those of
    // the named class; directed, the first observer of the named class, or every observer
    // when none is named. `deliver` is called with each observer chosen.
    template <typename Deliver>
    void route(std::size_t targetTypeHash, bool directed, const Deliver& deliver);
};

// Hash by which senders name a receiving component class.
template <typename T>
inline std::size_t typeHash() {
    return typeid(T).hash_code();
}

}  // namespace INTERFACES
