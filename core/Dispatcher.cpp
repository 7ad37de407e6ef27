/*
 * Routes messages from a sender to its attached observers, on the sender's own thread. The public
 * entry points differ only in the call they make on a chosen observer; route does the choosing for
 * them. They share one observer list, which is replaced and never changed in place, so the mutex
 * is held just long enough to swap, copy or reference it.
 */
#include "core/Dispatcher.h"

#include <algorithm>

namespace INTERFACES {

void Dispatcher::attach(IObserver* observer) {
    std::lock_guard<std::mutex> lock(mutex);
    // A second attach of the same observer changes nothing, so it gets a message once, not twice.
    if (std::find(observers->begin(), observers->end(), observer) != observers->end()) {
        return;
    }
    auto updated = std::make_shared<ObserverList>(*observers);
    updated->push_back(observer);
    observers = std::move(updated);
}

void Dispatcher::detach(IObserver* observer) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(observers->begin(), observers->end(), observer);
    if (it == observers->end()) {
        return;
    }
    auto updated = std::make_shared<ObserverList>(*observers);
    // The iterator points into the old list, so its offset is used on the copy: for the second of
    // three observers, offset 1.
    updated->erase(updated->begin() + (it - observers->begin()));
    observers = std::move(updated);
}

std::vector<IObserver*> Dispatcher::getObservers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return *observers;
}

template <typename Deliver>
void Dispatcher::route(std::size_t targetTypeHash, bool directed, const Deliver& deliver) {
    std::shared_ptr<const ObserverList> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The reference keeps this list alive while it is walked. A detach meanwhile doesn't
        // shorten it, so a detached observer may still be called from it.
        snapshot = observers;
    }
    if (!directed) {
        for (IObserver* observer : *snapshot) {
            if (typeid(*observer).hash_code() != targetTypeHash) {
                deliver(*observer);
            }
        }
        return;
    }
    for (IObserver* observer : *snapshot) {
        if (targetTypeHash == 0) {
            deliver(*observer);
        } else if (typeid(*observer).hash_code() == targetTypeHash) {
            deliver(*observer);
            return;
        }
    }
}

void Dispatcher::notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                        bool directed) {
    route(targetTypeHash, directed, [&message](IObserver& observer) { observer.update(message); });
}

void Dispatcher::notifyAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch, std::size_t targetTypeHash,
                           bool directed) {
    route(targetTypeHash, directed, [&batch](IObserver& observer) { observer.updateAll(batch); });
}

bool Dispatcher::notifyIfTaken(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                               bool directed) {
    // Each receiver takes or refuses in one step of its own: never asked first and handed
    // the message later, when another sender may have taken the room meanwhile.
    // A receiver that cannot refuse never sees what a bounded one refused.
    bool taken = true;
    route(targetTypeHash, directed, [&](IObserver& observer) {
        // The offer stands left of &&, so later bounded receivers are still asked after one has
        // refused. With no bounded receiver, taken stays true.
        if (observer.bounded()) taken = observer.offer(message) && taken;
    });
    if (taken) {
        route(targetTypeHash, directed, [&](IObserver& observer) {
            if (!observer.bounded()) observer.update(message);
        });
    }
    return taken;
}

}  // namespace INTERFACES
