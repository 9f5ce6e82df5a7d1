#pragma once

namespace orvane {

// The number of CPUs this process may run on: the CPUs of its affinity mask, fewer when its
// control group's CPU quota (cgroup v2 cpu.max or v1 cfs quota, the tightest from its group up)
// allows less, rounded up; at least 1. The quota is read once.
int usableCpuCount();

namespace detail {
// The same from given texts, for tests: affinityCpus (0 = unknown), and the quota as quota and
// period in microseconds (quota <= 0 = none).
int usableCpus(int affinityCpus, long long quota, long long period, int hardwareCpus);
}  // namespace detail

}  // namespace orvane
