#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// The files a volume of this name is read from (written false) or written to (true): the file
// itself; both files of an Analyze/NIfTI pair, however the name spells them (.hdr, .img, their
// .gz, in any case); the data file a detached MetaImage or NRRD header names (for a header to
// be written, the .raw the writer puts beside it); every file of a DICOM folder.
std::vector<std::filesystem::path> volumeFiles(const std::string &path, bool written);

// The first file of `a` that may be one of `b`: the same path once made absolute, with links
// resolved and compared in any case, or the same file on the disk (a hard link). Empty when
// they share none.
std::filesystem::path sharedFile(const std::vector<std::filesystem::path> &a,
                                 const std::vector<std::filesystem::path> &b);

}  // namespace orvane
