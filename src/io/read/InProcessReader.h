#pragma once

// Reading in this process, after our own header checks; used by the reader program
// (orvane-read), which the program starts for every untrusted file. The stages after the
// format's header check: the plan (planRawRead, or a whole read), the voxels read, the values
// checked (VolumeValueCheck.h).

#include <optional>
#include <string>

#include "ImageTypes.h"
#include "formats/MetaImageHeader.h"
#include "read/LibraryMessage.h"
#include "read/RawNiftiReader.h"
#include "read/VolumeValueCheck.h"
#include "read/VoxelDestination.h"

namespace orvane {

// Reads a volume file through ITK's readers (Analyze headers in ITK's legacy Analyze 7.5 mode;
// MetaImage with the numbers as text through our own parser). Throws VolumeReadError with the
// library's reason in plain words.
CtImage::Pointer readFileInProcess(const std::string &path,
                                   const VoxelDestination &destination = {});

// A volume whose voxels the caller reads itself (readRawVoxels): its geometry (an image with
// its regions set and no voxels) and where the voxels lie.
struct RawVolumePlan {
    CtImage::Pointer geometry;
    RawVoxelLayout layout;
};

// For an uncompressed NIfTI / Analyze file whose voxels need only a type conversion, the plan
// of reading it: the header read by ITK's NIfTI reader, the geometry checked as
// readFileInProcess checks it (VolumeReadError). Empty for any other file, which
// readFileInProcess then reads whole.
std::optional<RawVolumePlan> planRawRead(const std::string &path);

// Reads the largest DICOM series of a folder, its slices ordered by position; every slice of it
// must have the size and pixel format of the first. Throws VolumeReadError.
CtImage::Pointer readSeriesInProcess(const std::string &folder,
                                     const VoxelDestination &destination = {});

// Our own reader of MetaImage files whose voxels are numbers in text (BinaryData = False), from
// the header parsed already.
CtImage::Pointer readAsciiMetaImage(const std::string &path, const MetaImageHeader &header);

}  // namespace orvane
