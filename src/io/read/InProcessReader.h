#pragma once

// Reading in this process, after our own header checks; used by the reader program
// (orvane-read), which the program starts for every untrusted file.

#include <functional>
#include <optional>
#include <string>

#include "ImageTypes.h"
#include "read/RawNiftiReader.h"

namespace orvane {

// Where a reader puts the float voxels of a volume once it knows their number: memory of the
// caller's that outlives the image (e.g. a mapped memfd). Empty: the image's own.
using VoxelDestination = std::function<float *(std::size_t voxels)>;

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

// Refuses (VolumeReadError naming path and the first such voxel) a volume holding a voxel that
// is not a finite number or lies beyond +-1e9, far outside any CT value, which no later step
// could use (an integer copy of it is undefined).
void checkVoxelValues(const std::string &path, const CtImage *image);

// A library's error text in a user's words: first sentence of its description, without object
// addresses, class names, file and line, or the names of temporary files.
inline constexpr const char *kLibraryStopped = "the image library cannot read its contents";
std::string plainLibraryMessage(const std::string &description);

// The whole of a library's error text, without addresses, class names, files and lines.
std::string libraryDetails(const std::string &description);

// Refuses path because a library stopped on it: our sentence naming the file and the reason,
// the library's text (libraryDetails) as the error's details.
[[noreturn]] void refuseByLibrary(const std::string &path, const std::string &libraryText,
                                  const std::string &reason = kLibraryStopped);

// Our own reader of MetaImage files whose voxels are numbers in text (BinaryData = False).
CtImage::Pointer readAsciiMetaImage(const std::string &path);

}  // namespace orvane
