#include "AirComponent.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace orvane {

namespace {

bool bitAt(const std::vector<std::uint64_t> &bits, std::size_t i) {
    return (bits[i >> 6] >> (i & 63)) & 1u;
}

// Sets bits first..last.
void markRun(std::uint64_t *bits, std::size_t first, std::size_t last) {
    const std::size_t w0 = first >> 6, w1 = last >> 6;
    const std::uint64_t head = ~std::uint64_t{0} << (first & 63);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (last & 63));
    if (w0 == w1) {
        bits[w0] |= head & tail;
        return;
    }
    bits[w0] |= head;
    for (std::size_t w = w0 + 1; w < w1; ++w) {
        bits[w] = ~std::uint64_t{0};
    }
    bits[w1] |= tail;
}

}  // namespace

AirComponentTracer::AirComponentTracer(const CtImage *ct, float thresholdHU)
    : ct_(ct->GetBufferPointer()), threshold_(thresholdHU) {
    const auto size = ct->GetBufferedRegion().GetSize();
    dimX_ = static_cast<int>(size[0]);
    dimY_ = static_cast<int>(size[1]);
    dimZ_ = static_cast<int>(size[2]);
}

std::size_t AirComponentTracer::indexOf(int x, int y, int z) const {
    if (x < 0 || y < 0 || z < 0 || x >= dimX_ || y >= dimY_ || z >= dimZ_) {
        throw std::out_of_range("AirComponentTracer: voxel outside the volume");
    }
    return static_cast<std::size_t>(x) +
           static_cast<std::size_t>(dimX_) * (y + std::size_t(dimY_) * z);
}

const AirComponentTracer::Traced *AirComponentTracer::tracedAt(std::size_t at) const {
    for (const Traced &t : traced_) {
        if (bitAt(t.visited, at)) {
            return &t;
        }
    }
    return nullptr;
}

const AirComponent &AirComponentTracer::componentAt(int x, int y, int z) {
    const std::size_t at = indexOf(x, y, z);
    if (!(ct_[at] < threshold_)) {
        return none_;
    }
    if (const Traced *t = tracedAt(at)) {
        return t->component;
    }
    traced_.push_back(trace(at));
    return traced_.back().component;
}

void AirComponentTracer::traceAll(const std::vector<Voxel> &starts) {
    std::vector<std::size_t> open;
    for (const Voxel &v : starts) {
        const std::size_t at = indexOf(v.x, v.y, v.z);
        if (ct_[at] < threshold_ && !tracedAt(at)) {
            open.push_back(at);
        }
    }
    // A trace depends on its start alone, so the traces made at once are those made in turn,
    // save for starts that an earlier start's component holds: theirs are dropped, and stopped
    // as soon as that component is known (lungs joined by the airways are traced about once).
    const std::size_t n = open.size();
    std::unique_ptr<std::atomic<bool>[]> stop(new std::atomic<bool>[n]);
    for (std::size_t k = 0; k < n; ++k) {
        stop[k].store(false, std::memory_order_relaxed);
    }
    std::vector<std::future<Traced>> ahead;
    for (std::size_t k = 1; k < n; ++k) {
        try {
            ahead.push_back(std::async(
                std::launch::async, [this, &open, &stop, k] { return trace(open[k], &stop[k]); }));
        } catch (const std::system_error &) {
            break;  // no more threads: the rest is traced here
        }
    }
    // Every future is waited for before the flags go, also when a trace throws.
    struct Join {
        std::vector<std::future<Traced>> &futures;
        std::unique_ptr<std::atomic<bool>[]> &stop;
        ~Join() {
            for (std::size_t k = 0; k < futures.size(); ++k) {
                stop[k + 1].store(true, std::memory_order_relaxed);
                if (futures[k].valid()) {
                    futures[k].wait();
                }
            }
        }
    } join{ahead, stop};
    for (std::size_t k = 0; k < n; ++k) {
        if (tracedAt(open[k])) {
            stop[k].store(true, std::memory_order_relaxed);
            continue;
        }
        traced_.push_back(k >= 1 && k - 1 < ahead.size() ? ahead[k - 1].get() : trace(open[k]));
    }
}

