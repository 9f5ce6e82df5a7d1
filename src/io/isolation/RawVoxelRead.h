#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "read/RawNiftiReader.h"

namespace orvane {

// The float voxels of a volume read by our own code, or copied from the reader process, on a
// thread of its own, while the caller waits for other things and keeps calling a hook (a window
// keeps painting). The buffer is made ready first (allocated, its pages first touched on ITK's
// threads) so that the kernel's page work overlaps whatever the caller waits for; then read()
// or copyFrom() fills it.
//
// Its end waits for a job under way, except after a wait that gave up: then the thread finishes
// on its own and frees what it holds.
class RawVoxelRead {
public:
    using Clock = std::chrono::steady_clock;

    // Starts making a buffer of `voxels` floats ready. Throws std::system_error when no thread
    // can be started.
    explicit RawVoxelRead(std::uint64_t voxels);
    ~RawVoxelRead();
    RawVoxelRead(const RawVoxelRead &) = delete;
    RawVoxelRead &operator=(const RawVoxelRead &) = delete;

    std::uint64_t voxels() const;

    // Then reads path's voxels into the buffer (readRawVoxels).
    void read(const std::string &path, const RawVoxelLayout &layout);

    // Or copies them from address `from` of the child process `pid` (copyFromProcess; its
    // std::system_error comes out of wait()).
    void copyFrom(pid_t pid, std::uint64_t from);

    // Waits for the work asked so far, calling hook (when set) about every `every` until the
    // deadline; false when the deadline came first. Rethrows the work's exception
    // (VolumeReadError, std::bad_alloc).
    bool wait(Clock::time_point deadline, const std::function<void()> &hook,
              std::chrono::milliseconds every);

    // The filled buffer (newVoxelBuffer), the caller's from now on (adoptVoxelBuffer); call after
    // a successful wait.
    float *release();

private:
    struct State;
    std::shared_ptr<State> state_;
    bool gaveUp_ = false;
};

}  // namespace orvane
