#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <itkImageIOBase.h>

namespace orvane {

// A faster way to read a NIfTI-1 or Analyze 7.5 file (.nii, .hdr/.img, .nii.gz) as float, for
// files whose voxels need nothing but a type conversion and ITK's scaling: returns an image IO that
// hands the reader the voxels as float, read straight from the file (or inflated in one go with
// libdeflate) and converted on ITK's threads, with the geometry and meta data of `nifti`; null
// when the file is not such a file (a scaled plain Analyze file, unusual offsets or types), so that
// the caller reads it through `nifti` as before.
//
// nifti: ITK's NIfTI image IO after ReadImageInformation() on path. The values, geometry and
// meta data are those ITK's reader gives for the file. A file that turns out shorter than its
// header declares, or whose data cannot be inflated, is read through `nifti` instead, so ITK
// reports it as it would.
itk::ImageIOBase::Pointer rawNiftiReaderFor(itk::ImageIOBase *nifti, const std::string &path);

// Where the voxels of a NIfTI-1 / Analyze file lie, for a reader that reads them itself.
struct RawVoxelLayout {
    std::uint64_t offset = 0;        // bytes before the first voxel in the data file
    std::int16_t datatype = 0;       // the header's NIfTI datatype code
    bool swapped = false;            // stored in the other byte order than this machine's
    float slope = 1, intercept = 0;  // the header's scl_slope, scl_inter (ITK's rule: 0 is 1)
};

// Whether the voxels are scaled (a slope other than 0 or 1, or an intercept).
bool isScaled(const RawVoxelLayout &layout);

// Where the voxels lie for an image IO that rawNiftiReaderFor returned, when its file is not
// compressed; empty otherwise.
std::optional<RawVoxelLayout> uncompressedRawLayout(const itk::ImageIOBase *raw);

// Whether our own reading of path's header promises voxels that rawNiftiReaderFor will
// read raw (an uncompressed NIfTI / Analyze file, scaled only by a NIfTI header, a usual
// offset). Reads at most
// 348 bytes; false for any other file.
bool looksLikePlainRaw(const std::string &path);

// The data file of an uncompressed NIfTI / Analyze name (a .nii itself, the .img of a pair);
// empty for any other name.
std::string rawDataFile(const std::string &path);

// Reads the first `voxels` voxels of path's data file as float into out, converted on ITK's
// threads. Throws VolumeReadError (naming the data file) when the name is not an uncompressed
// NIfTI / Analyze one, the type is unknown, the data file is not a regular file or holds fewer
// bytes than offset + voxels of the type, or a read fails.
void readRawVoxels(const std::string &path, const RawVoxelLayout &layout, std::uint64_t voxels,
                   float *out);

}  // namespace orvane
