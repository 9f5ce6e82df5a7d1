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
// Analyze pair, in the same legacy mode the reader uses). ITK's NIfTI writer can fail without
// raising anything, so the files are checked afterwards. Throws VolumeWriteError.
void writeByteVolume(const ByteImage *image, const std::string &path);

}  // namespace orvane
