#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ImageTypes.h"

namespace orvane {

// Limits of one reader process.
struct ReaderLimits {
    std::uint64_t memoryBytes = 0;     // data segment of the process; 0: none
    double seconds = 60;               // wall-clock time before the process is killed
    std::string program;               // the reader program; empty: readerProgram(...)
    std::uint64_t declaredVoxels = 0;  // what the header declares; 0: unknown
    bool copyFromReader = true;        // false: a whole read's voxels come through the memfd
};

// Limits for a file whose header declares `voxels` of `bytesPerVoxel` each: room for the
// reader's buffer of the file's type, the float volume, the libraries' own needs; time for
// slow disks (at least a minute, plus a second per 10 MB).
ReaderLimits limitsForDeclaredSize(std::uint64_t voxels, std::uint64_t bytesPerVoxel);

// What a reader program must read: any file or series, or a NIfTI / Analyze, MetaImage or NRRD
// file, which orvane-read-volume reads without loading the DICOM library.
enum class ReaderFor { AnyFile, VolumeFile };

// The reader program: $ORVANE_READER when set (a relocated install, a test's stand-in), for
// every read; else orvane-read-volume for a volume file and orvane-read for the rest (and where
// orvane-read-volume is missing), each where the build made it for a program of the build tree,
// else beside the running executable or in ../lib/orvane.
std::string readerProgram(ReaderFor what = ReaderFor::AnyFile);

// File: read whole by the reader, or split (the reader plans, we read the voxels) when
// looksLikePlainRaw(path); WholeFile and SplitFile: the same as decided by the caller from the
// header it decoded (DeclaredImage::rawVoxels); Series: a DICOM series folder.
enum class ReadSource { File, Series, WholeFile, SplitFile };

// Called on the reading thread every few tens of milliseconds while a reader process works, so
// that a window can keep painting (and show that it is busy) through a slow or hanging read;
// empty: nothing is called. Set it from the thread that reads, not during a read.
void setReaderWaitHook(std::function<void()> hook);

// Reads a volume file (readFileInProcess) or a DICOM series folder (readSeriesInProcess) in a
// reader process of its own, started with posix_spawn; the voxels are copied from the reader's
// memory (copyFromProcess) into a buffer made ready while it reads (when limits.declaredVoxels
// is known), or, where the system forbids the copy, come back through a memfd mapped into the
// returned image. For an uncompressed NIfTI / Analyze file whose voxels need only a
// conversion, the reader reads the header only (planRawRead) and the voxels are read here by
// our own code (readRawVoxels), into that buffer. A crash, a hang, a runaway allocation or an
// abrupt end of the reader is a VolumeReadError naming path and what happened; the reader's own
// refusals come through as they are.
CtImage::Pointer readInReaderProcess(const std::string &path, ReadSource source,
                                     const ReaderLimits &limits);

}  // namespace orvane
