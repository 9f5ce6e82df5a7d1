#pragma once

// How a volume's float voxels come into this process's memory, in one place: the memfd the
// reader process fills (made here, sized and mapped by the reader as the destination of its
// read, mapped here into the image), and the buffer our own raw read fills (RawVoxelRead).

#include <cstddef>
#include <cstdint>
#include <string>

#include "ImageTypes.h"

namespace orvane {

// A new memfd for the reader's voxels (close-on-exec); -1 with errno on failure.
int createVoxelMemfd();

// In the reader process: the memfd on fd sized for `voxels` floats and mapped, where the reader
// puts the voxels (its VoxelDestination). Throws std::bad_alloc when it cannot be.
float *mapReaderVoxels(int fd, std::size_t voxels);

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
