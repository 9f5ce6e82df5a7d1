/*
 * Counts the CPUs this process can really use by combining three limits: its affinity mask, the
 * CPU quota of its control group, and the machine's hardware count as a fallback. The quota comes
 * from walking the groups named in /proc/self/cgroup up to the root and keeping the tightest one
 * met. It is kept after the first call, while the affinity is asked anew on each call. The final
 * arithmetic touches no system state, so it can be tested with plain numbers.
 */
#include "UsableCpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace orvane {
namespace {

// The tightest CPU quota of the process's control group and its parents, as CPUs (fractions
// rounded up); 0 when there is none.
struct Quota {
    long long quota = 0, period = 0;
    // Unrounded, so that quotas with different periods compare exactly: 150000 over 100000 gives
    // 1.5.
    double cpus() const { return quota > 0 && period > 0 ? double(quota) / double(period) : 0; }
};

void tighten(Quota &best, long long quota, long long period) {
    if (quota <= 0 || period <= 0) {
        return;
    }
    const Quota q{quota, period};
    // A ratio of 0 means no quota was found yet, so the first real one is taken whatever its size.
    if (best.cpus() == 0 || q.cpus() < best.cpus()) {
        best = q;
    }
}

// Each folder from `path` up to the root of a hierarchy mounted at `mount`.
template <typename Visit>
void eachLevel(const std::string &mount, std::string path, Visit visit) {
    for (;;) {
        visit(mount + path);
        // The mount itself is visited last: "/a/b" visits mount/a/b, mount/a, then mount.
        if (path.empty() || path == "/") {
            return;
        }
        const auto slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
}

Quota cgroupQuota() {
    Quota best;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "id:controllers:path"
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {  // v2
            eachLevel("/sys/fs/cgroup", path, [&](const std::string &dir) {
                std::ifstream in(dir + "/cpu.max");
                std::string quota;
                long long period = 0;
                // The quota is read as text because the file holds the word "max" when there is no
                // limit.
                if (in >> quota >> period && quota != "max") {
                    tighten(best, std::atoll(quota.c_str()), period);
                }
            });
            continue;
        }
        std::stringstream list(controllers);
        std::string c;
        while (std::getline(list, c, ',')) {
            // Whole names are compared, so "cpuset" and "cpuacct" do not match.
            if (c != "cpu") {
                continue;
            }
            // The controller may be mounted under either name; a file that does not open adds
            // nothing.
            for (const char *mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
                eachLevel(mount, path, [&](const std::string &dir) {
                    std::ifstream q(dir + "/cpu.cfs_quota_us"), p(dir + "/cpu.cfs_period_us");
                    long long quota = 0, period = 0;
                    if (q >> quota && p >> period) {
                        tighten(best, quota, period);
                    }
                });
            }
        }
    }
    return best;
}

int affinityCpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
#endif
    // 0 means unknown and makes usableCpus fall back on the hardware count.
    return 0;
}

}  // namespace

namespace detail {

int usableCpus(int affinity, long long quota, long long period, int hardware) {
    // hardware_concurrency() may return 0, hence the floor of 1.
    int cpus = affinity > 0 ? affinity : std::max(hardware, 1);
    if (quota > 0 && period > 0) {
        // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. The quota can then only lower
        // the count, never raise it.
        const long long byQuota = (quota + period - 1) / period;
        cpus = static_cast<int>(std::min<long long>(cpus, std::max<long long>(byQuota, 1)));
    }
    return cpus;
}

}  // namespace detail

int usableCpuCount() {
    static const Quota quota = cgroupQuota();
    return detail::usableCpus(affinityCpus(), quota.quota, quota.period,
                              static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace orvane
