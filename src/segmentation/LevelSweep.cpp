#include "LevelSweep.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "LevelQueues.h"
#include "NeighbourScan.h"
#include "ThreadTeam.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Propagation in the style of Dijkstra over 10001 FIFO levels, from the top down. A first pass
// stores each voxel's affinity-table code in the low 16 bits of its word, the value 0..10000
// goes in the high bits, and a last pass keeps the value only. A queue entry whose voxel has a
// higher value than its level was expanded already and is skipped.
//
// The voxels of one level can be expanded in any order and in parallel: a level is worked off in
// rounds (the entries queued at that level so far); large rounds are shared by the thread team,
// raises are compare-and-swaps, each thread appends to its own queues, and raises to the current
// level join the next round. Every value written is the minimum of an affinity and the value of
// an expanded voxel, and each voxel is expanded once, at its final value, so the map is the
// max-min connectivity whatever the order and the thread count.

namespace orvane::detail {
namespace {

constexpr int kLevels = kConnectivityTop + 1;
constexpr int kValueShift = 16;
constexpr int kCodeMask = 0xFFFF;

constexpr int kProgressEvery = 4096;      // expanded voxels between progress calls
constexpr int kParallelMinEntries = 256;  // smaller rounds run on the calling thread
constexpr int kSpanEntries = 42;          // work unit of a parallel round (a third of a chunk)
constexpr int kPrefetchDistance = 16;     // entries ahead whose neighbourhood is fetched
constexpr int kPassVoxels = 1 << 16;      // work unit of the whole-volume passes

// Everything a thread owns during the call.
struct alignas(64) Worker {
    explicit Worker(ChunkStore &store) : queues(store, kLevels) {}
    LevelQueues queues;
    int sinceProgress = 0;  // voxels expanded since the last progress call
};

// A stretch of queue entries to expand.
struct Span {
    const std::int32_t *items = nullptr;
    int count = 0;
};

class Sweep {
public:
    Sweep(const SweepBuffers &buffers, const ConnectivityParams &p, const AffinityTable &table,
          const ConnectivityProgress &progress, int threads)
        : buffers_(buffers),
          word_(static_cast<int *>(buffers.result)),
          voxels_(p.dimX * p.dimY * p.dimZ),
          scan_(p.dimX, p.dimY, p.dimZ),
          table_(table),
          progress_(progress),
          lowest_(std::max(1, p.lowestLevel)),
          teamSize_(threads) {
        // Clamping a float to the table's values and truncating it gives the code of its
        // truncatedHU(): both bounds are whole numbers, exact in float.
        const float lo = static_cast<float>(table.lowestValue());
        const float hi = static_cast<float>(table.highestValue());
        clampLo_ = lo;
        clampHi_ = hi;
        clampExact_ = static_cast<double>(lo) == table.lowestValue() &&
                      static_cast<double>(hi) == table.highestValue();
        rounds_.reset(new Round[static_cast<std::size_t>(threads)]);
        workers_.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) {
            workers_.push_back(std::make_unique<Worker>(store_));
        }
    }

    // Turns the result memory into the working map: every voxel's code, value 0.
    void prepare() {
        ThreadTeam *team = voxels_ >= 4 * kPassVoxels ? this->team() : nullptr;
        wholeVolume(buffers_.huInput ? &Sweep::encodeHU : &Sweep::encodeInt, team);
    }

    // Keeps only the values, as int or float. Does not throw.
    void finish() noexcept {
        reached_.store(0, std::memory_order_relaxed);
        wholeVolume(buffers_.reached       ? &Sweep::decodeFloatAndMask
                    : buffers_.floatResult ? &Sweep::decodeFloat
                                           : &Sweep::decodeInt,
                    team_.get());
        if (buffers_.reached) {
            *buffers_.reached = reached_.load(std::memory_order_relaxed);
        }
    }

    // Seeds outside the volume are skipped, repeated ones count once.
    void seed(const int *seeds, int seedCount) {
        Worker &w = *workers_[0];
        for (int i = 0; i < seedCount; ++i) {
            const int s = seeds[i];
            if (s < 0 || s >= voxels_ || (word_[s] >> kValueShift) == kConnectivityTop) {
                continue;
            }
            word_[s] = (kConnectivityTop << kValueShift) | (word_[s] & kCodeMask);
            w.queues.push(kConnectivityTop, s);
        }
    }

