#pragma once

#include <stdexcept>
#include <string>

#include "ImageTypes.h"

namespace orvane {

// A volume that could not be written; what() names the file and the reason.
class VolumeWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes an 8-bit volume through ITK, the format chosen by the extension (".hdr" gives an
// Analyze pair, in the same legacy mode the reader uses), with the image's spacing, origin and
// direction. The files are written under a temporary name beside path and renamed when
// complete (a header last), so a failed write leaves nothing under path. ITK's NIfTI writer can
// fail without raising anything (e.g. on a full disk), so the files are checked before the
// rename: present, and holding every voxel (a compressed file is decompressed to count).
// Throws VolumeWriteError.
void writeByteVolume(const ByteImage *image, const std::string &path);

// The same for a float volume (e.g. a connectivity map).
void writeFloatVolume(const CtImage *image, const std::string &path);

// Throws VolumeWriteError when a write to path would fail for want of a place or a format: no
// image format for its extension, its folder missing, not a folder or refusing new entries (a
// hidden folder is made there and removed), a folder of that name. Free space is not checked.
void checkVolumeWritable(const std::string &path);

}  // namespace orvane
