#include "FuzzyConnectedness.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Propagation in the style of Dijkstra over 10001 FIFO levels, from the top down. The output
// buffer doubles as the working map: a first pass stores each voxel's affinity-table code in the
// low 16 bits, the value 0..10000 goes in the high bits, and a last pass keeps the value only. A
// queue entry whose voxel has a higher value than its level was expanded already and is skipped.
//
// The voxels of one level can be expanded in any order and in parallel: a level is worked off in
// rounds (the entries queued at that level so far); large rounds are shared by a thread team,
// raises are compare-and-swaps, each thread appends to its own queues, and raises to the current
// level join the next round. Every value written is the minimum of an affinity and the value of
// an expanded voxel, and each voxel is expanded once, at its final value, so the map is the
// max-min connectivity whatever the order and the thread count.

namespace orvane {
namespace {

constexpr int kLevels = kConnectivityTop + 1;
constexpr int kValueShift = 16;
constexpr int kCodeMask = 0xFFFF;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// ---------------------------------------------------------------------------------------------
// Queue storage: levels are singly linked lists of fixed-size chunks of voxel indices; chunks
// come from slabs and are recycled, so filling the queues allocates once per slab.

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

// ---------------------------------------------------------------------------------------------
// Thread team: the calling thread is member 0; the others wait for rounds, spinning briefly and
// then sleeping. run() returns when every member has finished the job, rethrowing the first
// exception any member raised.

class ThreadTeam {
public:
    using Job = void (*)(void *context, int member);

    explicit ThreadTeam(int size) : size_(size) {
        threads_.reserve(static_cast<std::size_t>(size - 1));
        try {
            for (int i = 1; i < size; ++i) {
                threads_.emplace_back([this, i] { loop(i); });
            }
        } catch (...) {
            shutDown();
            throw;
        }
    }
    ~ThreadTeam() { shutDown(); }
    ThreadTeam(const ThreadTeam &) = delete;
    ThreadTeam &operator=(const ThreadTeam &) = delete;

    int size() const { return size_; }
    bool aborted() const { return abort_.load(std::memory_order_relaxed); }

    void run(Job job, void *context) {
        abort_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        job_ = job;
        context_ = context;
        const int helpers = static_cast<int>(threads_.size());
        pending_.store(helpers, std::memory_order_relaxed);
        generation_.fetch_add(1);  // publishes the job
        if (sleepers_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            wake_.notify_all();
        }
        std::exception_ptr mine;
        try {
            job(context, 0);
        } catch (...) {
            mine = std::current_exception();
            abort_.store(true, std::memory_order_relaxed);
        }
        while (pending_.load(std::memory_order_acquire) != 0) {
            cpuRelax();
        }
        if (mine) {
            std::rethrow_exception(mine);
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    static constexpr int kSpins = 20000;

    void loop(int member) {
        unsigned seen = 0;
        for (;;) {
            unsigned g;
            int spins = 0;
            while ((g = generation_.load(std::memory_order_acquire)) == seen) {
                if (stop_.load(std::memory_order_relaxed)) {
                    return;
                }
                if (++spins < kSpins) {
                    cpuRelax();
                    continue;
                }
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, [&] { return generation_.load() != seen || stop_.load(); });
                sleepers_.fetch_sub(1);
            }
            seen = g;
            try {
                job_(context_, member);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!error_) {
                    error_ = std::current_exception();
                }
                abort_.store(true, std::memory_order_relaxed);
            }
            pending_.fetch_sub(1, std::memory_order_release);
        }
    }

    void shutDown() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
            wake_.notify_all();
        }
        for (std::thread &t : threads_) {
            t.join();
        }
        threads_.clear();
    }

    int size_;
    std::vector<std::thread> threads_;
    Job job_ = nullptr;
    void *context_ = nullptr;
    std::atomic<unsigned> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::exception_ptr error_;
};

// ---------------------------------------------------------------------------------------------

