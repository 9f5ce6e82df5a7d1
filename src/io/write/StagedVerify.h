#pragma once

// The verify stage of a write: the staged files synced and checked before the commit.

#include "ImageTypes.h"
#include "write/StagedVolumeState.h"

namespace orvane {

// Every staged file of s is synced, on the disk and holds what the image needs: uncompressed
// by its size, compressed (or of unknown header length) read back voxel by voxel through the
// reader process, as every file is, so that no library parses here what untrusted geometry went
// into. Throws VolumeWriteError naming the target (the disk full, a short or different file).
void verifyStaged(const ByteImage *image, const StagedVolume::State &s);
void verifyStaged(const CtImage *image, const StagedVolume::State &s);

}  // namespace orvane
