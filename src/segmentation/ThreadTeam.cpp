#include "ThreadTeam.h"

#include <chrono>

#include <sched.h>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orvane::detail {
namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Sleeps while *word == expected (or returns at once when it differs); may return spuriously.
void parkWhile(std::atomic<std::uint32_t> &word, std::uint32_t expected) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
#else
    if (word.load() == expected) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
#endif
}

void wakeAll(std::atomic<std::uint32_t> &word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

// Waits until done(): spinning for kSpinMicroseconds, then yielding the CPU between checks up
// to kYieldMicroseconds; true when done, false when it is time to sleep. A thread that yields
// answers at once on an idle CPU and leaves a busy one to its other threads.
template <typename Done>
bool spinBriefly(Done done) {
    if (done()) {
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto spinUntil = start + std::chrono::microseconds(ThreadTeam::kSpinMicroseconds);
    const auto yieldUntil = start + std::chrono::microseconds(ThreadTeam::kYieldMicroseconds);
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            cpuRelax();
            if (done()) {
                return true;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= yieldUntil) {
            return false;
        }
        if (now >= spinUntil) {
            sched_yield();
        }
    }
}

}  // namespace

ThreadTeam::ThreadTeam(int size) {
    threads_.reserve(static_cast<std::size_t>(size > 1 ? size - 1 : 0));
    // A helper counts rounds from the team's start, not from its own: one that starts late still
    // joins a round that is open by then.
    const std::uint32_t start = epoch_.load(std::memory_order_relaxed);
    try {
        for (int i = 1; i < size; ++i) {
            threads_.emplace_back([this, i, start] { loop(i, start); });
        }
    } catch (...) {
        shutDown();
        throw;
    }
}

ThreadTeam::~ThreadTeam() {
    shutDown();
}

void ThreadTeam::run(Job job, void *context) {
    abort_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    job_ = job;
    context_ = context;
    const std::uint32_t next = (epoch_.load(std::memory_order_relaxed) + 1) & 0x7FFF;
    // Open the round, then announce it; the release orders the job before both.
    round_.store(next << kRoundShift, std::memory_order_release);
    epoch_.store(next, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        wakeAll(epoch_);
    }
    std::exception_ptr mine;
    try {
        job(context, 0);
    } catch (...) {
        mine = std::current_exception();
        abort_.store(true, std::memory_order_relaxed);
    }
    // Close the round and wait for the helpers inside it: they are running, so briefly.
    std::uint32_t r = round_.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
    while ((r & kCountMask) != 0) {
        if (spinBriefly(
                [&] { return ((r = round_.load(std::memory_order_acquire)) & kCountMask) == 0; })) {
            break;
        }
        if (round_.compare_exchange_weak(r, r | kCallerParked, std::memory_order_acq_rel)) {
            parkWhile(round_, r | kCallerParked);
            r = round_.load(std::memory_order_acquire);
        }
    }
    if (mine) {
        std::rethrow_exception(mine);
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
}

bool ThreadTeam::join(std::uint32_t round) {
    std::uint32_t r = round_.load(std::memory_order_acquire);
    for (;;) {
        if ((r >> kRoundShift) != round || (r & kClosed)) {
            return false;
        }
        if (round_.compare_exchange_weak(r, r + 1, std::memory_order_acquire)) {
            return true;
        }
    }
}

void ThreadTeam::leave() {
    const std::uint32_t before = round_.fetch_sub(1, std::memory_order_acq_rel);
    if ((before & kCountMask) == 1 && (before & kCallerParked)) {
        round_.fetch_and(~kCallerParked, std::memory_order_relaxed);
        wakeAll(round_);
    }
}

void ThreadTeam::noteError() {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!error_) {
        error_ = std::current_exception();
    }
    abort_.store(true, std::memory_order_relaxed);
}

void ThreadTeam::loop(int member, std::uint32_t seen) {
    for (;;) {
        std::uint32_t e;
        while (!spinBriefly([&] {
            return (e = epoch_.load(std::memory_order_acquire)) != seen ||
                   stop_.load(std::memory_order_relaxed);
        })) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (epoch_.load(std::memory_order_seq_cst) == seen &&
                !stop_.load(std::memory_order_seq_cst)) {
                parkWhile(epoch_, seen);
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stop_.load(std::memory_order_acquire)) {
            return;
        }
        seen = e;
        if (!join(e)) {
            continue;  // the round is over
        }
        try {
            job_(context_, member);
        } catch (...) {
            noteError();
        }
        leave();
    }
}

void ThreadTeam::shutDown() {
    stop_.store(true, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    wakeAll(epoch_);
    for (std::thread &t : threads_) {
        t.join();
    }
    threads_.clear();
}

}  // namespace orvane::detail
