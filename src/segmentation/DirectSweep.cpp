/*
 * Spreads connectivity from the seeds through the volume, computing each affinity when it is
 * needed instead of looking it up in a table. A voxel's value is that of its best path from a
 * seed, and a path is as strong as its weakest step. Queues, one per level, are emptied from
 * kConnectivityTop downwards; a step never yields more than the current level, so values at that
 * level are final. DirectMap keeps the working ints in the result buffer itself and turns them
 * into their final form on exit.
 */
#include <algorithm>
#include <cstring>

#include "LevelQueues.h"
#include "LevelSweep.h"

namespace orvane::detail {
namespace {

constexpr int kProgressEvery = 4096;

// Values in place, as ints; turned into floats at the end when asked.
class DirectMap {
public:
    DirectMap(const SweepBuffers &b, int voxels, int lowest)
        : b_(b),
          bytes_(static_cast<unsigned char *>(b.result)),
          voxels_(voxels),
          lowest_(lowest),
          toFloat_(b.floatResult) {}
    // The buffer may belong to a float array, so the int is read with memcpy, which avoids
    // breaking the aliasing rules.
    int get(int i) const {
        int v;
        std::memcpy(&v, bytes_ + 4 * static_cast<std::size_t>(i), 4);
        return v;
    }
    void set(int i, int v) { std::memcpy(bytes_ + 4 * static_cast<std::size_t>(i), &v, 4); }
    // The float result starts as arbitrary memory; the int one was cleared by the caller.
    void clear() {
        if (toFloat_) {
            std::memset(bytes_, 0, 4 * static_cast<std::size_t>(voxels_));
        }
    }
    // Values below the lowest level propagated are partial ones: 0.
    void finish() {
        if (!toFloat_) {
            for (int i = 0; lowest_ > 1 && i < voxels_; ++i) {
                if (get(i) < lowest_) {
                    set(i, 0);
                }
            }
            return;
        }
        std::int64_t reached = 0;
        for (int i = 0; i < voxels_; ++i) {
            // Int and float share the same 4 bytes, so each voxel is read before it is
            // overwritten. With lowest_ = 300 a value of 299 becomes 0 and 300 becomes 300.0f.
            const int value = get(i) >= lowest_ ? get(i) : 0;
            const float f = static_cast<float>(value);
            std::memcpy(bytes_ + 4 * static_cast<std::size_t>(i), &f, 4);
            if (b_.reachedMask) {
                b_.reachedMask[i] = value >= 1 ? b_.reachedLabel : 0;
            }
            reached += value >= 1;
        }
        if (b_.reached) {
            *b_.reached = reached;
        }
    }

private:
    const SweepBuffers &b_;
    unsigned char *bytes_;
    int voxels_;
    int lowest_;
    bool toFloat_;
};

}  // namespace

void sweepDirect(const SweepBuffers &buffers, const ConnectivityParams &p, const int *seeds,
                 int seedCount, const ConnectivityProgress &progress) {
    const DirectAffinity aff(p.spacing, p.sigma, p.mean);
    const int n = p.dimX * p.dimY * p.dimZ;
    const auto input = [&buffers](int i) {
        return buffers.intInput ? buffers.intInput[i] : truncatedHU(buffers.huInput[i]);
    };
    // At least 1, because 0 marks a voxel that was not reached.
    const int lowest = std::max(1, p.lowestLevel);
    DirectMap out(buffers, n, lowest);
    out.clear();
    ChunkStore store;
    LevelQueues queues(store, kConnectivityTop + 1);
    for (int i = 0; i < seedCount; ++i) {
        const int s = seeds[i];
        // Seeds outside the volume are skipped, and so is a repeated seed, which already holds the
        // top value.
        if (s >= 0 && s < n && out.get(s) != kConnectivityTop) {
            out.set(s, kConnectivityTop);
            queues.push(kConnectivityTop, s);
        }
    }
    // Finishing in a destructor converts the map even when progress throws and the exception is
    // caught further up.
    struct Finish {
        DirectMap &out;
        ~Finish() { out.finish(); }
    } finishOnExit{out};
    int expanded = 0;
    for (int level = kConnectivityTop; level >= lowest; --level) {
        Level &lv = queues.levels[static_cast<std::size_t>(level)];
        if (!lv.head) {
            continue;
        }
        if (progress) {
            progress(level);
        }
        while (lv.head) {
            Chunk *c = lv.head;
            // Chunks before the tail are full; the tail holds tailCount items.
            const int count = c == lv.tail ? lv.tailCount : kChunkItems;
            if (c == lv.tail) {
                // Taking the tail empties the level, so voxels pushed to this same level during
                // the expansion go into another chunk and not into the one being read.
                lv = Level{};
            } else {
                lv.head = c->next;
            }
            for (int i = 0; i < count; ++i) {
                const int q0 = c->items[i];
                // A voxel is queued again whenever its value rises. One queued at 40 and later
                // raised to 70 is expanded at 70, and its old entry is skipped here.
                if (out.get(q0) != level) {
                    continue;
                }
                const int x = q0 % p.dimX;
                const int y = (q0 / p.dimX) % p.dimY;
                const int z = q0 / (p.dimX * p.dimY);
                const int f0 = input(q0);
                int k = 0;
                for (int dx = -1; dx <= 1; ++dx) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        // k advances in the loop header, so it also counts skipped neighbours and
                        // stays 9 * (dx + 1) + 3 * (dy + 1) + (dz + 1), which is 13 at the centre.
                        for (int dz = -1; dz <= 1; ++dz, ++k) {
                            const int xx = x + dx, yy = y + dy, zz = z + dz;
                            if (k == kCentreOffset || xx < 0 || xx >= p.dimX || yy < 0 ||
                                yy >= p.dimY || zz < 0 || zz >= p.dimZ) {
                                continue;
                            }
                            const int q = xx + p.dimX * (yy + p.dimY * zz);
                            // An affinity of 80 at level 60 gives 60, one of 50 gives 50. Values
                            // in the map are not negative, so whatever is pushed is at least 1.
                            const int v = std::min(aff(f0, input(q), k), level);
                            if (v > out.get(q)) {
                                out.set(q, v);
                                queues.push(v, q);
                            }
                        }
                    }
                }
                if (++expanded == kProgressEvery) {
                    expanded = 0;
                    if (progress) {
                        progress(level);
                    }
                }
            }
            queues.cache.put(c);
        }
    }
    if (progress) {
        // Runs before finishOnExit, so the buffer still holds the working ints during this call.
        progress(0);
    }
}

}  // namespace orvane::detail
