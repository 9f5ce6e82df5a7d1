#pragma once

#include <cstdint>
#include <string>

#include "ImageTypes.h"
#include "VolumeReadError.h"
#include "formats/HeaderCheck.h"

namespace orvane {

// Bytes of memory the system can give us now (MemAvailable), or 0 when unknown.
std::uint64_t availableMemoryBytes();

// Reads a CT volume through ITK's registered image readers and returns the reader, updated,
// whose output is the volume. Checks what ITK does not before anything large is allocated:
//  - the file exists, is a regular file and a known image format;
//  - the header's size fits the memory available (memoryLimit bytes; 0 asks the system);
//  - for uncompressed Analyze and NIfTI files, the image file holds every voxel the header
//    declares (ITK would otherwise read a short file without complaint).
// Analyze headers are read in ITK's legacy Analyze 7.5 mode, so that a file written and read
// back lies on the same voxels. Throws VolumeReadError on any failure.
CtReader::Pointer readVolume(const std::string &path, std::uint64_t memoryLimit = 0);

// The same for a file whose header checkVolumeFile has passed already (declared: what it found).
CtReader::Pointer readCheckedVolume(const std::string &path, const DeclaredImage &declared,
                                    std::uint64_t memoryLimit = 0);

// Reads the DICOM series held in a folder (not its subfolders): of several series, the one with
// the most slices, its slices ordered by position; values rescaled to HU by each slice's slope
// and intercept, spacing, origin and direction from the slices' position and orientation.
// Checks the folder, the series and its size against the memory available (as readVolume)
// before the volume is allocated. Throws VolumeReadError naming the folder and the reason.
CtImage::Pointer readDicomSeries(const std::string &folder, std::uint64_t memoryLimit = 0);

// A CT volume from a file (readVolume) or from a folder holding a DICOM series
// (readDicomSeries). Throws VolumeReadError.
CtImage::Pointer readVolumeOrSeries(const std::string &path, std::uint64_t memoryLimit = 0);

}  // namespace orvane
