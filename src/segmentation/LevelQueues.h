#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::detail {

// The FIFO queues of the propagation, one per connectivity level: singly linked lists of
// fixed-size chunks of voxel indices. Chunks come from slabs and are recycled, so filling the
// queues allocates once per slab.

constexpr int kChunkItems = 126;  // 512-byte chunks
constexpr int kSlabChunks = 256;

struct Chunk {
    Chunk *next;
    std::int32_t items[kChunkItems];
};

// A level's queue: chunks before the tail are full, the tail holds tailCount entries. Empty:
// head == tail == nullptr and tailCount == kChunkItems.
struct Level {
    Chunk *head = nullptr;
    Chunk *tail = nullptr;
    int tailCount = kChunkItems;
};

// The free chunks of one call, shared by its threads.
class ChunkStore {
public:
    // Moves up to `want` free chunks onto the list `out`; allocates a slab when none is free.
    int take(Chunk *&out, int want) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_) {
            slabs_.emplace_back(new Chunk[kSlabChunks]);
            Chunk *slab = slabs_.back().get();
            for (int i = 0; i < kSlabChunks; ++i) {
                slab[i].next = free_;
                free_ = &slab[i];
            }
        }
        int n = 0;
        while (free_ && n < want) {
            Chunk *c = free_;
            free_ = c->next;
            c->next = out;
            out = c;
            ++n;
        }
        return n;
    }
    void give(Chunk *first, Chunk *last) {
        std::lock_guard<std::mutex> lock(mutex_);
        last->next = free_;
        free_ = first;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk[]>> slabs_;
    Chunk *free_ = nullptr;
};

// A thread's free chunks, refilled from and drained to the shared store in batches.
class ChunkCache {
public:
    explicit ChunkCache(ChunkStore &store) : store_(&store) {}
    Chunk *get() {
        if (!free_) {
            count_ += store_->take(free_, kBatch);
        }
        Chunk *c = free_;
        free_ = c->next;
        --count_;
        return c;
    }
    void put(Chunk *c) {
        c->next = free_;
        free_ = c;
        if (++count_ > 2 * kBatch) {
            Chunk *last = free_;
            for (int i = 1; i < kBatch; ++i) {
                last = last->next;
            }
            Chunk *first = free_;
            free_ = last->next;
            count_ -= kBatch;
            store_->give(first, last);
        }
    }

private:
    static constexpr int kBatch = 64;
    ChunkStore *store_;
    Chunk *free_ = nullptr;
    int count_ = 0;
};

// One thread's queues for every level 0..levels-1, with its chunk cache.
struct LevelQueues {
    LevelQueues(ChunkStore &store, int levels)
        : levels(static_cast<std::size_t>(levels)), cache(store) {}

    void push(int level, std::int32_t index) {
        Level &lv = levels[static_cast<std::size_t>(level)];
        if (lv.tailCount == kChunkItems) {
            Chunk *c = cache.get();
            c->next = nullptr;
            if (lv.tail) {
                lv.tail->next = c;
            } else {
                lv.head = c;
            }
            lv.tail = c;
            lv.tailCount = 0;
        }
        lv.tail->items[lv.tailCount++] = index;
    }

    std::vector<Level> levels;
    ChunkCache cache;
};

}  // namespace orvane::detail
