#pragma once

// How a volume's float voxels come into this process's memory, in one place: copied from the
// reader process's own memory (where the system allows us to read it), else the memfd the
// reader fills (made here, written by the reader, mapped here into the image), and the buffer
// the copy or our own raw read fills (RawVoxelRead).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ImageTypes.h"

namespace orvane {

// A new memfd for the reader's voxels (close-on-exec); -1 with errno on failure.
int createVoxelMemfd();

// In the reader process: memory of its own for `voxels` floats (newVoxelBuffer), where the reader
// puts the voxels (its VoxelDestination), held until it ends. Throws std::bad_alloc.
float *ownReaderVoxels(std::size_t voxels);

// In the reader process: the image's voxels written into the memfd on fd, for a caller that
// cannot copy them from our memory. False when they cannot be.
bool writeReaderVoxels(int fd, const CtImage *image);

// Copies `bytes` from address `from` of process `pid` (a child of ours) into `to`, in blocks on
// ITK's threads (process_vm_readv: one copy, no shared memory to fault in on both sides).
// Throws std::system_error: EPERM where the system does not let us read another process's
// memory (ptrace restrictions, a container's seccomp profile), EFAULT or EIO when the range is
// not wholly the process's, ESRCH when it is gone.
void copyFromProcess(pid_t pid, std::uint64_t from, void *to, std::size_t bytes);

// The memfd's voxels mapped into image (its regions set, no voxels yet), without a copy; they
// are unmapped when the image lets go of them. Throws VolumeReadError naming path when the memfd
// holds another number of voxels than the image has, or cannot be mapped.
void takeOverReaderVoxels(const std::string &path, int fd, CtImage *image);

// A buffer for `voxels` floats, on huge pages where the system has them, its pages touched on
// ITK's threads so that the kernel clears them side by side. Throws std::bad_alloc.
float *newVoxelBuffer(std::uint64_t voxels);
void freeVoxelBuffer(float *buffer);

// A buffer of newVoxelBuffer given to image (its regions set), which frees it.
void adoptVoxelBuffer(CtImage *image, float *buffer);

}  // namespace orvane