    void run() {
        int level = kConnectivityTop;
        for (;;) {
            gather(level);
            if (roundEntries_ == 0) {
                level = nextLevel(level);
                if (level < lowest_) {
                    break;
                }
                progress(level);
                continue;
            }
            level_ = level;
            if (roundEntries_ >= kParallelMinEntries && team()) {
                team_->run(&Sweep::parallelJob, this);
            } else {
                Worker &w = *workers_[0];
                for (std::size_t q = 0; q < workers_.size(); ++q) {
                    const std::vector<Span> &spans = rounds_[q].spans;
                    for (std::size_t i = 0; i < spans.size(); ++i) {
                        const Span next = i + 1 < spans.size() ? spans[i + 1] : Span{};
                        expandSpan<false>(w, spans[i], next, level);
                        if (w.sinceProgress >= kProgressEvery) {
                            w.sinceProgress = 0;
                            progress(level);
                        }
                    }
                }
            }
            release();
        }
        progress(0);
    }

private:
    void progress(int level) {
        if (progress_) {
            progress_(level);
        }
    }

    // The thread team, started when there is first enough work to share, then kept for the call;
    // null when single-threaded.
    ThreadTeam *team() {
        if (!team_ && teamSize_ > 1) {
            try {
                team_ = std::make_unique<ThreadTeam>(teamSize_);
            } catch (const std::system_error &) {
                teamSize_ = 1;  // no threads to be had: stay on the calling thread
            }
        }
        return team_.get();
    }

    using Pass = void (Sweep::*)(int, int) noexcept;

    // Runs a pass over all voxels, split over the team for large volumes. The passes cannot
    // throw, so neither can this.
    void wholeVolume(Pass pass, ThreadTeam *team) noexcept {
        pass_ = pass;
        if (team && voxels_ >= 4 * kPassVoxels) {
            nextBlock_.store(0, std::memory_order_relaxed);
            try {
                team->run(&Sweep::passJob, this);
            } catch (...) {
                passJob(this, 0);  // not reached: the job throws nothing
            }
        } else {
            (this->*pass)(0, voxels_);
        }
    }

    static void passJob(void *self, int) {
        auto *s = static_cast<Sweep *>(self);
        for (;;) {
            const std::int64_t b = s->nextBlock_.fetch_add(1, std::memory_order_relaxed);
            const std::int64_t begin = b * kPassVoxels;
            if (begin >= s->voxels_) {
                return;
            }
            const std::int64_t end = std::min<std::int64_t>(begin + kPassVoxels, s->voxels_);
            (s->*(s->pass_))(static_cast<int>(begin), static_cast<int>(end));
        }
    }

    void encodeInt(int begin, int end) noexcept {
        const int *in = buffers_.intInput;
        for (int i = begin; i < end; ++i) {
            word_[i] = table_.code(in[i]);
        }
    }

    void encodeHU(int begin, int end) noexcept {
        if (static_cast<const void *>(buffers_.huInput) == buffers_.result) {
            encodeHUInPlace(begin, end);
            return;
        }
        const float *hu = buffers_.huInput;
        begin = encodeHUBlock(reinterpret_cast<const unsigned char *>(hu), begin, end);
        for (int i = begin; i < end; ++i) {
            word_[i] = table_.code(truncatedHU(hu[i]));
        }
    }

