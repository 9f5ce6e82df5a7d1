#pragma once

// What orvane-read hands back to the process that started it.

#include <cstdint>

namespace orvane::reader {

// File descriptors of the reader process: the voxels (a memfd the reader sizes and fills) and
// the pipe for its answer.
constexpr int kVoxelFd = 3;
constexpr int kAnswerFd = 4;

// The answer: a tag, then for kVolume a VolumeRecord (the voxels, float, x fastest, in the
// memfd), for kRawVoxels a VolumeRecord and a RawVoxelsRecord (the memfd left empty: the caller
// reads the voxels from the file itself), for kRefusal the message text, then, when a library
// stopped on the file, a NUL and the library's text.
constexpr char kVolume = 'V';
constexpr char kRawVoxels = 'W';
constexpr char kRefusal = 'R';

// Modes: "file" reads a file whole; "plan" answers kRawVoxels for an uncompressed NIfTI /
// Analyze file whose voxels need only a conversion and reads any other file whole; "series"
// reads a DICOM series folder.

struct VolumeRecord {
    std::uint64_t size[3];
    double spacing[3];
    double origin[3];
    double direction[9];  // row by row
};

struct RawVoxelsRecord {
    std::uint64_t offset;    // bytes before the first voxel in the data file
    std::int32_t datatype;   // NIfTI datatype code
    std::int32_t swapped;    // 1: the other byte order than this machine's
    float slope, intercept;  // the header's scaling
};

}  // namespace orvane::reader
