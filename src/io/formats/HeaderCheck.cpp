/*
 * Makes sure a path names an existing regular file, then hands it to the check for its format.
 * Both entry points share one dispatcher and differ only in whether compressed NIfTI data is
 * measured. What matches no other format goes to the DICOM check, which also refuses unknown
 * files.
 */
#include "HeaderCheck.h"

#include <sys/stat.h>

#include "formats/HeaderCheckSupport.h"
#include "formats/VolumeFormat.h"

namespace orvane {
namespace {

DeclaredImage checkFile(const std::string &path, bool countCompressedNifti) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        check::refuse(path, "the file does not exist");
    }
    // Tested before the format checks, since opening a pipe could block.
    if (!S_ISREG(st.st_mode)) {
        check::refuse(path, S_ISDIR(st.st_mode) ? "not a regular file (a folder)"
                                                : "not a regular file (a device or a pipe)");
    }
    switch (volumeFormatOf(path)) {
        case VolumeFormat::Nifti:
            return countCompressedNifti ? checkNiftiFile(path) : checkNiftiHeader(path);
        case VolumeFormat::MetaImage:
            return checkMetaImageFile(path);
        case VolumeFormat::Nrrd:
            return checkNrrdFile(path);
        case VolumeFormat::Other:
            break;
    }
    if (st.st_size == 0) {
        check::refuse(path, "the file is empty");
    }
    return checkDicomFile(path);
}

}  // namespace

DeclaredImage checkVolumeFile(const std::string &path) {
    return checkFile(path, true);
}

DeclaredImage checkVolumeHeader(const std::string &path) {
    return checkFile(path, false);
}

}  // namespace orvane