    // Codes of the CT values from `begin` on, four at a time, into the working map; returns
    // where it stopped (the rest is left to the caller). The values are read through bytes and
    // may be the map's own memory.
    int encodeHUBlock(const unsigned char *hu, int begin, int end) noexcept {
#if defined(__SSE2__)
        if (!clampExact_) {
            return begin;
        }
        auto *out = static_cast<unsigned char *>(buffers_.result);
        const __m128 lo = _mm_set1_ps(clampLo_);
        const __m128 hi = _mm_set1_ps(clampHi_);
        const __m128i base = _mm_set1_epi32(table_.lowestValue());
        for (; begin + 4 <= end; begin += 4) {
            const std::size_t at = 4 * static_cast<std::size_t>(begin);
            const __m128 v = _mm_loadu_ps(reinterpret_cast<const float *>(hu + at));
            // max takes its second operand for NaN: NaN gets the lowest code, as INT_MIN does.
            const __m128 clamped = _mm_min_ps(_mm_max_ps(v, lo), hi);
            const __m128i code = _mm_sub_epi32(_mm_cvttps_epi32(clamped), base);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), code);
        }
#else
        (void)hu;
        (void)end;
#endif
        return begin;
    }

    // A value below the lowest level propagated is a partial one: 0.
    int valueOf(int w) const noexcept {
        const int value = w >> kValueShift;
        return value >= lowest_ ? value : 0;
    }

    void decodeInt(int begin, int end) noexcept {
        for (int i = begin; i < end; ++i) {
            word_[i] = valueOf(word_[i]);
        }
    }

    // The CT values' own memory becomes the working map: read and written through bytes, so no
    // float and int lvalue alias.
    void encodeHUInPlace(int begin, int end) noexcept {
        auto *bytes = static_cast<unsigned char *>(buffers_.result);
        begin = encodeHUBlock(bytes, begin, end);
        for (int i = begin; i < end; ++i) {
            float hu;
            std::memcpy(&hu, bytes + 4 * static_cast<std::size_t>(i), 4);
            const int w = table_.code(truncatedHU(hu));
            std::memcpy(bytes + 4 * static_cast<std::size_t>(i), &w, 4);
        }
    }

#if defined(__SSE2__)
    // valueOf() of four words.
    __m128i valuesOf(__m128i w) const noexcept {
        const __m128i value = _mm_srai_epi32(w, kValueShift);
        return _mm_and_si128(value, _mm_cmpgt_epi32(value, _mm_set1_epi32(lowest_ - 1)));
    }
#endif

    // The same memory, now float: copied through bytes, so no int and float lvalue alias.
    void decodeFloat(int begin, int end) noexcept {
        auto *bytes = static_cast<unsigned char *>(buffers_.result);
#if defined(__SSE2__)
        for (; begin + 4 <= end; begin += 4) {
            auto *at = bytes + 4 * static_cast<std::size_t>(begin);
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            _mm_storeu_ps(reinterpret_cast<float *>(at), _mm_cvtepi32_ps(valuesOf(w)));
        }
#endif
        for (int i = begin; i < end; ++i) {
            int w;
            std::memcpy(&w, bytes + 4 * static_cast<std::size_t>(i), 4);
            const float v = static_cast<float>(valueOf(w));
            std::memcpy(bytes + 4 * static_cast<std::size_t>(i), &v, 4);
        }
    }

    void decodeFloatAndMask(int begin, int end) noexcept {
        auto *bytes = static_cast<unsigned char *>(buffers_.result);
        unsigned char *mask = buffers_.reachedMask;
        const unsigned char label = buffers_.reachedLabel;
        std::int64_t reached = 0;
#if defined(__SSE2__)
        // Sixteen words at a time: their values as float, and the mask's sixteen bytes. Every
        // value kept is >= 1 (the lowest level is), so the mask is where valuesOf keeps one.
        const __m128i zero = _mm_setzero_si128();
        const __m128i labels = _mm_set1_epi8(static_cast<char>(label));
        for (; begin + 16 <= end; begin += 16) {
            auto *at = bytes + 4 * static_cast<std::size_t>(begin);
            __m128i in[4];
            for (int k = 0; k < 4; ++k) {
                auto *part = reinterpret_cast<__m128i *>(at + 16 * k);
                const __m128i value = valuesOf(_mm_loadu_si128(part));
                _mm_storeu_ps(reinterpret_cast<float *>(part), _mm_cvtepi32_ps(value));
                in[k] = _mm_cmpgt_epi32(value, zero);
            }
            const __m128i bytesIn =
                _mm_packs_epi16(_mm_packs_epi32(in[0], in[1]), _mm_packs_epi32(in[2], in[3]));
            if (mask) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + begin),
                                 _mm_and_si128(bytesIn, labels));
            }
            reached += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(bytesIn)));
        }
