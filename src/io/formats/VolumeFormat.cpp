/*
 * Picks the format from the lower-cased file name alone, without opening the file. The compressed
 * endings are listed whole, so scan.nii.gz is Nifti, while scan.nrrd.gz matches nothing and
 * becomes Other.
 */
#include "VolumeFormat.h"

#include <filesystem>

#include "formats/HeaderCheckSupport.h"

namespace orvane {

VolumeFormat volumeFormatOf(const std::string &path) {
    const std::string name = check::lowerCase(std::filesystem::path(path).filename().string());
    for (const char *ext : {".nii", ".nii.gz", ".hdr", ".img", ".img.gz", ".hdr.gz"}) {
        if (check::endsWith(name, ext)) {
            return VolumeFormat::Nifti;
        }
    }
    if (check::endsWith(name, ".mha") || check::endsWith(name, ".mhd")) {
        return VolumeFormat::MetaImage;
    }
    if (check::endsWith(name, ".nrrd") || check::endsWith(name, ".nhdr")) {
        return VolumeFormat::Nrrd;
    }
    return VolumeFormat::Other;
}

}  // namespace orvane
