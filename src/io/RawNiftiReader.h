#pragma once

#include <string>

#include <itkImageIOBase.h>

namespace orvane {

// A faster way to read a NIfTI-1 or Analyze 7.5 file (.nii, .hdr/.img, .nii.gz) as float, for
// files whose voxels need nothing but a type conversion: returns an image IO that hands the
// reader the voxels as float, read straight from the file (or inflated in one go with
// libdeflate) and converted on ITK's threads, with the geometry and meta data of `nifti`; null
// when the file is not such a file (scaled values, unusual offsets or types), so that the
// caller reads it through `nifti` as before.
//
// nifti: ITK's NIfTI image IO after ReadImageInformation() on path. The values, geometry and
// meta data are those ITK's reader gives for the file. A file that turns out shorter than its
// header declares, or whose data cannot be inflated, is read through `nifti` instead, so ITK
// reports it as it would.
itk::ImageIOBase::Pointer rawNiftiReaderFor(itk::ImageIOBase *nifti, const std::string &path);

}  // namespace orvane