#endif
        for (int i = begin; i < end; ++i) {
            int w;
            std::memcpy(&w, bytes + 4 * static_cast<std::size_t>(i), 4);
            const int value = valueOf(w);
            const float v = static_cast<float>(value);
            std::memcpy(bytes + 4 * static_cast<std::size_t>(i), &v, 4);
            const bool in = value >= 1;
            if (mask) {
                mask[i] = in ? label : 0;
            }
            reached += in;
        }
        reached_.fetch_add(reached, std::memory_order_relaxed);
    }

    // Detaches level `level` from every worker: worker i's entries become the spans of
    // rounds_[i], cut small enough for the team to share them evenly.
    void gather(int level) {
        roundEntries_ = 0;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Round &round = rounds_[i];
            round.spans.clear();
            round.next.store(0, std::memory_order_relaxed);
            Level &lv = workers_[i]->queues.levels[static_cast<std::size_t>(level)];
            for (Chunk *c = lv.head; c;) {
                const bool last = c == lv.tail;
                const int count = last ? lv.tailCount : kChunkItems;
                for (int b = 0; b < count; b += kSpanEntries) {
                    round.spans.push_back({c->items + b, std::min(kSpanEntries, count - b)});
                }
                round.chunks.push_back(c);
                roundEntries_ += count;
                c = last ? nullptr : c->next;
            }
            lv = Level{};
        }
    }

    // Gives the chunks of the round back to the workers that filled them.
    void release() {
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            for (Chunk *c : rounds_[i].chunks) {
                workers_[i]->queues.cache.put(c);
            }
            rounds_[i].chunks.clear();
        }
    }

    int nextLevel(int level) const {
        for (int l = level - 1; l >= 1; --l) {
            for (const auto &wp : workers_) {
                if (wp->queues.levels[static_cast<std::size_t>(l)].head) {
                    return l;
                }
            }
        }
        return 0;
    }

    static void parallelJob(void *self, int member) {
        static_cast<Sweep *>(self)->parallelPart(member);
    }

    // A member works off the entries it queued itself first (their neighbourhoods are likely
    // in its cache), then helps with the others'. Members that do not come are not waited for.
    void parallelPart(int member) {
        Worker &w = *workers_[static_cast<std::size_t>(member)];
        const std::size_t members = workers_.size();
        for (std::size_t t = 0; t < members; ++t) {
            Round &round = rounds_[(static_cast<std::size_t>(member) + t) % members];
            const std::size_t n = round.spans.size();
            std::size_t i = round.next.fetch_add(1, std::memory_order_relaxed);
            while (i < n && !team_->aborted()) {
                const std::size_t j = round.next.fetch_add(1, std::memory_order_relaxed);
                const Span next = j < n ? round.spans[j] : Span{};
                expandSpan<true>(w, round.spans[i], next, level_);
                if (member == 0 && w.sinceProgress >= kProgressEvery) {
                    w.sinceProgress = 0;
                    progress(level_);
                }
                i = j;
            }
        }
    }

    // Fetches the neighbourhood of a queue entry that will be expanded at `level`.
    template <bool Shared>
    void prefetchNeighbourhood(int p, int level) const {
        if ((NeighbourScan::load<Shared>(word_, p) >> kValueShift) != level) {
            return;
        }
        const std::uintptr_t centre =
            reinterpret_cast<std::uintptr_t>(word_) + static_cast<std::uintptr_t>(p - 1) * 4u;
        const std::intptr_t row =
            static_cast<std::intptr_t>(scan_.offset(offsetIndex(0, 1, 0))) * 4;
        const std::intptr_t slice =
            static_cast<std::intptr_t>(scan_.offset(offsetIndex(0, 0, 1))) * 4;
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dy = -1; dy <= 1; ++dy) {
                __builtin_prefetch(reinterpret_cast<const void *>(centre + dz * slice + dy * row));
            }
        }
    }

    // Expands the entries of `span`; `next` is the span that follows, for fetching ahead.
    template <bool Shared>
    void expandSpan(Worker &w, const Span &span, const Span &next, int level) {
        const auto ahead = [&](int i) -> int {
            if (i < span.count) {
                return span.items[i];
            }
            i -= span.count;
            return i < next.count ? next.items[i] : -1;
        };
        for (int i = 0; i < span.count; ++i) {
            const int far = ahead(i + 2 * kPrefetchDistance);
            if (far >= 0) {
                __builtin_prefetch(&word_[far]);
            }
            const int near = ahead(i + kPrefetchDistance);
            if (near >= 0) {
                prefetchNeighbourhood<Shared>(near, level);
            }
            expand<Shared>(w, span.items[i], level);
        }
    }

    // Expands p if it still holds `level`: picks the neighbours below the level, computes their
    // affinities through the table, then raises those that gain, in neighbour order.
    template <bool Shared>
    void expand(Worker &w, int p, int level) {
        const int wp = NeighbourScan::load<Shared>(word_, p);
        if ((wp >> kValueShift) != level) {
            return;  // raised after it was queued here: expanded at its higher level already
        }
        ++w.sinceProgress;
        std::uint32_t mask = scan_.candidates<Shared>(word_, p, level << kValueShift);
        if (mask == 0) {
            return;
        }
        const AffinityTable::Centre centre = table_.centre(wp & kCodeMask);
        int index[kOffsetCount], oldWord[kOffsetCount], value[kOffsetCount];
        int m = 0;
        do {
            const int k = __builtin_ctz(mask);
            mask &= mask - 1;
            const int q = p + scan_.offset(k);
            const int wq = NeighbourScan::load<Shared>(word_, q);
            const int a = table_(centre, wq & kCodeMask, k);
            const int v = a < level ? a : level;
            index[m] = q;
            oldWord[m] = wq;
            value[m] = v;
            m += v > (wq >> kValueShift);
        } while (mask);
        for (int i = 0; i < m; ++i) {
            raiseTo<Shared>(w, index[i], oldWord[i], value[i]);
        }
    }

    // Raises q from word wq to value v (unless another thread got it as far meanwhile) and
    // queues it.
    template <bool Shared>
    void raiseTo(Worker &w, int q, int wq, int v) {
        if (Shared) {
            int desired = (v << kValueShift) | (wq & kCodeMask);
            while (!__atomic_compare_exchange_n(&word_[q], &wq, desired, false, __ATOMIC_RELAXED,
                                                __ATOMIC_RELAXED)) {
                if ((wq >> kValueShift) >= v) {
                    return;
                }
                desired = (v << kValueShift) | (wq & kCodeMask);
            }
        } else {
            word_[q] = (v << kValueShift) | (wq & kCodeMask);
        }
        w.queues.push(v, q);
    }

    const SweepBuffers buffers_;
    int *const word_;
    const int voxels_;
    const NeighbourScan scan_;
    const AffinityTable &table_;
    const ConnectivityProgress &progress_;
    const int lowest_;
    float clampLo_ = 0, clampHi_ = 0;  // the table's values, for the four-wide encoding
    bool clampExact_ = false;

    ChunkStore store_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<ThreadTeam> team_;
    int teamSize_ = 1;

    // The entries of the current round, by the worker that queued them.
    struct alignas(64) Round {
        std::atomic<std::size_t> next{0};  // next span to take
        std::vector<Span> spans;
        std::vector<Chunk *> chunks;
    };
    std::unique_ptr<Round[]> rounds_;
    int level_ = kConnectivityTop;
    std::int64_t roundEntries_ = 0;
    Pass pass_ = nullptr;
    alignas(64) std::atomic<std::int64_t> nextBlock_{0};
    alignas(64) std::atomic<std::int64_t> reached_{0};
};

}  // namespace

void sweepLevels(const SweepBuffers &buffers, const ConnectivityParams &p,
                 const AffinityTable &table, const int *seeds, int seedCount, int threads,
                 const ConnectivityProgress &progress) {
    Sweep sweep(buffers, p, table, progress, threads);
    sweep.prepare();
    try {
        sweep.seed(seeds, seedCount);
        sweep.run();
    } catch (...) {
        sweep.finish();
        throw;
    }
    sweep.finish();
}

}  // namespace orvane::detail
