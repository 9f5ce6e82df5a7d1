/*
 * Limits the size of a parallel round to the CPUs that other threads leave free, using the
 * kernel's count of runnable threads, cached between calls.
 */
#include "FreeCpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace orvane {
namespace detail {

// With 8 CPUs, 10 runnable threads and 4 of them ours, 6 are others and 2 CPUs are free. The
// result can be negative; members() raises it to 1.
int freeCpus(int runnable, int ours, int cpus) {
    const int others = std::max(0, runnable - std::max(ours, 0));
    return cpus - others;
}

int runnableThreads(const char *loadavg) {
    // The fourth field: runnable/total.
    const char *p = loadavg;
    for (int field = 0; field < 3; ++field) {
        while (*p && *p != ' ') {
            ++p;
        }
        while (*p == ' ') {
            ++p;
        }
    }
    char *end = nullptr;
    const long n = std::strtol(p, &end, 10);
    // Without digits followed by a slash, or with a count out of range, the answer is 0, which
    // members() takes as unknown and grants the full team.
    return end != p && *end == '/' && n > 0 && n < 1000000 ? static_cast<int>(n) : 0;
}

}  // namespace detail

namespace {

int readRunnable() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    return detail::runnableThreads(text);
}

}  // namespace

FreeCpus::FreeCpus() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpus_ = online > 0 ? static_cast<int>(online) : 1;
}

int FreeCpus::members(int teamSize, int ours) {
    const Clock::time_point now = Clock::now();
    if (now >= next_) {
        runnable_ = readRunnable();
        next_ = now + std::chrono::milliseconds(10);
    }
    if (runnable_ <= 0) {
        return teamSize;
    }
    return std::clamp(detail::freeCpus(runnable_, ours, cpus_), 1, std::max(teamSize, 1));
}

}  // namespace orvane
