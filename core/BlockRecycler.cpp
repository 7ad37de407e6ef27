#include "core/BlockRecycler.h"

namespace GLOBAL {

BlockRecycler::~BlockRecycler() {
    freeList(ready);
    freeList(returned.exchange(nullptr, std::memory_order_acquire));
}

void BlockRecycler::freeList(Node* node) {
    while (node != nullptr) {
        Node* next = node->next;
        ::operator delete(node);
        node = next;
    }
}

void BlockRecycler::blockOut() {
    if (blocksOut.fetch_add(1, std::memory_order_acq_rel) != 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(lifeMutex);
    // Read again under the lock: the last block may have come back meanwhile, and whoever
    // took the lock last sees the count that stands.
    if (blocksOut.load(std::memory_order_acquire) != 0 && !self) {
        self = weak_from_this().lock();  // empty for a recycler no shared_ptr owns
    }
}

void BlockRecycler::blockBack() {
    if (blocksOut.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Let go after the lock: this may be the recycler's last owner.
    std::shared_ptr<BlockRecycler> last;
    {
        std::lock_guard<std::mutex> lock(lifeMutex);
        if (blocksOut.load(std::memory_order_acquire) == 0) {
            last = std::move(self);
        }
    }
}

void* BlockRecycler::take(std::size_t bytes) {
    blockOut();
    std::size_t size = blockSize.load(std::memory_order_relaxed);
    if (size == 0 && bytes >= sizeof(Node)) {
        blockSize.store(bytes, std::memory_order_relaxed);
        size = bytes;
    }
    if (bytes != size) {
        return ::operator new(bytes);
    }
    if (ready == nullptr) {
        ready = returned.exchange(nullptr, std::memory_order_acquire);
    }
    if (ready == nullptr) {
        return ::operator new(bytes);
    }
    Node* block = ready;
    ready = block->next;
    heldCount.fetch_sub(1, std::memory_order_relaxed);
    return block;
}

void BlockRecycler::give(void* block, std::size_t bytes) {
    if (bytes != blockSize.load(std::memory_order_relaxed) ||
        heldCount.load(std::memory_order_relaxed) >= keepAtMost) {
        ::operator delete(block);
    } else {
        heldCount.fetch_add(1, std::memory_order_relaxed);
        Node* node = static_cast<Node*>(block);
        node->next = returned.load(std::memory_order_relaxed);
        while (!returned.compare_exchange_weak(node->next, node, std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
    }
    // Last: nothing of the recycler is touched after it may have gone.
    blockBack();
}

}  // namespace GLOBAL
