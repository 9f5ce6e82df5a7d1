#pragma once

// What orvane-read hands back to the process that started it.

#include <cstdint>

namespace orvane::reader {

// File descriptors of the reader process: a memfd for the voxels, the pipe for its answer and
// the pipe of our reply to a kVolume answer.
constexpr int kVoxelFd = 3;
constexpr int kAnswerFd = 4;
constexpr int kReplyFd = 5;

// The answer: a tag, then for kVolume a VolumeRecord and a HandoverRecord (the voxels, float, x
// fastest, in the reader's own memory; the reader then waits for our reply: kCopied, we have
// copied them from its memory, or kIntoMemfd, it writes them into the memfd before it ends),
// for kRawVoxels a VolumeRecord and a RawVoxelsRecord (the memfd left empty: the caller
// reads the voxels from the file itself), for kRefusal the message text, then, when a library
// stopped on the file, a NUL and the library's text.
constexpr char kVolume = 'V';
constexpr char kRawVoxels = 'W';
constexpr char kRefusal = 'R';

constexpr char kCopied = 'D';
constexpr char kIntoMemfd = 'M';

// Modes: "file" reads a file whole; "plan" answers kRawVoxels for an uncompressed NIfTI /
// Analyze file whose voxels need only a conversion and reads any other file whole; "series"
// reads a DICOM series folder.

struct VolumeRecord {
    std::uint64_t size[3];
    double spacing[3];
    double origin[3];
    double direction[9];  // row by row
};

// Where the reader holds the voxels of a kVolume answer.
struct HandoverRecord {
    std::uint64_t address;
    std::uint64_t bytes;
};

struct RawVoxelsRecord {
    std::uint64_t offset;    // bytes before the first voxel in the data file
    std::int32_t datatype;   // NIfTI datatype code
    std::int32_t swapped;    // 1: the other byte order than this machine's
    float slope, intercept;  // the header's scaling
};

}  // namespace orvane::reader
