#pragma once

// The first stage of a read: which format a volume file is in, by its name.

#include <string>

namespace orvane {

enum class VolumeFormat {
    Nifti,      // .nii, .nii.gz, .hdr, .img, .img.gz, .hdr.gz (Analyze 7.5 / NIfTI-1)
    MetaImage,  // .mha, .mhd
    Nrrd,       // .nrrd, .nhdr
    Other,      // anything else: DICOM when it holds a DICOM header
};

// By the file name's extension, in any case.
VolumeFormat volumeFormatOf(const std::string &path);

}  // namespace orvane
