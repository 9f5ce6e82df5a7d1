#pragma once

#include <sys/resource.h>

#include <chrono>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds since start.
inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's peak resident memory so far, in MB.
inline double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace orvane::bench
