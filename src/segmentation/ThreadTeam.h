#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::detail {

// A team of threads for short parallel rounds. The calling thread is member 0; helpers wait for
// rounds by spinning a few microseconds and then sleeping in the kernel, so an idle team costs
// nothing and a busy machine loses no time to it.
//
// run(job, context) calls job(context, 0) on the calling thread and job(context, m) on every
// helper m that joins the round before the caller's own call returns; a helper that comes later
// (asleep, or not scheduled on a loaded machine) skips the round. A job therefore takes its work
// from shared counters and finishes it alone when no helper joins. run() returns once every
// joined helper has returned, rethrowing the first exception of any member; aborted() tells the
// others to stop early.
//
// On a loaded machine the caller therefore never waits for a helper that has not started; it
// waits (asleep after a few microseconds) only for helpers inside their part.
class ThreadTeam {
public:
    using Job = void (*)(void *context, int member);

    // size - 1 helpers; throws std::system_error when a thread cannot be started.
    explicit ThreadTeam(int size);
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam &) = delete;
    ThreadTeam &operator=(const ThreadTeam &) = delete;

    int size() const { return static_cast<int>(threads_.size()) + 1; }
    bool aborted() const { return abort_.load(std::memory_order_relaxed); }
    void run(Job job, void *context);

    // A waiting thread spins this long, then yields its CPU between checks until
    // kYieldMicroseconds have passed, then sleeps: the rounds of a propagation come every few
    // hundred microseconds.
    static constexpr int kSpinMicroseconds = 4;
    static constexpr int kYieldMicroseconds = 200;

private:
    void loop(int member, std::uint32_t seen);
    bool join(std::uint32_t round);
    void leave();
    void shutDown();
    void noteError();

    // round_: the round's number in the high bits, kClosed, and the count of joined helpers.
    static constexpr std::uint32_t kCountMask = 0x7FFF;
    static constexpr std::uint32_t kCallerParked = 0x8000;
    static constexpr std::uint32_t kClosed = 0x10000;
    static constexpr int kRoundShift = 17;

    std::vector<std::thread> threads_;
    Job job_ = nullptr;
    void *context_ = nullptr;
    alignas(64) std::atomic<std::uint32_t> round_{kClosed};
    alignas(64) std::atomic<std::uint32_t> epoch_{0};  // bumped to start a round or to stop
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace orvane::detail
