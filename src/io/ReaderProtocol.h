#pragma once

// What orvane-read hands back to the process that started it.

#include <cstdint>

namespace orvane::reader {

// File descriptors of the reader process: the voxels (a memfd the reader sizes and fills) and
// the pipe for its answer.
constexpr int kVoxelFd = 3;
constexpr int kAnswerFd = 4;

// The answer: a tag, then for kVolume this record (the voxels, float, x fastest, in the memfd),
// for kRefusal the message text.
constexpr char kVolume = 'V';
constexpr char kRefusal = 'R';

struct VolumeRecord {
    std::uint64_t size[3];
    double spacing[3];
    double origin[3];
    double direction[9];  // row by row
};

}  // namespace orvane::reader
