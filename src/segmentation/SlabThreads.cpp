/*
 * Divides a range of slices among threads that live for one call. Slabs don't overlap and each has
 * its own error slot, so no lock is needed here; the lowest-numbered failing slab's exception is
 * the one rethrown.
 */
#include "SlabThreads.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "UsableCpus.h"

namespace orvane {

int resolveThreadCount(int threads) {
    return threads > 0 ? threads : usableCpuCount();
}

void forEachSlab(int sizeZ, int threads, const std::function<void(int, int, int)> &work) {
    if (sizeZ <= 0) {
        return;
    }
    const int slabs = std::min(resolveThreadCount(threads), sizeZ);
    std::vector<std::exception_ptr> errors(slabs);
    auto run = [&](int slab) {
        // Ten slices in four slabs are cut at 0, 2, 5, 7 and 10; the 64-bit product cannot
        // overflow.
        const int z0 = int(std::int64_t(sizeZ) * slab / slabs);
        const int z1 = int(std::int64_t(sizeZ) * (slab + 1) / slabs);
        try {
            work(z0, z1, slab);
        } catch (...) {
            // An exception leaving a std::thread's function would end the process.
            errors[slab] = std::current_exception();
        }
    };
    std::vector<std::thread> team;
    std::vector<int> inline_;
    team.reserve(slabs - 1);
    for (int s = 1; s < slabs; ++s) {
        try {
            team.emplace_back(run, s);
        } catch (const std::system_error &) {
            inline_.push_back(s);  // no thread to be had: this one runs on the caller
        }
    }
    run(0);
    for (int s : inline_) {
        run(s);
    }
    for (auto &t : team) {
        t.join();
    }
    for (auto &e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

}  // namespace orvane
