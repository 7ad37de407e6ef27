#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace GLOBAL {

// Memory blocks of one size that come back from whichever thread frees them and are taken
// again by the thread that allocates: the tag records are made on the reader's thread and
// let go on an output's send thread, and recycling their blocks spares the allocator a
// block that always moves between two threads (and the arena lock that takes).
//
// Threads: give() from any thread (a lock-free push); take() from one thread at a time
// (the owner's allocating thread), which takes everything given back in one exchange.
// At most `keepAtMost` blocks are held; beyond that a given block is freed at once.
//
// Lifetime: a recycler made by std::make_shared (or held by a shared_ptr) lives as long
// as its owners and as long as any block taken from it is out: while blocks are out it
// holds itself (`self`), so the allocators need no shared count of their own, and a record
// costs no count on a line that the reader's and the output's threads would both write.
// `lifeMutex` guards `self`; it is taken only when the count of blocks out leaves or
// reaches 0.
class BlockRecycler : public std::enable_shared_from_this<BlockRecycler> {
public:
    explicit BlockRecycler(std::size_t keepAtMost) : keepAtMost(keepAtMost) {}
    BlockRecycler(const BlockRecycler&) = delete;
    BlockRecycler& operator=(const BlockRecycler&) = delete;
    ~BlockRecycler();

    // A block of `bytes`; the first call fixes the size recycled, other sizes are plain
    // allocations.
    void* take(std::size_t bytes);
    void give(void* block, std::size_t bytes);

    // Blocks held for reuse (for tests).
    std::size_t held() const { return heldCount.load(std::memory_order_relaxed); }

private:
    struct Node {
        Node* next;
    };
    static void freeList(Node* node);
    // The first block out keeps the recycler alive; the last one back lets it go.
    void blockOut();
    void blockBack();

    const std::size_t keepAtMost;
    std::atomic<std::size_t> blockSize{0};
    std::atomic<std::size_t> heldCount{0};
    // Given back and not yet taken (pushed by any thread).
    std::atomic<Node*> returned{nullptr};
    // The taking thread's own.
    Node* ready = nullptr;
    std::atomic<std::size_t> blocksOut{0};
    std::mutex lifeMutex;
    std::shared_ptr<BlockRecycler> self;
};

// An allocator for std::allocate_shared whose single-object blocks come from a shared
// BlockRecycler; the recycler lives as long as the last block made through it (it holds
// itself while blocks are out), so a copy of the allocator is a plain pointer.
// The allocator does not own the recycler: whoever makes blocks through it holds the
// recycler (a shared_ptr) meanwhile.
template <typename T>
class RecyclingAllocator {
public:
    using value_type = T;

    explicit RecyclingAllocator(const std::shared_ptr<BlockRecycler>& recycler) : recycler(recycler.get()) {}
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>& other) : recycler(other.recycler) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(recycler->take(sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        recycler->give(p, sizeof(T));
    }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>& other) const { return recycler == other.recycler; }
    template <typename U>
    bool operator!=(const RecyclingAllocator<U>& other) const { return recycler != other.recycler; }

private:
    template <typename U>
    friend class RecyclingAllocator;
    BlockRecycler* recycler;
};

}  // namespace GLOBAL
