#include "core/Receivers.h"

#include <atomic>

namespace INTERFACES {

namespace {

// Zero-initialised before any dynamic initialisation, so registrations from other files'
// static objects never find it unconstructed. 0 means "not registered".
std::atomic<std::size_t> registered[RECEIVER_COUNT];

// Stands for a role whose class is not in the program; no object of it is ever made.
template <int Role>
struct AbsentReceiver {};

std::size_t absentHash(int role) {
    switch (role) {
        case 0: return typeHash<AbsentReceiver<0>>();
        case 1: return typeHash<AbsentReceiver<1>>();
        case 2: return typeHash<AbsentReceiver<2>>();
        case 3: return typeHash<AbsentReceiver<3>>();
        case 4: return typeHash<AbsentReceiver<4>>();
        default: return typeHash<AbsentReceiver<5>>();
    }
}

}  // namespace

std::size_t receiverHash(Receiver role) {
    const int index = static_cast<int>(role);
    if (index < 0 || index >= RECEIVER_COUNT) {
        return absentHash(RECEIVER_COUNT - 1);
    }
    const std::size_t hash = registered[index].load(std::memory_order_acquire);
    return hash != 0 ? hash : absentHash(index);
}

void registerReceiverClass(Receiver role, std::size_t classHash) {
    const int index = static_cast<int>(role);
    if (index >= 0 && index < RECEIVER_COUNT && classHash != 0) {
        registered[index].store(classHash, std::memory_order_release);
    }
}

}  // namespace INTERFACES