// A scanline fill, one slice at a time for the caches: each start opens the whole run of air
// along x around it; the rows above and below it in the slice are searched at once, those of the
// neighbouring slices when their slice's turn comes. The slices are swept up and down until no
// start is left.
AirComponentTracer::Traced AirComponentTracer::trace(std::size_t start,
                                                     const std::atomic<bool> *stop) const {
    const std::size_t row = dimX_;
    const std::size_t plane = row * dimY_;
    Traced t;
    t.visited.assign((plane * dimZ_ + 63) / 64, 0);
    std::uint64_t *bits = t.visited.data();
    AirComponent &c = t.component;
    const float threshold = threshold_;
    const float *ct = ct_;
    const auto open = [&](std::size_t i) {
        return ct[i] < threshold && !((bits[i >> 6] >> (i & 63)) & 1u);
    };
    // Per slice, the starts waiting there (offsets in the slice).
    std::vector<std::vector<std::uint32_t>> waiting(static_cast<std::size_t>(dimZ_));
    const int z0 = static_cast<int>(start / plane);
    waiting[z0].push_back(static_cast<std::uint32_t>(start % plane));
    c.zMin = c.zMax = z0;
    std::vector<std::uint32_t> stack;
    std::size_t pending = 1;
    int z = z0, direction = 1;
    while (pending > 0) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            return t;  // its caller drops it
        }
        // The next slice with starts, on in this direction, else back.
        while (waiting[z].empty()) {
            if ((direction > 0 && z == dimZ_ - 1) || (direction < 0 && z == 0)) {
                direction = -direction;
            } else {
                z += direction;
            }
        }
        pending -= waiting[z].size();
        stack.swap(waiting[z]);
        waiting[z].clear();
        const std::size_t base = static_cast<std::size_t>(z) * plane;
        bool used = false;
        while (!stack.empty()) {
            const std::size_t offset = stack.back();
            stack.pop_back();
            const std::size_t i = base + offset;
            if (!open(i)) {
                continue;
            }
            used = true;
            const std::size_t y = offset / row;
            const std::size_t rowStart = base + y * row;
            std::size_t first = i, last = i;
            // i is not visited, so neither is the rest of its run of air.
            while (first > rowStart && ct[first - 1] < threshold) {
                --first;
            }
            while (last + 1 < rowStart + row && ct[last + 1] < threshold) {
                ++last;
            }
            markRun(bits, first, last);
            c.voxels += static_cast<std::int64_t>(last - first + 1);
            if (first == rowStart || last == rowStart + row - 1 || y == 0 ||
                y == static_cast<std::size_t>(dimY_) - 1) {
                c.reachesBorder = true;
                return t;
            }
            // Starts of the runs next to this one that are not opened yet.
            const auto scan = [&](std::size_t from, std::vector<std::uint32_t> &into,
                                  std::size_t intoBase) {
                for (std::size_t j = from, end = from + (last - first); j <= end; ++j) {
                    if (!(ct[j] < threshold)) {
                        continue;
                    }
                    // A run of air is visited whole or not at all: its rest is skipped.
                    if (!((bits[j >> 6] >> (j & 63)) & 1u)) {
                        into.push_back(static_cast<std::uint32_t>(j - intoBase));
                    }
                    while (j < end && ct[j + 1] < threshold) {
                        ++j;
                    }
                }
            };
            scan(first - row, stack, base);
            scan(first + row, stack, base);
            for (const int dz : {-1, 1}) {
                const int n = z + dz;
                if (n >= 0 && n < dimZ_) {
                    const std::size_t before = waiting[n].size();
                    scan(first + dz * static_cast<std::ptrdiff_t>(plane), waiting[n],
                         static_cast<std::size_t>(n) * plane);
                    pending += waiting[n].size() - before;
                }
            }
        }
        if (used) {
            c.zMin = std::min(c.zMin, z);
            c.zMax = std::max(c.zMax, z);
        }
    }
    return t;
}

}  // namespace orvane
