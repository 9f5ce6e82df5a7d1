#include "HeaderCheck.h"

#include <sys/stat.h>

#include "formats/HeaderCheckSupport.h"

namespace orvane {

DeclaredImage checkVolumeFile(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        check::refuse(path, "the file does not exist");
    }
    if (!S_ISREG(st.st_mode)) {
        check::refuse(path, S_ISDIR(st.st_mode) ? "not a regular file (a folder)"
                                                : "not a regular file (a device or a pipe)");
    }
    const std::string name = check::lowerCase(std::filesystem::path(path).filename().string());
    for (const char *ext : {".nii", ".nii.gz", ".hdr", ".img", ".img.gz", ".hdr.gz"}) {
        if (check::endsWith(name, ext)) {
            return checkNiftiFile(path);
        }
    }
    if (check::endsWith(name, ".mha") || check::endsWith(name, ".mhd")) {
        return checkMetaImageFile(path);
    }
    if (check::endsWith(name, ".nrrd") || check::endsWith(name, ".nhdr")) {
        return checkNrrdFile(path);
    }
    if (st.st_size == 0) {
        check::refuse(path, "the file is empty");
    }
    return checkDicomFile(path);
}

}  // namespace orvane
