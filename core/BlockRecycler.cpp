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

void* BlockRecycler::take(std::size_t bytes) {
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
        return;
    }
    heldCount.fetch_add(1, std::memory_order_relaxed);
    Node* node = static_cast<Node*>(block);
    node->next = returned.load(std::memory_order_relaxed);
    while (!returned.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

}  // namespace GLOBAL
