#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// What a header declares, once our own checks of it have passed.
struct DeclaredImage {
    std::uint64_t voxels = 0;         // product of the dimensions
    std::uint64_t bytesPerVoxel = 0;  // in the file: component size times components
    std::vector<long long> dims;      // the dimensions, x first; empty for a DICOM folder
    // An uncompressed NIfTI / Analyze file whose voxels our own code reads (looksLikePlainRaw):
    // the reader process plans, this process reads the voxels.
    bool rawVoxels = false;
};

// Our own checks of a volume file before any library parses it, by its format (the extension,
// in any case): Analyze/NIfTI pairs (.hdr/.img, data also .img.gz), .nii, .nii.gz, MetaImage
// (.mha/.mhd), NRRD (.nrrd/.nhdr) and DICOM (anything else holding a DICOM header). Refuses,
// with VolumeReadError naming the file and the reason:
//  - headers that are malformed or declare a size that is empty, not 2-D/3-D or overflows;
//  - a declared size larger than the data actually present (compressed data decompressed to
//    count), and data files that are not regular files (folders, devices, pipes);
//  - non-finite spacing, origin or orientation;
//  - voxel types the readers do not take (DICOM: BitsAllocated other than 8 or 16, palette
//    colour without its lookup table, odd pixel data lengths).
// Files of no known format are refused as such.
DeclaredImage checkVolumeFile(const std::string &path);

// The same, except that the length of a NIfTI / Analyze file's compressed data is left to the
// reader process, which inflates the data anyway (readFileInProcess refuses it with the same
// sentence). For a read that goes on in the reader process.
DeclaredImage checkVolumeHeader(const std::string &path);

// The same for every DICOM file of a folder (not its subfolders); files holding no DICOM header
// are skipped. Refuses a folder without DICOM files.
DeclaredImage checkDicomFolder(const std::string &folder);

// Per-format checks, used by checkVolumeFile.
DeclaredImage checkNiftiFile(const std::string &path);
// checkNiftiFile without counting compressed data (checkVolumeHeader).
DeclaredImage checkNiftiHeader(const std::string &path);

// The NIfTI checks, then every float or double voxel of the file: refused (VolumeReadError
// naming the voxel) when one is not finite. For reads through ITK's NIfTI reader, which turns
// such voxels into 0; our own conversion keeps them for checkVoxelValues.
void checkNiftiFloatVoxels(const std::string &path);
DeclaredImage checkMetaImageFile(const std::string &path);
DeclaredImage checkNrrdFile(const std::string &path);
DeclaredImage checkDicomFile(const std::string &path);

}  // namespace orvane