// Division by a fixed 32-bit divisor with a multiply (exact for all 32-bit numerators).
class FastDivider {
public:
#ifdef __SIZEOF_INT128__
    // m = ceil(2^64 / d) does not fit for d == 1, which keeps m = 0 and divides by returning n.
    explicit FastDivider(std::uint32_t d) : m_(d == 1 ? 0 : ~std::uint64_t{0} / d + 1) {}
    std::uint32_t operator()(std::uint32_t n) const {
        if (m_ == 0) {
            return n;
        }
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(m_) * n) >> 64);
    }

private:
    std::uint64_t m_;
#else
    explicit FastDivider(std::uint32_t d) : d_(d) {}
    std::uint32_t operator()(std::uint32_t n) const {
        return n / d_;
    }

private:
    std::uint32_t d_;
#endif
};

// Everything a thread owns during the call.
struct alignas(64) Worker {
    explicit Worker(ChunkStore &store) : levels(kLevels), cache(store) {}
    std::vector<Level> levels;
    ChunkCache cache;
    int sinceProgress = 0;  // voxels expanded since the last progress call
};

inline void push(Worker &w, int level, int index) {
    Level &lv = w.levels[static_cast<std::size_t>(level)];
    if (lv.tailCount == kChunkItems) {
        Chunk *c = w.cache.get();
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

// A stretch of queue entries to expand.
struct Span {
    const std::int32_t *items = nullptr;
    int count = 0;
};

constexpr int kProgressEvery = 4096;      // expanded voxels between progress calls
constexpr int kParallelMinEntries = 256;  // smaller rounds run on the calling thread
constexpr int kSpanEntries = 42;          // work unit of a parallel round (a third of a chunk)
constexpr int kPrefetchDistance = 16;     // entries ahead whose neighbourhood is fetched
constexpr int kPassVoxels = 1 << 16;      // work unit of the whole-volume passes

class Propagation {
public:
    Propagation(const int *input, int *word, const ConnectivityParams &p,
                const AffinityTable &table, const ConnectivityProgress &progress, int threads)
        : input_(input),
          word_(word),
          dimX_(p.dimX),
          dimY_(p.dimY),
          dimZ_(p.dimZ),
          voxels_(p.dimX * p.dimY * p.dimZ),
          divX_(static_cast<std::uint32_t>(p.dimX)),
          divY_(static_cast<std::uint32_t>(p.dimY)),
          table_(table),
          entries_(table.entries()),
          homogeneity_(table.homogeneity()),
          homogeneityCut_(table.homogeneityCut()),
          progress_(progress) {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const int k = offsetIndex(dx, dy, dz);
                    offset_[k] = dx + dimX_ * (dy + dimY_ * dz);
                    weight_[k] = table.weight(k);
                    dx_[k] = dx;
                    dy_[k] = dy;
                    dz_[k] = dz;
                }
            }
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                rowOffset_[(dy + 1) * 3 + (dz + 1)] = dimX_ * (dy + dimY_ * dz) - 1;
            }
        }
        queues_.reset(new Queue[static_cast<std::size_t>(threads)]);
        workers_.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) {
            workers_.push_back(std::make_unique<Worker>(store_));
        }
        teamSize_ = threads;
    }

    // Turns the output into the working map: every voxel's code, value 0.
    void prepare() { wholeVolume(&Propagation::encode, team()); }

    // Keeps only the values in the output. Does not throw.
    void finish() noexcept { wholeVolume(&Propagation::decode, team_.get()); }

    // Seeds outside the volume are skipped, repeated ones count once.
    void seed(const int *seeds, int seedCount) {
        Worker &w = *workers_[0];
        for (int i = 0; i < seedCount; ++i) {
            const int s = seeds[i];
            if (s < 0 || s >= voxels_) {
                continue;
            }
            if ((word_[s] >> kValueShift) == kConnectivityTop) {
                continue;  // listed before
            }
            word_[s] = (kConnectivityTop << kValueShift) | (word_[s] & kCodeMask);
            push(w, kConnectivityTop, s);
        }
    }

    void run() {
        int level = kConnectivityTop;
        for (;;) {
            gather(level);
            if (roundEntries_ == 0) {
                level = nextLevel(level);
                if (level < 1) {
                    break;
                }
                progress(level);
                continue;
            }
            level_ = level;
            if (roundEntries_ >= kParallelMinEntries && team()) {
                team_->run(&Propagation::parallelJob, this);
            } else {
                Worker &w = *workers_[0];
                for (std::size_t q = 0; q < workers_.size(); ++q) {
                    const std::vector<Span> &spans = queues_[q].spans;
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

    // Runs a pass over all voxels, split over the team for large volumes. The passes cannot
    // throw, so neither can this.
    void wholeVolume(void (Propagation::*pass)(int, int) noexcept, ThreadTeam *team) {
        pass_ = pass;
        if (team && voxels_ >= 4 * kPassVoxels) {
            nextSpan_.store(0, std::memory_order_relaxed);
            team->run(&Propagation::passJob, this);
        } else {
            (this->*pass)(0, voxels_);
        }
    }

    static void passJob(void *self, int) {
        auto *p = static_cast<Propagation *>(self);
        for (;;) {
            const std::size_t b = p->nextSpan_.fetch_add(1, std::memory_order_relaxed);
            const std::int64_t begin = static_cast<std::int64_t>(b) * kPassVoxels;
            if (begin >= p->voxels_) {
                return;
            }
            const std::int64_t end = std::min<std::int64_t>(begin + kPassVoxels, p->voxels_);
            (p->*(p->pass_))(static_cast<int>(begin), static_cast<int>(end));
        }
    }

    void encode(int begin, int end) noexcept {
        for (int i = begin; i < end; ++i) {
            word_[i] = table_.code(input_[i]);
        }
    }

    void decode(int begin, int end) noexcept {
        for (int i = begin; i < end; ++i) {
            word_[i] >>= kValueShift;
        }
    }

    // Detaches level `level` from every worker: worker i's entries become the spans of
    // queues_[i], cut small enough for the team to share them evenly.
    void gather(int level) {
        roundEntries_ = 0;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            Queue &queue = queues_[i];
            queue.spans.clear();
            queue.next.store(0, std::memory_order_relaxed);
            Level &lv = workers_[i]->levels[static_cast<std::size_t>(level)];
            for (Chunk *c = lv.head; c;) {
                const bool last = c == lv.tail;
                const int count = last ? lv.tailCount : kChunkItems;
                for (int b = 0; b < count; b += kSpanEntries) {
                    queue.spans.push_back({c->items + b, std::min(kSpanEntries, count - b)});
                }
                queue.chunks.push_back(c);
                roundEntries_ += count;
                c = last ? nullptr : c->next;
            }
            lv = Level{};
        }
    }

    // Gives the chunks of the round back to the workers that filled them.
    void release() {
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            for (Chunk *c : queues_[i].chunks) {
                workers_[i]->cache.put(c);
            }
            queues_[i].chunks.clear();
        }
    }

    int nextLevel(int level) const {
        for (int l = level - 1; l >= 1; --l) {
            for (const auto &wp : workers_) {
                if (wp->levels[static_cast<std::size_t>(l)].head) {
                    return l;
                }
            }
        }
        return 0;
    }

    static void parallelJob(void *self, int member) {
        static_cast<Propagation *>(self)->parallelPart(member);
    }

    // A member works off the entries it queued itself first (their neighbourhoods are likely
    // in its cache), then helps with the others'.
    void parallelPart(int member) {
        Worker &w = *workers_[static_cast<std::size_t>(member)];
        const std::size_t members = workers_.size();
        for (std::size_t t = 0; t < members; ++t) {
            Queue &queue = queues_[(static_cast<std::size_t>(member) + t) % members];
            const std::size_t n = queue.spans.size();
            std::size_t i = queue.next.fetch_add(1, std::memory_order_relaxed);
            while (i < n && !team_->aborted()) {
                const std::size_t j = queue.next.fetch_add(1, std::memory_order_relaxed);
                const Span next = j < n ? queue.spans[j] : Span{};
                expandSpan<true>(w, queue.spans[i], next, level_);
                if (member == 0 && w.sinceProgress >= kProgressEvery) {
                    w.sinceProgress = 0;
                    progress(level_);
                }
                i = j;
            }
        }
    }

    template <bool Shared>
    int load(int q) const {
        if (Shared) {
            return __atomic_load_n(&word_[q], __ATOMIC_RELAXED);
        }
        return word_[q];
    }

    // Fetches the neighbourhood of a queue entry that will be expanded at `level`.
    template <bool Shared>
    void prefetchNeighbourhood(int p, int level) const {
        if ((load<Shared>(p) >> kValueShift) != level) {
            return;
        }
        const std::uintptr_t centre =
            reinterpret_cast<std::uintptr_t>(word_) + static_cast<std::uintptr_t>(p - 1) * 4u;
        const std::intptr_t row = static_cast<std::intptr_t>(dimX_) * 4;
        const std::intptr_t slice = row * dimY_;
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

    // Bit k (offsetIndex order) set for each neighbour of p whose word is below levelWord, i.e.
    // that min(affinity, level) might raise. p itself holds the level and never shows.
    template <bool Shared>
    std::uint32_t candidates(int p, int levelWord) const {
        const std::uint32_t yz = divX_(static_cast<std::uint32_t>(p));
        const int x = p - static_cast<int>(yz) * dimX_;
        const std::uint32_t z = divY_(yz);
        const int y = static_cast<int>(yz) - static_cast<int>(z) * dimY_;
        const int zi = static_cast<int>(z);
        // Rows x-1 .. x+2 are read whole, so x + 2 must still be inside the row.
        const bool interior =
            x >= 1 && x + 2 < dimX_ && y >= 1 && y + 1 < dimY_ && zi >= 1 && zi + 1 < dimZ_;
        std::uint32_t mask = 0;
        if (interior) {
#if defined(__SSE2__)
            // Per row (dy, dz), the words at dx = -1, 0, 1 land on bits r, 9 + r, 18 + r.
            // Words only grow, so an outdated lane can only add a candidate, which the next step
            // rechecks.
            static constexpr std::uint32_t kSpread[8] = {0x0,     0x1,     0x200,   0x201,
                                                         0x40000, 0x40001, 0x40200, 0x40201};
            const __m128i lw = _mm_set1_epi32(levelWord);
            for (int r = 0; r < 9; ++r) {
                const int *row = word_ + p + rowOffset_[r];
                if (Shared) {
                    // Other threads raise these words: each is read by an atomic (relaxed) load.
                    // Words lie in 0 .. 2^30, so the sign of w - levelWord tells w < levelWord.
                    const auto below = [levelWord](const int *word) {
                        return static_cast<std::uint32_t>(__atomic_load_n(word, __ATOMIC_RELAXED) -
                                                          levelWord) >>
                               31;
                    };
                    mask |= (below(row) | below(row + 1) << 9 | below(row + 2) << 18) << r;
                    continue;
                }
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
                const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(v, lw))) & 7;
                mask |= kSpread[m] << r;
            }
#else
            for (int k = 0; k < kOffsetCount; ++k) {
                mask |= static_cast<std::uint32_t>(load<Shared>(p + offset_[k]) < levelWord) << k;
            }
#endif
        } else {
            for (int k = 0; k < kOffsetCount; ++k) {
                const int xx = x + dx_[k], yy = y + dy_[k], zz = zi + dz_[k];
                if (xx < 0 || xx >= dimX_ || yy < 0 || yy >= dimY_ || zz < 0 || zz >= dimZ_) {
                    continue;
                }
                mask |= static_cast<std::uint32_t>(load<Shared>(p + offset_[k]) < levelWord) << k;
            }
        }
        return mask;
    }

    // Expands p if it still holds `level`: picks the neighbours below the level, computes their
    // affinities, then raises those that gain, in neighbour order.
    template <bool Shared>
    void expand(Worker &w, int p, int level) {
        const int wp = load<Shared>(p);
        if ((wp >> kValueShift) != level) {
            return;  // raised after it was queued here: expanded at its higher level already
        }
        ++w.sinceProgress;
        std::uint32_t mask = candidates<Shared>(p, level << kValueShift);
        if (mask == 0) {
            return;
        }
        const int cp = wp & kCodeMask;
        const float keyP = entries_[cp].key;
        const float objectP = entries_[cp].object;
        int index[kOffsetCount], oldWord[kOffsetCount], value[kOffsetCount];
        int m = 0;
        do {
            const int k = __builtin_ctz(mask);
            mask &= mask - 1;
            const int q = p + offset_[k];
            const int wq = load<Shared>(q);
            const int cq = wq & kCodeMask;
            int d = cq > cp ? cq - cp : cp - cq;
            d = d < homogeneityCut_ ? d : homogeneityCut_;  // the entry at the cut is 0
            const AffinityTable::Entry &e = entries_[cq];
            const float o = keyP > e.key ? e.object : objectP;
            const int a = detail::affinityFromTerms(homogeneity_[d], o, weight_[k]);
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
        push(w, v, q);
    }

    const int *input_;
    int *word_;
    const int dimX_, dimY_, dimZ_, voxels_;
    const FastDivider divX_, divY_;
    const AffinityTable &table_;
    const AffinityTable::Entry *entries_;
    const float *homogeneity_;
    const int homogeneityCut_;
    const ConnectivityProgress &progress_;
    // By offsetIndex(); the centre entries are never used.
    int offset_[kOffsetCount];
    float weight_[kOffsetCount];
    int dx_[kOffsetCount], dy_[kOffsetCount], dz_[kOffsetCount];
    int rowOffset_[9];  // to x - 1 of row (dy, dz), index (dy + 1) * 3 + (dz + 1)

    ChunkStore store_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<ThreadTeam> team_;
    int teamSize_ = 1;

    // The entries of the current round, by the worker that queued them.
    struct alignas(64) Queue {
        std::atomic<std::size_t> next{0};  // next span to take
        std::vector<Span> spans;
        std::vector<Chunk *> chunks;
    };
    std::unique_ptr<Queue[]> queues_;
    int level_ = kConnectivityTop;
    std::int64_t roundEntries_ = 0;
    void (Propagation::*pass_)(int, int) noexcept = nullptr;
    alignas(64) std::atomic<std::size_t> nextSpan_{0};
};

// The same sweep on plain values with affinities computed per link, for parameters the table
// does not cover.
void propagateDirect(const int *input, const ConnectivityParams &p, const int *seeds, int seedCount,
                     int *output, const ConnectivityProgress &progress) {
    const DirectAffinity aff(p.spacing, p.sigma, p.mean);
    const int n = p.dimX * p.dimY * p.dimZ;
    ChunkStore store;
    Worker w(store);
    bool any = false;
    for (int i = 0; i < seedCount; ++i) {
        const int s = seeds[i];
        if (s >= 0 && s < n && output[s] != kConnectivityTop) {
            output[s] = kConnectivityTop;
            push(w, kConnectivityTop, s);
            any = true;
        }
    }
    if (!any) {
        return;
    }
    int expanded = 0;
    for (int level = kConnectivityTop; level >= 1; --level) {
        Level &lv = w.levels[static_cast<std::size_t>(level)];
        if (!lv.head) {
            continue;
        }
        if (progress) {
            progress(level);
        }
        while (lv.head) {
            Chunk *c = lv.head;
            const int count = c == lv.tail ? lv.tailCount : kChunkItems;
            if (c == lv.tail) {
                lv = Level{};
            } else {
                lv.head = c->next;
            }
            for (int i = 0; i < count; ++i) {
                const int q0 = c->items[i];
                if (output[q0] != level) {
                    continue;
                }
                const int x = q0 % p.dimX;
                const int y = (q0 / p.dimX) % p.dimY;
                const int z = q0 / (p.dimX * p.dimY);
                int k = 0;
                for (int dx = -1; dx <= 1; ++dx) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dz = -1; dz <= 1; ++dz, ++k) {
                            const int xx = x + dx, yy = y + dy, zz = z + dz;
                            if (k == kCentreOffset || xx < 0 || xx >= p.dimX || yy < 0 ||
                                yy >= p.dimY || zz < 0 || zz >= p.dimZ) {
                                continue;
                            }
                            const int q = xx + p.dimX * (yy + p.dimY * zz);
                            const int v = std::min(aff(input[q0], input[q], k), level);
                            if (v > output[q]) {
                                output[q] = v;
                                push(w, v, q);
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
            w.cache.put(c);
        }
    }
    if (progress) {
        progress(0);
    }
}

void validate(const int *input, const ConnectivityParams &p, int *output) {
    if (p.sigma == 0) {
        throw std::invalid_argument("computeFuzzyConnectedness: sigma must not be 0");
    }
    if (p.dimX <= 0 || p.dimY <= 0 || p.dimZ <= 0) {
        throw std::invalid_argument("computeFuzzyConnectedness: dimensions must be positive, got " +
                                    std::to_string(p.dimX) + " x " + std::to_string(p.dimY) +
                                    " x " + std::to_string(p.dimZ));
    }
    const std::int64_t slice = static_cast<std::int64_t>(p.dimX) * p.dimY;
    if (slice > INT_MAX || slice * p.dimZ > INT_MAX) {
        throw std::invalid_argument("computeFuzzyConnectedness: " + std::to_string(p.dimX) + " x " +
                                    std::to_string(p.dimY) + " x " + std::to_string(p.dimZ) +
                                    " voxels do not fit a signed 32-bit index");
    }
    for (double s : p.spacing) {
        if (!(s > 0.0) || !std::isfinite(s)) {
            throw std::invalid_argument(
                "computeFuzzyConnectedness: spacing must be positive and finite");
        }
    }
    if (!input || !output) {
        throw std::invalid_argument("computeFuzzyConnectedness: null input or output");
    }
}

constexpr int kMaxThreads = 256;

int chooseThreads(int requested) {
    if (requested > 0) {
        return std::min(requested, kMaxThreads);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(hw, static_cast<unsigned>(kMaxThreads)));
}

}  // namespace

void computeFuzzyConnectedness(const int *input, const ConnectivityParams &p, const int *seeds,
                               int seedCount, int *output, const ConnectivityProgress &progress) {
    validate(input, p, output);
    const int voxels = p.dimX * p.dimY * p.dimZ;
    if (!seeds || std::none_of(seeds, seeds + std::max(seedCount, 0),
                               [voxels](int s) { return s >= 0 && s < voxels; })) {
        return;  // nothing to propagate from
    }
    if (!AffinityTable::supports(p.sigma, p.mean)) {
        propagateDirect(input, p, seeds, seedCount, output, progress);
        return;
    }
    const AffinityTable table(p.spacing, p.sigma, p.mean);
    Propagation run(input, output, p, table, progress, chooseThreads(p.threads));
    run.prepare();
    try {
        run.seed(seeds, seedCount);
        run.run();
    } catch (...) {
        run.finish();
        throw;
    }
    run.finish();
}

}  // namespace orvane
