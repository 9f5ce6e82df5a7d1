#pragma once

#include <chrono>

namespace orvane {

// How many threads a parallel round may have now without taking CPUs that other programs'
// threads are running or waiting on: on a busy machine a helper that loses its CPU in the middle
// of a round holds the whole round up, so a round then runs on fewer threads, down to one.
// Reads the kernel's count of runnable threads (/proc/loadavg) at most every 10 ms.
class FreeCpus {
public:
    FreeCpus();

    // Members for a round of a team of teamSize, of which `ours` threads are awake now (counted
    // by the kernel among the runnable ones): between 1 and teamSize.
    int members(int teamSize, int ours);

private:
    using Clock = std::chrono::steady_clock;
    int cpus_;
    int runnable_ = 0;  // 0: unknown, every member may come
    Clock::time_point next_{};
};

namespace detail {
// The CPUs free for us: cpus less the runnable threads that are not ours; for tests.
int freeCpus(int runnable, int ours, int cpus);
// The runnable threads of /proc/loadavg's text ("0.1 0.2 0.3 4/567 890" -> 4); 0 if unknown.
int runnableThreads(const char *loadavg);
}  // namespace detail

}  // namespace orvane
